// Byte helpers of the tests: reproducible pseudo-random data, text as bytes, and 32-bit
// little-endian fields in byte vectors (over the format's own field readers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive/format.h"

using Bytes = std::vector<uint8_t>;

// n bytes from seed, each below alphabet (a small alphabet gives many short matches).
inline Bytes random_bytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
  return b;
}

inline Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

inline uint32_t get32(const uint8_t* p) { return le32_get(p); }
inline uint32_t get32(const Bytes& b, size_t at) { return le32_get(&b.at(at + 3) - 3); }
inline void put32(uint8_t* p, uint32_t v) { le32_put(p, v); }
inline void put32(Bytes& b, size_t at, uint32_t v) { le32_put(&b.at(at + 3) - 3, v); }
inline void append32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  le32_put(b.data() + b.size() - 4, v);
}
