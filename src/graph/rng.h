// Ownership of GSL generators. Every generator of the program is a taus2 generator; whoever
// creates one holds it in an RngPtr, and everyone else borrows the raw pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gsl/gsl_rng.h>

struct RngDeleter {
  void operator()(gsl_rng* r) const { gsl_rng_free(r); }
};
using RngPtr = std::unique_ptr<gsl_rng, RngDeleter>;

// A taus2 generator seeded with `seed` (a negative seed is taken modulo 2^64).
RngPtr makeRng(std::uint64_t seed);


// The generator's exact state as bytes, and a generator of the same type set back to such a state
// (std::runtime_error for an image of another type or size).
std::string rngImage(const gsl_rng* r);
void setRngImage(gsl_rng* r, const std::string& image);
