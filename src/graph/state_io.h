// Exact binary images of the sampler's state: every double and integer as its bytes, vectors with
// their length. The chain's debug snapshot compares such images field by field, and a checkpoint
// is one, so a resumed run continues from the very bits it stopped at.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// A callable that ignores the fields it is given: only used to ask whether a type lists its
// fields with a static forEachState.
struct IgnoreFields {
  template <class A, class B>
  void operator()(const char*, A&, B&) const {}
};

class StateWriter {
 public:
  template <class T>
  std::enable_if_t<std::is_arithmetic<T>::value> put(const T& x) {
    const char* p = reinterpret_cast<const char*>(&x);
    bytes_.append(p, sizeof(T));
  }
  template <class T>
  void put(const std::vector<T>& v) {
    put(static_cast<std::uint64_t>(v.size()));
    for (const T& x : v) put(x);
  }
  template <class T, std::size_t N>
  void put(const std::array<T, N>& a) {
    for (const T& x : a) put(x);
  }
  // Enumerations as their values.
  template <class T>
  std::enable_if_t<std::is_enum<T>::value> put(const T& x) {
    put(static_cast<std::underlying_type_t<T>>(x));
  }
  void put(const std::string& s) {
    put(static_cast<std::uint64_t>(s.size()));
    bytes_.append(s);
  }
  // Values that are not part of an image (shared tables, borrowed pointers).
  template <class T>
  void put(const T* const&) {}
  // Records that list their fields.
  template <class T>
  auto put(const T& x) -> decltype(T::forEachState(x, x, IgnoreFields{}), void()) {
    T::forEachState(x, x, [this](const char*, const auto& field, const auto&) { put(field); });
  }

  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }
  void reserve(std::size_t n) { bytes_.reserve(n); }

 private:
  std::string bytes_;
};

// Reads an image back; a short or inconsistent image throws std::runtime_error.
class StateReader {
 public:
  explicit StateReader(const std::string& bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

  template <class T>
  std::enable_if_t<std::is_arithmetic<T>::value> get(T& x) {
    need(sizeof(T));
    std::memcpy(&x, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
  }
  template <class T>
  void get(std::vector<T>& v) {
    std::uint64_t n = 0;
    get(n);
    // Every element takes at least one byte: a length beyond the rest is corrupt.
    if (n > bytes_.size() - at_) throw std::runtime_error("a length exceeds the data");
    v.resize(n);
    for (T& x : v) get(x);
  }
  template <class T, std::size_t N>
  void get(std::array<T, N>& a) {
    for (T& x : a) get(x);
  }
  // An enumeration's value is read as it was written; whoever reads one checks that it is valid.
  template <class T>
  std::enable_if_t<std::is_enum<T>::value> get(T& x) {
    std::underlying_type_t<T> value{};
    get(value);
    x = static_cast<T>(value);
  }
  void get(std::string& s) {
    std::uint64_t n = 0;
    get(n);
    need(n);
    s.assign(bytes_.data() + at_, n);
    at_ += n;
  }
  template <class T>
  void get(const T*&) {}
  template <class T>
  auto get(T& x) -> decltype(T::forEachState(x, x, IgnoreFields{}), void()) {
    T::forEachState(x, x, [this](const char*, auto& field, auto&) { get(field); });
  }

  bool done() const { return at_ == bytes_.size(); }
  std::uint64_t remaining() const { return bytes_.size() - at_; }
  std::size_t position() const { return at_; }

 private:
  void need(std::uint64_t n) const {
    if (n > bytes_.size() - at_) throw std::runtime_error("the data end early");
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};
