/*
 * Creates seeded generators and turns a generator's state into a string and back: the type's name,
 * a zero byte, then the raw state.
 */
#include "graph/rng.h"

#include <cstring>
#include <new>
#include <stdexcept>

RngPtr makeRng(std::uint64_t seed) {
  gsl_rng* r = gsl_rng_alloc(gsl_rng_taus2);
  if (r == nullptr) throw std::bad_alloc();
  gsl_rng_set(r, static_cast<unsigned long>(seed));
  return RngPtr(r);
}

std::string rngImage(const gsl_rng* r) {
  std::string image = gsl_rng_name(r);
  image.push_back('\0');
  image.append(static_cast<const char*>(gsl_rng_state(r)), gsl_rng_size(r));
  return image;
}

void setRngImage(gsl_rng* r, const std::string& image) {
  const std::string name = gsl_rng_name(r);
  const std::size_t size = gsl_rng_size(r);
  // The length is checked first, so the copy below stays inside the image; comparing the zero byte
  // too keeps a longer name with the same beginning from matching.
  if (image.size() != name.size() + 1 + size || image.compare(0, name.size() + 1, name.c_str(), name.size() + 1) != 0) {
    throw std::runtime_error("a generator state of another type");
  }
  std::memcpy(gsl_rng_state(r), image.data() + name.size() + 1, size);
}
