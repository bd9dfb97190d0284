// Positions along the sequence, in base pairs, as every output file prints them.
//
// The stream's six significant digits would round a position on a real chromosome to 100 bp (to
// 1 kb above 100 Mb), so that neighbouring markers and the ends of a short hotspot print alike.
// A position is therefore printed with as many digits as its whole part needs and one more:
// whole numbers come out as integers and the midpoints of two markers with their .5, exactly,
// and any other value to a tenth of a base pair. Below 100 kb this is the six-digit notation
// itself, so the files of short loci read as they always have.
#pragma once

#include <string>

// `x` with at least `minDigits` significant digits and never fewer than its whole part and one
// decimal need (at most 17, all a double holds), in the notation of printf's %g.
std::string positionText(double x, int minDigits = 6);
