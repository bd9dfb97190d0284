// Small numeric helpers shared by the graph, the chain and the front end: log densities, the
// comparison functions used for sorting, and the draw of a different nucleotide.
#pragma once

#include <gsl/gsl_rng.h>

class Node;

class Util {
 public:
  // Log density of a gamma distribution, with log Gamma(shape) replaced by log((n)!) where n is
  // shape - 1 truncated: exact for whole-number shapes.
  static double logGamma(double x, double shape, double scale);
  // Log density of a log-normal distribution (2.5066 standing for sqrt(2 pi)).
  static double logNormal(double x, double mu, double sigma);

  static bool compareTwoNodesT(const Node* a, const Node* b);
  static bool compareTwoNodesID(const Node* a, const Node* b);
  static bool compareTwoNumbers(double a, double b);

  // One of the three other nucleotides, each with probability one third, from one draw.
  static int randNuc(int allele, gsl_rng* rng);
};
