#include "colorspace/proxy/host_image_tables.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vorn {
namespace {

// Sizes in 64 bits; any step that overflows poisons the result.
struct Size {
  uint64_t v;
  bool ok;
};
Size S(uint64_t v) { return {v, true}; }
Size operator+(Size a, Size b) {
  Size r{0, a.ok && b.ok};
  if (__builtin_add_overflow(a.v, b.v, &r.v)) r.ok = false;
  return r;
}
Size operator*(Size a, Size b) {
  Size r{0, a.ok && b.ok};
  if (__builtin_mul_overflow(a.v, b.v, &r.v)) r.ok = false;
  return r;
}
Size operator>>(Size a, unsigned n) { return {a.v >> n, a.ok}; }
Size max(Size a, Size b) { return {a.v > b.v ? a.v : b.v, a.ok && b.ok}; }

// The shapes a host block can take; sample is the bytes of one sample (1 or 2).
enum class Shape : uint8_t {
  none,
  packed,      // one plane of `sample`-byte pixels
  planar444,   // three full planes
  planar422,   // 8-bit: chroma lines of cw
  planar422w,  // 16-bit: chroma lines of w bytes
  planar420,   // chroma rows (h + 1) / 2, gap between the chroma planes
  planar411,
  semiplanar,  // luma, then interleaved chroma of (h + 1) / 2 rows
};

struct Rule {
  Shape shape;
  uint8_t sample;  // bytes per sample, or per pixel for packed
};

constexpr Rule rule_of(uint32_t code) {
  switch (code) {  // one line per row of the layout table
    case 1: return {Shape::packed, 1};
    case 4: return {Shape::planar444, 1};
    case 5: return {Shape::planar422, 1};
    case 6: return {Shape::planar420, 1};
    case 7: return {Shape::planar411, 1};
    case 8: case 9: return {Shape::packed, 2};
    case 10: case 11: return {Shape::semiplanar, 1};
    case 12: case 14: return {Shape::packed, 3};
    case 13: case 15: case 54: case 55: return {Shape::packed, 4};
    case 22: case 37: case 52: return {Shape::planar420, 2};
    case 23: case 36: case 51: return {Shape::planar422w, 2};
    case 25: case 30: case 32: case 40: case 45: case 46: return {Shape::packed, 6};
    case 26: case 27: case 41: case 42: return {Shape::packed, 4};
    case 28: case 29: case 43: case 44: return {Shape::semiplanar, 2};
    case 31: case 33: case 34: case 47: case 48: case 49: return {Shape::packed, 8};
    case 35: case 50: return {Shape::planar444, 2};
    case 38: case 53: return {Shape::planar411, 2};
    default: return {Shape::none, 0};
  }
}

struct Plane {
  Size offset;
  Size line;
  Size rows;
};

}  // namespace

bool host_image_layout(uint32_t pixel_format, uint32_t width, uint32_t height, HostImageLayout* out) {
  const Rule rule = rule_of(pixel_format);
  if (rule.shape == Shape::none) return false;
  const Size w = S(width), h = S(height), s = S(rule.sample);
  const Size wh = w * h;
  const Size cw = (w + S(1)) >> 1;
  const Size ch = (h + S(1)) >> 1;
  const Size quarter = ((w + S(1)) * (h + S(1))) >> 2;

  Plane p[3] = {};
  int n = 0;
  Size block = S(0);
  switch (rule.shape) {
    case Shape::none:
      return false;
    case Shape::packed:
      p[n++] = {S(0), s * w, h};
      block = s * wh;
      break;
    case Shape::planar444:
      p[n++] = {S(0), s * w, h};
      p[n++] = {s * wh, s * w, h};
      p[n++] = {S(2) * s * wh, s * w, h};
      block = S(3) * s * wh;
      break;
    case Shape::planar422:
      p[n++] = {S(0), w, h};
      p[n++] = {wh, cw, h};
      p[n++] = {wh + cw * h, cw, h};
      block = wh + S(2) * cw * h;
      break;
    case Shape::planar422w:
      p[n++] = {S(0), S(2) * w, h};
      p[n++] = {S(2) * wh, w, h};
      p[n++] = {S(3) * wh, w, h};
      block = S(4) * wh;
      break;
    case Shape::planar420:
      if (rule.sample == 1) {
        p[n++] = {S(0), w, h};
        p[n++] = {wh, cw, ch};
        p[n++] = {wh + quarter, cw, ch};
        block = S(2) * wh;
      } else {
        p[n++] = {S(0), S(2) * w, h};
        p[n++] = {S(2) * wh, w, ch};
        p[n++] = {S(2) * wh + (((w + S(1)) * (h + S(1))) >> 1), w, ch};
        block = S(4) * wh;
      }
      break;
    case Shape::planar411:
      if (rule.sample == 1) {
        p[n++] = {S(0), w, h};
        p[n++] = {wh, w >> 2, h};
        p[n++] = {wh + quarter, w >> 2, h};
        block = S(2) * wh;
      } else {
        p[n++] = {S(0), S(2) * w, h};
        p[n++] = {S(2) * wh, w >> 1, h};
        p[n++] = {S(2) * wh + (((S(2) * w + S(1)) * (h + S(1))) >> 2), w >> 1, h};
        block = S(4) * wh;
      }
      break;
    case Shape::semiplanar:
      p[n++] = {S(0), s * w, h};
      p[n++] = {s * wh, s * w, ch};
      block = S(2) * s * wh;
      break;
  }

  HostImageLayout layout{};
  layout.plane_count = static_cast<uint32_t>(n);
  for (int i = 0; i < n; ++i) {
    // The block always reaches the end of every plane.
    block = max(block, p[i].offset + p[i].line * p[i].rows);
    if (!p[i].offset.ok || !p[i].line.ok || p[i].line.v > UINT32_MAX) return false;
    layout.offset[i] = p[i].offset.v;
    layout.line_size[i] = static_cast<uint32_t>(p[i].line.v);
    layout.rows[i] = static_cast<uint32_t>(p[i].rows.v);
  }
  if (!block.ok || block.v > static_cast<uint64_t>(PTRDIFF_MAX)) return false;
  layout.block_bytes = block.v;
  *out = layout;
  return true;
}

}  // namespace vorn

extern "C" int HostImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height) {
  if (img == nullptr) return -1;
  std::memset(img, 0, sizeof *img);
  img->pixel_format = static_cast<uint32_t>(pixel_format);
  img->width = img->width_max = static_cast<uint32_t>(width);
  img->height = img->height_max = static_cast<uint32_t>(height);
  img->memory_kind = static_cast<uint32_t>(memory_kind);

  vorn::HostImageLayout layout;
  if (!vorn::host_image_layout(img->pixel_format, img->width, img->height, &layout)) return 0;
  auto* block = static_cast<uint8_t*>(std::malloc(layout.block_bytes != 0 ? layout.block_bytes : 1));
  if (block == nullptr) return 0;
  for (uint32_t i = 0; i < layout.plane_count; ++i) {
    img->data[i] = block + layout.offset[i];
    img->line_size[i] = layout.line_size[i];
  }
  return 0;
}

extern "C" int HostImage_Free(vornImage* img) {
  if (img == nullptr) return -1;
  std::free(img->data[0]);
  std::memset(img, 0, sizeof *img);
  return 0;
}

namespace vorn {
namespace {

// A slot that does nothing: 0, or a null pointer where the slot returns one. One
// instance per slot type, so every call goes through its own signature.
template <class Fn>
struct FallbackStub;
template <class R, class... Args>
struct FallbackStub<R (*)(Args...)> {
  static R call(Args...) { return R(); }
};

ImageFuncTable g_image_table = {
    HostImage_Malloc,
    HostImage_Free,
    &FallbackStub<VornImageGetSizeFn>::call,
    &FallbackStub<VornImageCopyFn>::call,
    nullptr,
    nullptr,
    &FallbackStub<VornImageFlipFn>::call,
    &FallbackStub<VornImageSplitFn>::call,
    &FallbackStub<VornImageResizeFn>::call,
    &FallbackStub<VornImageBltFn>::call,
    &FallbackStub<VornImageOpFn>::call,
    &FallbackStub<VornImageOpFn>::call,
    &FallbackStub<VornImageOpFn>::call,
    &FallbackStub<VornQuantFactorFn>::call,
};

EventFuncTable g_event_table = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &FallbackStub<VornEventCreateFn>::call,
    &FallbackStub<VornEventCreateWithImageFn>::call,
    &FallbackStub<VornEventQueryFn>::call,
    &FallbackStub<VornEventQueryFn>::call,
    &FallbackStub<VornEventDestroyFn>::call,
};

LibraryFuncTable g_library_table = {
    &FallbackStub<VornLibInitFn>::call,
    &FallbackStub<VornLibUninitFn>::call,
};

}  // namespace

void* HostFallbackFuncVTBL(int kind) {
  switch (kind) {
    case func_table_image: return &g_image_table;
    case func_table_event: return &g_event_table;
    case func_table_library: return &g_library_table;
    default: return nullptr;
  }
}

}  // namespace vorn
