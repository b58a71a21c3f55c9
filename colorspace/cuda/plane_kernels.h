// Kernels that move plane rows: flip, field split and the three resize filters.
// Grids cover partial tiles at the right and bottom edges; threads outside the
// plane do nothing.
#pragma once

#include <cstdint>

#include "kernel.h"
#include "sampler.h"

namespace vorn::cs {

// Loads up to four bytes at p as one little-endian word (a whole aligned word
// when it can, byte by byte at a ragged row end or an odd address).
template <class Ctx>
VORN_HD uint32_t LoadWord(const Ctx& c, const uint8_t* p, uint32_t n) {
  if (n == 4 && (reinterpret_cast<uintptr_t>(p) & 3u) == 0) return c.ld(reinterpret_cast<const uint32_t*>(p));
  uint32_t w = 0;
  VORN_UNROLL  // no inner loop left, so the CPU compiler can still unswitch the thread loop around it
  for (uint32_t k = 0; k < 4; ++k)
    if (k < n) w |= static_cast<uint32_t>(c.ld(p + k)) << (8 * k);
  return w;
}

template <class Ctx>
VORN_HD void StoreWord(const Ctx& c, uint8_t* p, uint32_t n, uint32_t w) {
  if (n == 4 && (reinterpret_cast<uintptr_t>(p) & 3u) == 0) {
    c.st(reinterpret_cast<uint32_t*>(p), w);
    return;
  }
  VORN_UNROLL
  for (uint32_t k = 0; k < 4; ++k)
    if (k < n) c.st(p + k, static_cast<uint8_t>(w >> (8 * k)));
}

VORN_HD uint32_t BytesAt(uint32_t column, uint32_t row_bytes) {
  return column >= row_bytes ? 0u : (row_bytes - column < 4u ? row_bytes - column : 4u);
}

// Upside-down copy of a plane, in place or not. Each thread owns one word of a
// row of the upper half and the same word of its mirror row: it reads both into
// shared memory, and after the barrier writes them back swapped. The middle row
// of an odd height is its own mirror and is copied.
struct FlipKernel {
  static constexpr const char* kName = "cuda_flip";
  static constexpr int kPhases = 2;
  static constexpr uint32_t kBlockX = 32, kBlockY = 4;
  static constexpr uint32_t kSharedBytes = 2 * kBlockX * kBlockY * 4;
  struct Args {
    uint8_t* dst;
    uint32_t dst_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t row_bytes;
    uint32_t rows;
  };
  struct Local {};

  static Dim3 Grid(uint32_t row_bytes, uint32_t rows) {
    return Dim3{CeilDiv(row_bytes, 4 * kBlockX), CeilDiv((rows + 1) / 2, kBlockY), 1};
  }

  template <class Ctx>
  VORN_HD static void Phase(int phase, const Ctx& c, Local&, const Args& a) {
    const uint32_t column = 4 * (c.block.x * kBlockX + c.thread.x);
    const uint32_t y = c.block.y * kBlockY + c.thread.y;
    const uint32_t n = BytesAt(column, a.row_bytes);
    if (y >= (a.rows + 1) / 2) return;
    const uint32_t mirror = a.rows - 1 - y;
    const uint32_t slot = c.thread.y * kBlockX + c.thread.x;
    uint32_t* block_0_cuda_flip = c.template shared<uint32_t>(0);
    uint32_t* block_1_cuda_flip = c.template shared<uint32_t>(kBlockX * kBlockY * 4);
    // Whole aligned words across the block: a condition the same for every thread of a
    // row, under which the CPU executor's loop over them vectorises.
    const uint32_t first = 4 * c.block.x * kBlockX;
    const bool whole = first + 4 * kBlockX <= a.row_bytes;
    const uint8_t* src_top = a.src + uint64_t{y} * a.src_pitch + first;
    const uint8_t* src_bottom = a.src + uint64_t{mirror} * a.src_pitch + first;
    uint8_t* dst_top = a.dst + uint64_t{y} * a.dst_pitch + first;
    uint8_t* dst_bottom = a.dst + uint64_t{mirror} * a.dst_pitch + first;
    const uint32_t tx = c.thread.x;
    if (phase == 0) {
      if (whole && ((reinterpret_cast<uintptr_t>(src_top) | reinterpret_cast<uintptr_t>(src_bottom)) & 3u) == 0) {
        (block_0_cuda_flip + c.thread.y * kBlockX)[tx] = c.ld(reinterpret_cast<const uint32_t*>(src_top) + tx);
        (block_1_cuda_flip + c.thread.y * kBlockX)[tx] = c.ld(reinterpret_cast<const uint32_t*>(src_bottom) + tx);
        return;
      }
      if (n == 0) return;
      block_0_cuda_flip[slot] = LoadWord(c, a.src + uint64_t{y} * a.src_pitch + column, n);
      block_1_cuda_flip[slot] = LoadWord(c, a.src + uint64_t{mirror} * a.src_pitch + column, n);
    } else {
      if (whole && ((reinterpret_cast<uintptr_t>(dst_top) | reinterpret_cast<uintptr_t>(dst_bottom)) & 3u) == 0) {
        c.st(reinterpret_cast<uint32_t*>(dst_top) + tx, (block_1_cuda_flip + c.thread.y * kBlockX)[tx]);
        c.st(reinterpret_cast<uint32_t*>(dst_bottom) + tx, (block_0_cuda_flip + c.thread.y * kBlockX)[tx]);
        return;
      }
      if (n == 0) return;
      StoreWord(c, a.dst + uint64_t{y} * a.dst_pitch + column, n, block_1_cuda_flip[slot]);
      StoreWord(c, a.dst + uint64_t{mirror} * a.dst_pitch + column, n, block_0_cuda_flip[slot]);
    }
  }
};

// Even rows of a plane to dst0, odd rows to dst1 (row y to row y / 2).
struct SplitKernel {
  static constexpr const char* kName = "cuda_split";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 64, kBlockY = 2;
  struct Args {
    uint8_t* dst0;
    uint32_t dst0_pitch;
    uint8_t* dst1;
    uint32_t dst1_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t row_bytes;
    uint32_t rows;
  };
  struct Local {};

  static Dim3 Grid(uint32_t row_bytes, uint32_t rows) {
    return Dim3{CeilDiv(row_bytes, 4 * kBlockX), CeilDiv(rows, kBlockY), 1};
  }

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t column = 4 * (c.block.x * kBlockX + c.thread.x);
    const uint32_t y = c.block.y * kBlockY + c.thread.y;
    const uint32_t n = BytesAt(column, a.row_bytes);
    if (n == 0 || y >= a.rows) return;
    const uint32_t w = LoadWord(c, a.src + uint64_t{y} * a.src_pitch + column, n);
    if (y % 2 == 0)
      StoreWord(c, a.dst0 + uint64_t{y / 2} * a.dst0_pitch + column, n, w);
    else
      StoreWord(c, a.dst1 + uint64_t{y / 2} * a.dst1_pitch + column, n, w);
  }
};

// Resize of four-byte pixels; destination pixel (x, y) samples the source at its
// centre, ((x + 0.5) * sw / dw, (y + 0.5) * sh / dh) in texel units.
struct ResizeArgs {
  Tex4 src;
  uint8_t* dst;
  uint32_t dst_pitch;
  uint32_t dst_width;
  uint32_t dst_height;
};

// Cubic B-spline weights.
VORN_HD void BSplineWeights(float f, float w[4]) {
  const float f2 = f * f;
  const float f3 = f2 * f;
  w[0] = (-f3 + 3.0f * f2 - 3.0f * f + 1.0f) / 6.0f;
  w[1] = (3.0f * f3 - 6.0f * f2 + 4.0f) / 6.0f;
  w[2] = (-3.0f * f3 + 3.0f * f2 + 3.0f * f + 1.0f) / 6.0f;
  w[3] = f3 / 6.0f;
}

template <class Filter>
struct ResizeKernel {
  static constexpr const char* kName = Filter::kName;
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 16, kBlockY = 8;
  using Args = ResizeArgs;
  struct Local {};

  static Dim3 Grid(uint32_t width, uint32_t height) {
    return Dim3{CeilDiv(width, kBlockX), CeilDiv(height, kBlockY), 1};
  }

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t x = c.block.x * kBlockX + c.thread.x;
    const uint32_t y = c.block.y * kBlockY + c.thread.y;
    if (x >= a.dst_width || y >= a.dst_height) return;
    const float sx = (static_cast<float>(x) + 0.5f) * (static_cast<float>(a.src.width) / static_cast<float>(a.dst_width));
    const float sy =
        (static_cast<float>(y) + 0.5f) * (static_cast<float>(a.src.height) / static_cast<float>(a.dst_height));
    const Texel4 t = Filter::Sample(c, a.src, sx, sy);
    c.st(reinterpret_cast<uint32_t*>(a.dst + uint64_t{y} * a.dst_pitch + uint64_t{x} * 4u), Pack4(t));
  }
};

struct BilinearFilter {
  static constexpr const char* kName = "k_bilinear_resize_b4";
  template <class Ctx>
  VORN_HD static Texel4 Sample(const Ctx& c, const Tex4& t, float sx, float sy) {
    return FetchLinear(c, t, sx, sy);
  }
};

// Sixteen point fetches weighted by the B-spline.
struct BicubicFilter {
  static constexpr const char* kName = "deviceBicubic";
  template <class Ctx>
  VORN_HD static Texel4 Sample(const Ctx& c, const Tex4& t, float sx, float sy) {
    sx -= 0.5f;
    sy -= 0.5f;
    const float px = floorf(sx);
    const float py = floorf(sy);
    float wx[4], wy[4];
    BSplineWeights(sx - px, wx);
    BSplineWeights(sy - py, wy);
    const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
    Texel4 r{{0.0f, 0.0f, 0.0f, 0.0f}};
    for (int j = 0; j < 4; ++j) {
      Texel4 row{{0.0f, 0.0f, 0.0f, 0.0f}};
      for (int i = 0; i < 4; ++i) {
        const Texel4 p = FetchPoint(c, t, ix - 1 + i, iy - 1 + j);
        for (int k = 0; k < 4; ++k) row.v[k] = row.v[k] + wx[i] * p.v[k];
      }
      for (int k = 0; k < 4; ++k) r.v[k] = r.v[k] + wy[j] * row.v[k];
    }
    return r;
  }
};

// The same B-spline from four linear fetches placed between the texels.
struct FastBicubicFilter {
  static constexpr const char* kName = "deviceFastBicubic";
  template <class Ctx>
  VORN_HD static Texel4 Sample(const Ctx& c, const Tex4& t, float sx, float sy) {
    sx -= 0.5f;
    sy -= 0.5f;
    const float px = floorf(sx);
    const float py = floorf(sy);
    float wx[4], wy[4];
    BSplineWeights(sx - px, wx);
    BSplineWeights(sy - py, wy);
    const float g0x = wx[0] + wx[1], g1x = wx[2] + wx[3];
    const float g0y = wy[0] + wy[1], g1y = wy[2] + wy[3];
    const float h0x = wx[1] / g0x - 1.0f + 0.5f, h1x = wx[3] / g1x + 1.0f + 0.5f;
    const float h0y = wy[1] / g0y - 1.0f + 0.5f, h1y = wy[3] / g1y + 1.0f + 0.5f;
    const Texel4 t00 = FetchLinear(c, t, px + h0x, py + h0y);
    const Texel4 t10 = FetchLinear(c, t, px + h1x, py + h0y);
    const Texel4 t01 = FetchLinear(c, t, px + h0x, py + h1y);
    const Texel4 t11 = FetchLinear(c, t, px + h1x, py + h1y);
    Texel4 r;
    for (int k = 0; k < 4; ++k)
      r.v[k] = g0y * (g0x * t00.v[k] + g1x * t10.v[k]) + g1y * (g0x * t01.v[k] + g1x * t11.v[k]);
    return r;
  }
};

using BilinearResizeKernel = ResizeKernel<BilinearFilter>;
using BicubicResizeKernel = ResizeKernel<BicubicFilter>;
using FastBicubicResizeKernel = ResizeKernel<FastBicubicFilter>;

}  // namespace vorn::cs
