#include "gl_buffer_descriptor.h"

#include <algorithm>
#include <climits>

#include "common/pixel_format.h"

namespace {
// Pitches of huge widths stop at INT_MAX rather than wrapping to small or negative values.
int saturate(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }
}  // namespace

template <int BytesPerPixel>
int GLBufferDescPacked<BytesPerPixel>::GetPlanePitch(int width, int) {
  return saturate(int64_t{BytesPerPixel} * width);
}

namespace {
// The hosts' policy for yuv422 chroma: half the width, truncating toward zero (641 gives
// 320), not the shared geometry's rounding up. Hosts size the buffers they hand us by
// these published figures, so they stay as they are.
constexpr int descriptor_chroma_width(int width) { return width / 2; }
static_assert(descriptor_chroma_width(641) == 320 && descriptor_chroma_width(-3) == -1);
}  // namespace

int GLBufferDesc_yuv422::GetPlaneWidth(int width, int plane) {
  if (plane == 0) return width;
  if (plane == 1 || plane == 2) return descriptor_chroma_width(width);
  return 0;
}

namespace {
template <class T>
BufferDescriptorPtr make(int pixel_format, const wchar_t* name) {
  return BufferDescriptorPtr(new T(pixel_format, name), [](BufferDescriptor* d) { delete static_cast<T*>(d); });
}
}  // namespace

std::vector<BufferDescriptorPtr> make_buffer_descriptors() {
  std::vector<BufferDescriptorPtr> list;
  list.push_back(make<GLBufferDesc_RGBA>(pixel_format_rgba32, L"cxx.rgba"));
  list.push_back(make<GLBufferDesc_RGBA>(pixel_format_bgra32, L"cxx.bgra"));
  list.push_back(make<GLBufferDesc_RGB>(pixel_format_rgb24, L"cxx.rgb"));
  list.push_back(make<GLBufferDesc_RGB>(pixel_format_bgr24, L"cxx.bgr"));
  list.push_back(make<GLBufferDesc_Gray8>(pixel_format_gray8, L"cxx.gray8"));
  list.push_back(make<GLBufferDesc_yuv422>(pixel_format_yuv422, L"cxx.yuv422"));
  return list;
}
