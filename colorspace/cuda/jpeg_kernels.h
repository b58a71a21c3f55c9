// The JPEG stages: 8x8 forward DCT of 16-bit planes and quantisation into the
// MCU layout. Both work on whole tiles only (32 x 32 for the DCT, 32 x 8 for
// the quantisation); the launcher sizes the grid to them.
#pragma once

#include <cstdint>

#include "kernel.h"

namespace vorn::cs {

// The integer forward DCT of eight values with 13-bit constants (the
// Loeffler-Ligtenberg-Moschytz factorisation). Results are the undescaled sums
// s0..s7: s0 and s4 carry no constant, the others a 2^13 factor. The sums wrap
// at 32 bits: every result keeps only bits 0..30 of a sum (a shift of at most 15,
// then 16 bits), and those bits of a wrapped sum are the exact sum's.
VORN_HD void Fdct8(const uint32_t x[8], uint32_t s[8]) {
  const uint32_t t0 = x[0] + x[7], t7 = x[0] - x[7];
  const uint32_t t1 = x[1] + x[6], t6 = x[1] - x[6];
  const uint32_t t2 = x[2] + x[5], t5 = x[2] - x[5];
  const uint32_t t3 = x[3] + x[4], t4 = x[3] - x[4];
  const uint32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  s[0] = t10 + t11;
  s[4] = t10 - t11;
  const uint32_t z = (t12 + t13) * 4433u;
  s[2] = z + 6270u * t13;
  s[6] = z - 15137u * t12;
  const uint32_t z1 = t4 + t7, z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
  const uint32_t z5 = 9633u * (z3 + z4);
  const uint32_t z1p = 0u - 7373u * z1, z2p = 0u - 20995u * z2;
  const uint32_t z3p = z5 - 16069u * z3, z4p = z5 - 3196u * z4;
  s[7] = 2446u * t4 + z1p + z3p;
  s[5] = 16819u * t5 + z2p + z4p;
  s[3] = 25172u * t6 + z2p + z3p;
  s[1] = 12299u * t7 + z1p + z4p;
}

VORN_HD int16_t Low16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xffffu)); }
VORN_HD uint32_t Widen(int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// Kernels that run the blocks of up to three planes in one launch: plane i owns the
// blocks from first[i] to the next plane's first; planes the launch leaves out have
// UINT32_MAX. Returns the plane of block b.
VORN_HD uint32_t PlaneOfBlock(const uint32_t (&first)[3], uint32_t b) {
  return static_cast<uint32_t>(b >= first[1]) + static_cast<uint32_t>(b >= first[2]);
}

// dct_8x8_short: one block per 128 x 16 tile, thread (x, y) with x in 0..15 and
// y in 0..15. In the first phase it reads and transforms column 16 (y % 8) + x of
// the band of rows 8 (y / 8)..+7; in the second it transforms row y within the
// 8 columns of block x and writes it out. The first pass keeps two extra bits
// (x4, descale by 2^11) and the second removes them (descale by 2^2 and 2^15),
// so the result is 8 times the orthonormal DCT to within rounding. Neighbouring
// x touch neighbouring columns, then neighbouring blocks of one row, so on the
// CPU the loop over x vectorises, sixteen lanes wide. Planes are transformed in
// whole 32 x 32 tiles: the part of a tile past `width` is left alone. One launch
// may cover several planes, their tiles one after the other along blockIdx.x.
struct Dct8x8ShortKernel {
  static constexpr const char* kName = "dct_8x8_short";
  static constexpr int kPhases = 2;
  static constexpr uint32_t kTileW = 128, kTileH = 16, kStride = 128;
  static constexpr uint32_t kBlockX = 16, kBlockY = 16;
  static constexpr uint32_t kSharedBytes = kTileH * kStride * 2;
  struct Plane {
    uint8_t* dst;
    uint32_t dst_pitch;  // bytes
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t width;    // samples a row to transform: a multiple of 32
    uint32_t tiles_x;  // tiles a row
  };
  struct Args {
    Plane plane[3];
    uint32_t first[3];  // see PlaneOfBlock
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int phase, const Ctx& c, Local&, const Args& args) {
    int16_t* tile = c.template shared<int16_t>(0);
    const uint32_t lane = c.thread.x, y = c.thread.y;
    const uint32_t index = PlaneOfBlock(args.first, c.block.x);
    const Plane a = args.plane[index];  // a copy: stores through the planes cannot reach it
    const uint32_t t = c.block.x - args.first[index];
    const uint64_t row0 = uint64_t{t / a.tiles_x} * kTileH;
    const uint32_t col0 = (t % a.tiles_x) * kTileW;
    uint32_t x[8], s[8];
    if (phase == 0) {
      // Column 16 (y % 8) + lane, added in two steps so the step per lane stays plain.
      const uint32_t band = y / 8, first = 16 * (y % 8);
      if (col0 + first >= a.width) return;  // the same for the sixteen lanes of a row of threads
      const auto* src =
          reinterpret_cast<const int16_t*>(a.src + (row0 + 8 * band) * a.src_pitch) + uint64_t{col0} + first + lane;
      VORN_UNROLL
      for (uint32_t k = 0; k < 8; ++k)
        x[k] = Widen(Low16(Widen(c.ld(reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(src) +
                                                                      k * uint64_t{a.src_pitch}))) -
                           128u));  // level shift, kept to 16 bits
      Fdct8(x, s);
      int16_t* p = tile + 8 * band * kStride + first + lane;
      VORN_UNROLL
      for (uint32_t k = 0; k < 8; ++k) p[k * kStride] = Low16((k == 0 || k == 4) ? s[k] * 4u : (s[k] + 1024u) >> 11);
      return;
    }
    // Row y within the 8 columns of block `lane`; whole tiles need no check per lane.
    if (col0 + kTileW > a.width && col0 + 8 * lane >= a.width) return;
    const int16_t* p = tile + y * kStride + uint64_t{8} * lane;
    VORN_UNROLL
    for (uint32_t k = 0; k < 8; ++k) x[k] = Widen(p[k]);
    Fdct8(x, s);
    auto* dst = reinterpret_cast<uint32_t*>(a.dst + (row0 + y) * a.dst_pitch + 2 * uint64_t{col0}) + uint64_t{4} * lane;
    VORN_UNROLL
    for (uint32_t k = 0; k < 8; k += 2) {
      const int16_t lo = Low16((k == 0 || k == 4) ? (s[k] + 2u) >> 2 : (s[k] + 16384u) >> 15);
      const int16_t hi = Low16((s[k + 1] + 16384u) >> 15);
      c.st(dst + k / 2, static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                            (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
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
// four words. Strip (sx, sy) of a plane is written to destination row sy from
// sample 256 sx, each block as 64 consecutive coefficients in row-major order, so
// a thread's row is four consecutive words there too. One phase, no
// shared memory: on the CPU the loop over a block's rows vectorises. One launch may
// cover several planes, their strips one after the other along blockIdx.x.
struct QuantizeShortKernel {
  static constexpr const char* kName = "quantization_short_v3";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 8, kBlockY = 4;
  static constexpr uint32_t kSharedBytes = 0;
  struct Plane {
    const QuantPair* table;  // 64 pairs
    uint8_t* dst;
    uint32_t dst_pitch;  // bytes
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t strips_x;  // strips a row
  };
  struct Args {
    Plane plane[3];
    uint32_t first[3];  // see PlaneOfBlock
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& args) {
    const uint32_t index = PlaneOfBlock(args.first, c.block.x);
    const Plane a = args.plane[index];  // a copy: stores through the planes cannot reach it
    const uint32_t t = c.block.x - args.first[index];
    const uint64_t sx = t % a.strips_x, sy = t / a.strips_x;
    const uint32_t r = c.thread.x, b = c.thread.y;
    const auto* src = reinterpret_cast<const uint32_t*>(a.src + sy * 8 * a.src_pitch + 2 * (sx * 32 + 8 * uint64_t{b}) +
                                                        uint64_t{r} * a.src_pitch);
    auto* dst = reinterpret_cast<uint32_t*>(a.dst + sy * a.dst_pitch + 2 * (sx * 256 + 64 * uint64_t{b})) +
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
