#include "colorspace/proxy/host_image_tables.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/host_block.h"
#include "common/pixel_format.h"

namespace vorn {
namespace {

// The fallback allocates every code with planes but yuva, yuv, the intermediate codes
// 16 to 21 and the 10-bit gray codes, for which it has never given a layout.
bool fallback_allocates(uint32_t code) {
  if (!pixel_format_desc(code)) return false;
  if (code >= pixel_format_packed128a && code <= pixel_format_packed64b) return false;
  return code != pixel_format_yuva && code != pixel_format_yuv && code != pixel_format_gray8_10 &&
         code != pixel_format_gray8_10LE;
}

}  // namespace

bool host_image_layout(uint32_t pixel_format, uint32_t width, uint32_t height, HostImageLayout* out) {
  if (!fallback_allocates(pixel_format)) return false;
  HostBlockLayout block;
  if (!host_block_layout(pixel_format, width, height, SemiplanarBlock::two_planes, &block)) return false;
  if (block.size > static_cast<uint64_t>(PTRDIFF_MAX)) return false;
  HostImageLayout layout{};
  layout.plane_count = static_cast<uint32_t>(block.count);
  for (int i = 0; i < block.count; ++i) {
    if (block.plane[i].pitch > UINT32_MAX) return false;
    layout.offset[i] = block.plane[i].offset;
    layout.line_size[i] = static_cast<uint32_t>(block.plane[i].pitch);
    layout.rows[i] = static_cast<uint32_t>(block.plane[i].rows);
  }
  layout.block_bytes = block.size;
  *out = layout;
  return true;
}

}  // namespace vorn

namespace vorn {

bool host_image_owns_planes(uint32_t memory_kind) {
  return memory_kind == memory_kind_device || memory_kind == memory_kind_host || memory_kind == memory_kind_pinned;
}

}  // namespace vorn

extern "C" int HostImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height) {
  if (img == nullptr) return -1;
  std::memset(img, 0, sizeof *img);
  img->pixel_format = static_cast<uint32_t>(pixel_format);
  img->width = img->width_max = static_cast<uint32_t>(width);
  img->height = img->height_max = static_cast<uint32_t>(height);
  img->memory_kind = static_cast<uint32_t>(memory_kind);

  // Only the kinds Free releases get memory; any other kind keeps null planes.
  if (!vorn::host_image_owns_planes(img->memory_kind)) return 0;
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
  // A record of kind 0 (a media-source frame, say) points into memory someone else owns.
  const bool owned = vorn::host_image_owns_planes(img->memory_kind);
  if (owned) std::free(img->data[0]);
  std::memset(img, 0, sizeof *img);
  return owned ? 0 : -1;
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

// Copy and flip move nothing, as the other stubs; but a kind no library knows is refused, as
// every back end refuses it, rather than answered as work done.
int FallbackImagePair(const vornImage* dst, const vornImage* src) {
  if (dst == nullptr || src == nullptr) return -1;
  return is_known_memory_kind(dst->memory_kind) && is_known_memory_kind(src->memory_kind) ? 0 : -1;
}

int FallbackCopy(vornImage* dst, const vornImage* src, VornEvent*) { return FallbackImagePair(dst, src); }
int FallbackFlip(vornImage* dst, vornImage* src, VornEvent*) { return FallbackImagePair(dst, src); }

ImageFuncTable g_image_table = {
    HostImage_Malloc,
    HostImage_Free,
    &FallbackStub<VornImageGetSizeFn>::call,
    FallbackCopy,
    nullptr,
    nullptr,
    FallbackFlip,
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
