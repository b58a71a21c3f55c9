// Pixel-format conversion kernels. Every kernel converts the area its launcher
// hands it (cover_w x cover_h pixels from the top left); threads outside it do
// nothing. Source columns past the image's last one read that last column, so a
// pixel pair that straddles an odd width never reads padding.
#pragma once

#include <cstdint>

#include "kernel.h"
#include "plane_kernels.h"

namespace vorn::cs {

// Full-range JPEG equations, single precision, truncated toward zero; the
// results always lie in 0..255.
struct Yuv {
  int32_t y, u, v;
};

VORN_HD Yuv RgbToYuv(uint32_t r8, uint32_t g8, uint32_t b8) {
  // Through int32: the same values (bytes), and a conversion SSE2 and AVX2 have for whole vectors.
  const float r = static_cast<float>(static_cast<int32_t>(r8)), g = static_cast<float>(static_cast<int32_t>(g8)),
              b = static_cast<float>(static_cast<int32_t>(b8));
  Yuv o;
  o.y = static_cast<int32_t>(0.299f * r + 0.587f * g + 0.114f * b);
  o.u = static_cast<int32_t>(0.5f * b - 0.33126f * g - 0.16874f * r + 128.0f);
  o.v = static_cast<int32_t>(0.5f * r - 0.41869f * g - 0.08131f * b + 128.0f);
  return o;
}

// How the first three bytes of a source pixel are read.
enum class SourceOrder : uint32_t {
  rgb,  // R, G, B
  bgr,  // B, G, R
  yuv,  // already Y, U, V: taken as they are
};

// Selects rather than branches, so that the CPU executor's loop over threads vectorises.
VORN_HD Yuv PixelToYuv(uint32_t b0, uint32_t b1, uint32_t b2, SourceOrder order) {
  const bool rgb = order == SourceOrder::rgb;
  const Yuv converted = RgbToYuv(rgb ? b0 : b2, b1, rgb ? b2 : b0);
  if (order != SourceOrder::yuv) return converted;
  return Yuv{static_cast<int32_t>(b0), static_cast<int32_t>(b1), static_cast<int32_t>(b2)};
}

VORN_HD uint32_t PackYuv(const Yuv& p) {
  return (static_cast<uint32_t>(p.y) & 0xffu) | ((static_cast<uint32_t>(p.u) & 0xffu) << 8) |
         ((static_cast<uint32_t>(p.v) & 0xffu) << 16);
}
VORN_HD uint32_t ByteOf(uint32_t word, uint32_t k) { return (word >> (8 * k)) & 0xffu; }

VORN_HD uint32_t MinU32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Bytes of a 4-byte store at column `first` that lie before `limit`.
VORN_HD uint32_t BytesBefore(uint32_t first, uint32_t limit) {
  return first >= limit ? 0u : MinU32(4u, limit - first);
}

// Reads source pixel x of a row (clamped to the image) as its first three bytes.
template <class Ctx>
VORN_HD uint32_t LoadPixel(const Ctx& c, const uint8_t* row, uint32_t x, uint32_t width, uint32_t pixel_bytes) {
  const uint32_t sx = x < width ? x : width - 1;
  const uint8_t* p = row + uint64_t{sx} * pixel_bytes;
  if (pixel_bytes == 4) return c.ld(reinterpret_cast<const uint32_t*>(p)) & 0xffffffu;
  return static_cast<uint32_t>(c.ld(p)) | (static_cast<uint32_t>(c.ld(p + 1)) << 8) |
         (static_cast<uint32_t>(c.ld(p + 2)) << 16);
}

// ---- rgb24 to yuv420 / yuv420short (rgb24_to_yuv420_v3, rgb24_to_yuv420_short_v3) ----
// The area converted is whole 64 x 16 tiles of the image. One block converts a row
// pair of 128 pixels; thread tx owns pixels 4tx..4tx+3 of both rows (none past the
// area's width), reads them as three whole words a row, and stores their four luma
// samples a row and the two samples of each chroma plane they make: the 2x2 sum of
// truncated values shifted right by 2. One phase with every thread doing the same
// work, so the CPU executor's loop over a row's threads vectorises without a pass
// through shared memory; a block of one row pair keeps the rows read and written at
// once few enough for the CPU's prefetchers to follow.
template <class Sample>
struct Rgb24ToYuv420Kernel {
  static constexpr const char* kName = sizeof(Sample) == 1 ? "rgb24_to_yuv420_v3" : "rgb24_to_yuv420_short_v3";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kCoverW = 64, kCoverH = 16;
  static constexpr uint32_t kBlockX = 32, kBlockY = 1, kTileW = 128, kTileH = 2;
  static constexpr uint32_t kRowWords = kTileW * 3 / 4;
  static constexpr uint32_t kSharedBytes = 0;
  struct Args {
    Sample* dst[3];
    uint32_t dst_pitch[3];  // bytes
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t cover_w;  // a multiple of kCoverW
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t tx = c.thread.x, ty = c.thread.y;
    const uint32_t pair = c.block.y * kBlockY + ty;
    const uint32_t x0 = c.block.x * kTileW;
    // The same for every thread of a block, so the CPU compiler unswitches on it.
    const bool whole = x0 + kTileW <= a.cover_w;
    if (!whole && x0 + 4 * tx >= a.cover_w) return;
    uint32_t u[2] = {0, 0}, v[2] = {0, 0};
    VORN_UNROLL
    for (uint32_t r = 0; r < 2; ++r) {
      // A block base plus a per-thread step of three words, which the CPU executor's
      // vectoriser follows across the threads of a row.
      const auto* mine3 = reinterpret_cast<const uint32_t*>(a.src + uint64_t{2 * pair + r} * a.src_pitch +
                                                            uint64_t{c.block.x} * kRowWords * 4) +
                          uint64_t{3} * tx;
      const uint32_t w[3] = {c.ld(mine3), c.ld(mine3 + 1), c.ld(mine3 + 2)};
      Sample y[4];
      VORN_UNROLL
      for (uint32_t i = 0; i < 4; ++i) {
        const Yuv p = PixelToYuv(ByteOf(w[(3 * i) / 4], (3 * i) % 4), ByteOf(w[(3 * i + 1) / 4], (3 * i + 1) % 4),
                                 ByteOf(w[(3 * i + 2) / 4], (3 * i + 2) % 4), SourceOrder::bgr);
        y[i] = static_cast<Sample>(p.y & 0xff);
        u[i / 2] += static_cast<uint32_t>(p.u);
        v[i / 2] += static_cast<uint32_t>(p.v);
      }
      Store4(c, a.dst[0], a.dst_pitch[0], 2 * pair + r, c.block.x * kTileW, tx, y);
    }
    Store2(c, a.dst[1], a.dst_pitch[1], pair, c.block.x * (kTileW / 2), tx, (u[0] >> 2) & 0xff, (u[1] >> 2) & 0xff);
    Store2(c, a.dst[2], a.dst_pitch[2], pair, c.block.x * (kTileW / 2), tx, (v[0] >> 2) & 0xff, (v[1] >> 2) & 0xff);
  }

  // Address of sample column x0 + n * lane of a row.
  VORN_HD static uint8_t* At(Sample* plane, uint32_t pitch, uint32_t row, uint32_t x0, uint32_t lane, uint32_t n) {
    return reinterpret_cast<uint8_t*>(plane) + uint64_t{row} * pitch + uint64_t{x0} * sizeof(Sample) +
           uint64_t{lane} * n * sizeof(Sample);
  }

  // Four samples at sample column x0 + 4 * lane of a row, as whole words.
  template <class Ctx>
  VORN_HD static void Store4(const Ctx& c, Sample* plane, uint32_t pitch, uint32_t row, uint32_t x0, uint32_t lane,
                             const Sample s[4]) {
    uint8_t* p = At(plane, pitch, row, x0, lane, 4);
    if (sizeof(Sample) == 1) {
      c.st(reinterpret_cast<uint32_t*>(p), static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) |
                                               (static_cast<uint32_t>(s[2]) << 16) |
                                               (static_cast<uint32_t>(s[3]) << 24));
    } else {
      c.st(reinterpret_cast<uint32_t*>(p), static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 16));
      c.st(reinterpret_cast<uint32_t*>(p) + 1, static_cast<uint32_t>(s[2]) | (static_cast<uint32_t>(s[3]) << 16));
    }
  }

  // Two samples (bytes) at sample column x0 + 2 * lane of a row, in one store.
  template <class Ctx>
  VORN_HD static void Store2(const Ctx& c, Sample* plane, uint32_t pitch, uint32_t row, uint32_t x0, uint32_t lane,
                             uint32_t s0, uint32_t s1) {
    uint8_t* p = At(plane, pitch, row, x0, lane, 2);
    if (sizeof(Sample) == 1)
      c.st(reinterpret_cast<uint16_t*>(p), static_cast<uint16_t>(s0 | (s1 << 8)));
    else
      c.st(reinterpret_cast<uint32_t*>(p), s0 | (s1 << 16));
  }
};

using Rgb24ToYuv420Kernel8 = Rgb24ToYuv420Kernel<uint8_t>;
using Rgb24ToYuv420Kernel16 = Rgb24ToYuv420Kernel<uint16_t>;

// ---- four-byte RGB or yuva to nv12 (rgb32_to_nv12) ----
// One block converts 128 pixels x 2 rows: thread tx converts the pixel pairs 2tx,
// 2tx+1 of both rows, stores their luma bytes and the pair's chroma from the four
// pixels' values. nv12 is one plane: luma rows, then the chroma rows from row
// `height`. One phase with every thread doing the same work, so the CPU executor's
// loop over them vectorises (a tile as wide as common widths divide into keeps the
// executor's work per block small beside the pixels').
struct Rgb32ToNv12Kernel {
  static constexpr const char* kName = "rgb32_to_nv12";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 64, kBlockY = 1, kTileW = 128;
  static constexpr uint32_t kSharedBytes = 0;
  struct Args {
    uint8_t* dst;
    uint32_t dst_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t width;    // source pixels a row
    uint32_t height;   // rows of luma: chroma starts there
    uint32_t cover_w;  // even
    SourceOrder order;
  };
  struct Local {};

  // Two bytes at column 2 * lane of a row; one 16-bit store when `whole` (the same for
  // every thread of the block, so the CPU compiler can hoist it).
  template <class Ctx>
  VORN_HD static void StorePair(const Ctx& c, uint8_t* row, bool whole, bool mine, uint32_t lane, uint32_t lo,
                                uint32_t hi) {
    if (whole) {
      c.st(reinterpret_cast<uint16_t*>(row) + lane, static_cast<uint16_t>(lo | (hi << 8)));
      return;
    }
    if (!mine) return;
    c.st(row + 2 * uint64_t{lane}, static_cast<uint8_t>(lo));
    c.st(row + 2 * uint64_t{lane} + 1, static_cast<uint8_t>(hi));
  }

  // Converts the thread's pixel pair of row y, stores its luma and adds its chroma.
  template <class Ctx>
  VORN_HD static void Row(const Ctx& c, const Args& a, uint32_t y, uint32_t x0, uint32_t tx, bool whole, uint32_t* u,
                          uint32_t* v) {
    const uint32_t x = x0 + 2 * tx;
    const uint8_t* src = a.src + uint64_t{y} * a.src_pitch;
    uint32_t px0, px1;
    if (x0 + kTileW <= a.width) {  // no clamp: a plain run of word pairs from the tile's start
      const auto* pair = reinterpret_cast<const uint32_t*>(src + uint64_t{x0} * 4) + uint64_t{2} * tx;
      px0 = c.ld(pair) & 0xffffffu;
      px1 = c.ld(pair + 1) & 0xffffffu;
    } else {
      px0 = LoadPixel(c, src, x, a.width, 4);
      px1 = LoadPixel(c, src, x + 1, a.width, 4);
    }
    const Yuv p0 = PixelToYuv(ByteOf(px0, 0), ByteOf(px0, 1), ByteOf(px0, 2), a.order);
    const Yuv p1 = PixelToYuv(ByteOf(px1, 0), ByteOf(px1, 1), ByteOf(px1, 2), a.order);
    *u += (static_cast<uint32_t>(p0.u) & 0xffu) + (static_cast<uint32_t>(p1.u) & 0xffu);
    *v += (static_cast<uint32_t>(p0.v) & 0xffu) + (static_cast<uint32_t>(p1.v) & 0xffu);
    StorePair(c, a.dst + uint64_t{y} * a.dst_pitch + x0, whole, x < a.cover_w, tx, static_cast<uint32_t>(p0.y) & 0xffu,
              static_cast<uint32_t>(p1.y) & 0xffu);
  }

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t tx = c.thread.x;
    const uint32_t x0 = c.block.x * kTileW;
    const uint32_t y0 = c.block.y * 2;
    const uint32_t x = x0 + 2 * tx;
    // The whole tile is covered (its rows start on words: the launcher checks the plane).
    const bool whole = x0 + kTileW <= a.cover_w;
    uint32_t u = 0, v = 0;
    // Written out rather than looped: the CPU compiler vectorises across threads only
    // a thread body without inner loops.
    Row(c, a, y0, x0, tx, whole, &u, &v);
    Row(c, a, y0 + 1, x0, tx, whole, &u, &v);
    uint8_t* chroma = a.dst + (uint64_t{a.height} + y0 / 2) * a.dst_pitch + x0;
    StorePair(c, chroma, whole, x < a.cover_w, tx, u >> 2, v >> 2);
  }
};

// ---- yuyv to nv12 (yuyv_to_nv12) ----
// One block converts 128 pixels x 2 rows: every thread loads one source word (a
// pixel pair), then threads 0-31 of each row store four luma bytes and threads
// 32-63 of the first row a chroma word averaged over the two rows.
struct YuyvToNv12Kernel {
  static constexpr const char* kName = "yuyv_to_nv12";
  static constexpr int kPhases = 2;
  static constexpr uint32_t kBlockX = 64, kBlockY = 2, kTileW = 128;
  static constexpr uint32_t kSharedBytes = kBlockX * kBlockY * 4;
  struct Args {
    uint8_t* dst;
    uint32_t dst_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t height;
    uint32_t cover_w;  // even, inside the source
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int phase, const Ctx& c, Local&, const Args& a) {
    uint32_t* words = c.template shared<uint32_t>(0);
    const uint32_t tx = c.thread.x, ty = c.thread.y;
    const uint32_t x0 = c.block.x * kTileW;
    const uint32_t y0 = c.block.y * kBlockY;
    if (phase == 0) {
      const uint32_t x = x0 + 2 * tx;
      words[ty * kBlockX + tx] =
          x < a.cover_w ? c.ld(reinterpret_cast<const uint32_t*>(a.src + uint64_t{y0 + ty} * a.src_pitch) + x / 2) : 0u;
      return;
    }
    const bool luma = tx < 32;
    if (!luma && ty != 0) return;
    const uint32_t j = luma ? tx : tx - 32;
    const uint32_t n = BytesBefore(x0 + 4 * j, a.cover_w);
    if (n == 0) return;
    const uint32_t* w = words + 2 * j;
    if (luma) {
      const uint32_t* r = w + ty * kBlockX;
      const uint32_t word = ByteOf(r[0], 0) | (ByteOf(r[0], 2) << 8) | (ByteOf(r[1], 0) << 16) | (ByteOf(r[1], 2) << 24);
      StoreWord(c, a.dst + uint64_t{y0 + ty} * a.dst_pitch + x0 + 4 * j, n, word);
      return;
    }
    uint32_t word = 0;
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t u = (ByteOf(w[k], 1) + ByteOf(w[k + kBlockX], 1)) >> 1;
      const uint32_t v = (ByteOf(w[k], 3) + ByteOf(w[k + kBlockX], 3)) >> 1;
      word |= (u | (v << 8)) << (16 * k);
    }
    StoreWord(c, a.dst + (uint64_t{a.height} + y0 / 2) * a.dst_pitch + x0 + 4 * j, n, word);
  }
};

// ---- 8-bit to 16-bit samples (byte_to_short) ----
// One block widens 64 samples x 8 rows of one plane, one source word a thread.
struct ByteToShortKernel {
  static constexpr const char* kName = "byte_to_short";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 16, kBlockY = 8;
  struct Args {
    uint16_t* dst;
    uint32_t dst_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t word = c.block.x * kBlockX + c.thread.x;
    const uint64_t row = uint64_t{c.block.y} * kBlockY + c.thread.y;
    const uint32_t w = c.ld(reinterpret_cast<const uint32_t*>(a.src + row * a.src_pitch) + word);
    auto* d = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(a.dst) + row * a.dst_pitch) + 2 * word;
    c.st(d, ByteOf(w, 0) | (ByteOf(w, 1) << 16));
    c.st(d + 1, ByteOf(w, 2) | (ByteOf(w, 3) << 16));
  }
};

// ---- RGB to yuyv or uyvy (rgb32_to_yuyv) ----
// One block converts 64 pixels x 2 rows: every thread converts its pixel into a
// shared slot, then threads 0-31 of each row store one word for a pixel pair,
// chroma the pair's mean.
struct Rgb32ToYuyvKernel {
  static constexpr const char* kName = "rgb32_to_yuyv";
  static constexpr int kPhases = 2;
  static constexpr uint32_t kBlockX = 64, kBlockY = 2;
  static constexpr uint32_t kSharedBytes = kBlockX * kBlockY * 4;
  struct Args {
    uint8_t* dst;
    uint32_t dst_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t width;
    uint32_t cover_w;      // even
    uint32_t pixel_bytes;  // 3 or 4
    SourceOrder order;
    bool uyvy;
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int phase, const Ctx& c, Local&, const Args& a) {
    uint32_t* slots = c.template shared<uint32_t>(0);
    const uint32_t tx = c.thread.x, ty = c.thread.y;
    const uint32_t x0 = c.block.x * kBlockX;
    const uint32_t y = c.block.y * kBlockY + ty;
    if (phase == 0) {
      const uint32_t x = x0 + tx;
      uint32_t packed = 0;
      if (x < a.cover_w) {
        const uint32_t px = LoadPixel(c, a.src + uint64_t{y} * a.src_pitch, x, a.width, a.pixel_bytes);
        packed = PackYuv(PixelToYuv(ByteOf(px, 0), ByteOf(px, 1), ByteOf(px, 2), a.order));
      }
      slots[ty * kBlockX + tx] = packed;
      return;
    }
    if (tx >= 32 || x0 + 2 * tx >= a.cover_w) return;
    const uint32_t p0 = slots[ty * kBlockX + 2 * tx], p1 = slots[ty * kBlockX + 2 * tx + 1];
    const uint32_t y0 = ByteOf(p0, 0), y1 = ByteOf(p1, 0);
    const uint32_t u = (ByteOf(p0, 1) + ByteOf(p1, 1)) >> 1;
    const uint32_t v = (ByteOf(p0, 2) + ByteOf(p1, 2)) >> 1;
    const uint32_t word = a.uyvy ? (u | (y0 << 8) | (v << 16) | (y1 << 24)) : (y0 | (u << 8) | (y1 << 16) | (v << 24));
    c.st(reinterpret_cast<uint32_t*>(a.dst + uint64_t{y} * a.dst_pitch + 2 * uint64_t{x0 + 2 * tx}), word);
  }
};

// ---- rgb24 to four-byte pixels (rgb24_to_rgb32) ----
// Each 3-byte pixel widened to 4 bytes in the same byte order, the fourth 255.
// Thread (tx, ty) owns pixels 4tx..4tx+3 of rows ty and ty+16 of a 64 x 32 tile:
// three whole source words when all four pixels lie inside the row.
struct Rgb24ToRgb32Kernel {
  static constexpr const char* kName = "rgb24_to_rgb32";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 16, kBlockY = 16, kTileW = 64, kTileH = 32;
  struct Args {
    uint8_t* dst;
    uint32_t dst_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t width;
    uint32_t height;
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t x = c.block.x * kTileW + 4 * c.thread.x;
    if (x >= a.width) return;
    const uint32_t n = MinU32(4u, a.width - x);
    for (uint32_t half = 0; half < 2; ++half) {
      const uint32_t y = c.block.y * kTileH + c.thread.y + half * kBlockY;
      if (y >= a.height) return;
      const uint8_t* s = a.src + uint64_t{y} * a.src_pitch + uint64_t{x} * 3;
      uint8_t* d = a.dst + uint64_t{y} * a.dst_pitch + uint64_t{x} * 4;
      uint32_t w[3];
      for (uint32_t k = 0; k < 3; ++k) w[k] = LoadWord(c, s + 4 * k, BytesBefore(4 * k, 3 * n));
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t px = 0xff000000u;
        for (uint32_t b = 0; b < 3; ++b) px |= ByteOf(w[(3 * i + b) / 4], (3 * i + b) % 4) << (8 * b);
        c.st(reinterpret_cast<uint32_t*>(d) + i, px);
      }
    }
  }
};

// ---- four-byte pixels to rgb24 (rgb32_to_rgb24) ----
// Bytes 0, 1 and 2 of each pixel kept in order. Thread (tx, ty) owns pixels
// 4tx..4tx+3 of rows ty and ty+4 of a 256 x 8 tile: three whole words out when
// all four pixels lie inside the row.
struct Rgb32ToRgb24Kernel {
  static constexpr const char* kName = "rgb32_to_rgb24";
  static constexpr int kPhases = 1;
  static constexpr uint32_t kBlockX = 64, kBlockY = 4, kTileW = 256, kTileH = 8;
  struct Args {
    uint8_t* dst;
    uint32_t dst_pitch;
    const uint8_t* src;
    uint32_t src_pitch;
    uint32_t width;
    uint32_t height;
  };
  struct Local {};

  template <class Ctx>
  VORN_HD static void Phase(int, const Ctx& c, Local&, const Args& a) {
    const uint32_t x = c.block.x * kTileW + 4 * c.thread.x;
    if (x >= a.width) return;
    const uint32_t n = MinU32(4u, a.width - x);
    for (uint32_t half = 0; half < 2; ++half) {
      const uint32_t y = c.block.y * kTileH + c.thread.y + half * kBlockY;
      if (y >= a.height) return;
      const auto* s = reinterpret_cast<const uint32_t*>(a.src + uint64_t{y} * a.src_pitch) + x;
      uint8_t* d = a.dst + uint64_t{y} * a.dst_pitch + uint64_t{x} * 3;
      uint32_t w[3] = {0, 0, 0};
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t px = c.ld(s + i);
        for (uint32_t b = 0; b < 3; ++b) w[(3 * i + b) / 4] |= ByteOf(px, b) << (8 * ((3 * i + b) % 4));
      }
      for (uint32_t k = 0; k < 3; ++k) StoreWord(c, d + 4 * k, BytesBefore(4 * k, 3 * n), w[k]);
    }
  }
};

}  // namespace vorn::cs
