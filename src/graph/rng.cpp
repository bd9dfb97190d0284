#include "graph/rng.h"

#include <new>

RngPtr makeRng(std::uint64_t seed) {
  gsl_rng* r = gsl_rng_alloc(gsl_rng_taus2);
  if (r == nullptr) throw std::bad_alloc();
  gsl_rng_set(r, static_cast<unsigned long>(seed));
  return RngPtr(r);
}

