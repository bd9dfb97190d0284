/*
 * Derives the digit count handed to %.*g from x's whole part.
 */
#include "graph/positions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string positionText(double x, int minDigits) {
  int wholeDigits = 1;
  // 123456.5 counts six whole digits, so seven are printed.
  for (double bound = 10; wholeDigits < 17 && std::fabs(x) >= bound; bound *= 10) ++wholeDigits;
  const int digits = std::clamp(wholeDigits + 1, minDigits, 17);
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}
