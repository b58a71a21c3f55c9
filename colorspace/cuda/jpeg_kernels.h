// The JPEG stages: 8x8 forward DCT of 16-bit planes and quantisation into the
// MCU layout. Both work on whole tiles only (32 x 32 for the DCT, 32 x 8 for
// the quantisation); the launcher sizes the grid to them.
#pragma once

#include <cstdint>

#include "kernel.h"

namespace vorn::cs {

// The integer forward DCT of eight values with 13-bit constants (the
// Loeffler-Ligtenberg-Moschytz factorisation). Results are the undescaled sums
// s0..s7: s0 and s4 carry no constant, the others a 2^13 factor. 64-bit sums
// keep every 16-bit input free of overflow.
VORN_HD void Fdct8(const int64_t x[8], int64_t s[8]) {
  const int64_t t0 = x[0] + x[7], t7 = x[0] - x[7];
  const int64_t t1 = x[1] + x[6], t6 = x[1] - x[6];
  const int64_t t2 = x[2] + x[5], t5 = x[2] - x[5];
  const int64_t t3 = x[3] + x[4], t4 = x[3] - x[4];
  const int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  s[0] = t10 + t11;
  s[4] = t10 - t11;
  const int64_t z = (t12 + t13) * 4433;
  s[2] = z + 6270 * t13;
  s[6] = z - 15137 * t12;
  const int64_t z1 = t4 + t7, z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
  const int64_t z5 = 9633 * (z3 + z4);
  const int64_t z1p = -7373 * z1, z2p = -20995 * z2;
  const int64_t z3p = -16069 * z3 + z5, z4p = -3196 * z4 + z5;
  s[7] = 2446 * t4 + z1p + z3p;
  s[5] = 16819 * t5 + z2p + z4p;
  s[3] = 25172 * t6 + z2p + z3p;
  s[1] = 12299 * t7 + z1p + z4p;
}

// dct_8x8_short: one block per 32 x 32 tile. threadIdx.z picks an 8-row band,
// t = x + 8y numbers the 32 threads of a band. The first pass keeps two extra
// bits (x4, descale by 2^11) and the second removes them (descale by 2^2 and
// 2^15), so the result is 8 times the orthonormal DCT to within rounding.
struct Dct8x8ShortKernel {
  static constexpr const char* kName = "dct_8x8_short";
  static constexpr int kPhases = 4;
  static constexpr uint32_t kTile = 32, kStride = 34;  // padded shared rows
  static constexpr uint32_t kSharedBytes = kTile * kStride * 2;
  struct Args {
    uint8_t* dst;
    uint32_t dst_pitch;  // bytes
    const uint8_t* src;
    uint32_t src_pitch;
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int phase, const Ctx& c, Local&, const Args& a) {
    int16_t* tile = c.template shared<int16_t>(0);
    const uint32_t t = c.thread.x + 8 * c.thread.y;
    const uint32_t band = c.thread.z;
    const uint64_t row0 = uint64_t{c.block.y} * kTile;
    const uint64_t col0 = uint64_t{c.block.x} * kTile;
    switch (phase) {
      case 0:
        if (t < 16)
          for (uint32_t r = 0; r < 8; ++r) {
            const uint32_t row = 8 * band + r;
            const uint32_t w =
                c.ld(reinterpret_cast<const uint32_t*>(a.src + (row0 + row) * a.src_pitch + 2 * col0) + t);
            tile[row * kStride + 2 * t] = static_cast<int16_t>(static_cast<int16_t>(w & 0xffffu) - 128);
            tile[row * kStride + 2 * t + 1] = static_cast<int16_t>(static_cast<int16_t>(w >> 16) - 128);
          }
        break;
      case 1: {  // columns of the band
        const uint32_t col = t < 16 ? 2 * t : 2 * (t - 16) + 1;
        int16_t* p = tile + 8 * band * kStride + col;
        int64_t x[8], s[8];
        for (int k = 0; k < 8; ++k) x[k] = p[k * kStride];
        Fdct8(x, s);
        for (int k = 0; k < 8; ++k)
          p[k * kStride] = static_cast<int16_t>((k == 0 || k == 4) ? s[k] * 4 : (s[k] + 1024) >> 11);
        break;
      }
      case 2: {  // row t within the 8 columns of block `band`
        int16_t* p = tile + t * kStride + 8 * band;
        int64_t x[8], s[8];
        for (int k = 0; k < 8; ++k) x[k] = p[k];
        Fdct8(x, s);
        for (int k = 0; k < 8; ++k)
          p[k] = static_cast<int16_t>((k == 0 || k == 4) ? (s[k] + 2) >> 2 : (s[k] + 16384) >> 15);
        break;
      }
      default:
        if (t < 16)
          for (uint32_t r = 0; r < 8; ++r) {
            const uint32_t row = 8 * band + r;
            const uint32_t w = static_cast<uint16_t>(tile[row * kStride + 2 * t]) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(tile[row * kStride + 2 * t + 1])) << 16);
            c.st(reinterpret_cast<uint32_t*>(a.dst + (row0 + row) * a.dst_pitch + 2 * col0) + t, w);
          }
        break;
    }
  }
};

// One entry of a quantisation table in device memory: half the divisor and
// 65536 / divisor rounded, both 16 bits. A divisor of 1 has no 16-bit
// reciprocal; it is stored as 0 and read as 65536 (pass-through).
struct QuantPair {
  uint16_t half;
  uint16_t reciprocal;
};
static_assert(sizeof(QuantPair) == 4);

// Sign handled with a mask rather than branches, so that the CPU executor vectorises it.
// `pair` is a QuantPair read as one little-endian word: half, then the reciprocal.
VORN_HD int16_t Quantize(int16_t v, uint32_t pair) {
  const uint32_t half = pair & 0xffffu, reciprocal = pair >> 16;
  const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(v) >> 31);  // 0 or all ones
  const uint32_t a = (static_cast<uint32_t>(static_cast<int32_t>(v)) ^ sign) - sign;
  const uint32_t r = reciprocal | (static_cast<uint32_t>(reciprocal == 0) << 16);
  // (a + half) * r stays below 2^32 for every 16-bit input and divisor.
  const uint32_t m = ((a + half) * r) >> 16;
  const uint32_t out = (m ^ sign) - sign;
  return static_cast<int16_t>(static_cast<uint16_t>(out & 0xffffu));
}

// quantization_short_v3: one block per strip of four 8x8 blocks (32 columns x
// 8 rows); thread (x, y) quantises row x of block y, its eight samples read as
// four words. The strip is written to destination row blockIdx.y from sample
// 256 * blockIdx.x, each block as 64 consecutive coefficients in row-major
// order, so a thread's row is four consecutive words there too. One phase, no
// shared memory: on the CPU the loop over a block's rows vectorises.
struct QuantizeShortKernel {
  static constexpr const char* kName = "quantization_short_v3";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 8, kBlockY = 4;
  static constexpr uint32_t kSharedBytes = 0;
  struct Args {
    const QuantPair* table;  // 64 pairs
    uint8_t* dst;
    uint32_t dst_pitch;  // bytes
    const uint8_t* src;
    uint32_t src_pitch;
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t r = c.thread.x, b = c.thread.y;
    const auto* src = reinterpret_cast<const uint32_t*>(a.src + uint64_t{c.block.y} * 8 * a.src_pitch +
                                                        2 * (uint64_t{c.block.x} * 32 + 8 * uint64_t{b}) +
                                                        uint64_t{r} * a.src_pitch);
    auto* dst = reinterpret_cast<uint32_t*>(a.dst + uint64_t{c.block.y} * a.dst_pitch +
                                            2 * (uint64_t{c.block.x} * 256 + 64 * uint64_t{b})) +
                uint64_t{4} * r;
    const auto* q = reinterpret_cast<const uint32_t*>(a.table) + uint64_t{8} * r;
    VORN_UNROLL
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t w = c.ld(src + k);
      const int16_t lo = Quantize(static_cast<int16_t>(w & 0xffffu), c.ld(q + 2 * k));
      const int16_t hi = Quantize(static_cast<int16_t>(w >> 16), c.ld(q + 2 * k + 1));
      c.st(dst + k, static_cast<uint32_t>(static_cast<uint16_t>(lo)) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
    }
  }
};

}  // namespace vorn::cs
