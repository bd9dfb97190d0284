#include "graph/rng.h"

#include <new>

RngPtr makeRng(std::uint64_t seed) {
  gsl_rng* r = gsl_rng_alloc(gsl_rng_taus2);
  if (r == nullptr) throw std::bad_alloc();
  gsl_rng_set(r, static_cast<unsigned long>(seed));
  return RngPtr(r);
}

namespace {
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}
}  // namespace

std::uint64_t deriveSeed(std::uint64_t seed, std::uint64_t index) { return splitmix64(seed ^ splitmix64(index)); }
