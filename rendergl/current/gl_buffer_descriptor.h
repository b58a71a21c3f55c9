// The pixel-buffer layouts every context registers; they compute only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rendergl/interface/render_context.h"

template <int Planes>
class GLBufferDescriptorTempl : public BufferDescriptor {
 public:
  GLBufferDescriptorTempl(intptr_t pixel_format, const wchar_t* descriptor_name)
      : format(pixel_format), name(descriptor_name) {}
  void* GetUserData() override { return user_data; }
  int GetFormat() override { return static_cast<int>(format); }
  const wchar_t* GetName() override { return name.c_str(); }
  int GetPlaneCount() override { return Planes; }

  intptr_t format;
  std::wstring name;
  intptr_t reserved = 0;
  void* user_data = nullptr;
};

// One plane of `bytes_per_pixel` bytes a pixel; every plane index gives plane 0.
template <int BytesPerPixel>
class GLBufferDescPacked : public GLBufferDescriptorTempl<1> {
 public:
  using GLBufferDescriptorTempl<1>::GLBufferDescriptorTempl;
  int GetPlaneWidth(int width, int) override { return width; }
  int GetPlanePitch(int width, int) override;
  int GetPlaneHeight(int height, int) override { return height; }
};

class GLBufferDesc_Gray8 final : public GLBufferDescPacked<1> {
  using GLBufferDescPacked<1>::GLBufferDescPacked;
};
class GLBufferDesc_RGB final : public GLBufferDescPacked<3> {
  using GLBufferDescPacked<3>::GLBufferDescPacked;
};
class GLBufferDesc_RGBA final : public GLBufferDescPacked<4> {
  using GLBufferDescPacked<4>::GLBufferDescPacked;
};

class GLBufferDesc_yuv422 final : public GLBufferDescriptorTempl<3> {
 public:
  using GLBufferDescriptorTempl<3>::GLBufferDescriptorTempl;
  int GetPlaneWidth(int width, int plane) override;
  int GetPlanePitch(int width, int plane) override { return GetPlaneWidth(width, plane); }
  int GetPlaneHeight(int height, int plane) override { return plane >= 0 && plane < 3 ? height : 0; }
};

// The six descriptors in registration order; the context owns them, each deleted as
// the class it was made as (the interface has no virtual destructor).
using BufferDescriptorPtr = std::unique_ptr<BufferDescriptor, void (*)(BufferDescriptor*)>;
std::vector<BufferDescriptorPtr> make_buffer_descriptors();
