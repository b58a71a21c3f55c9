// The current plug-in's render context and its textures.
#pragma once

#include <vector>

#include "gl_buffer_descriptor.h"
#include "rendergl/core/pixel_transfer.h"
#include "rendergl/core/plugin_gl_context.h"
#include "rendergl/interface/render_context.h"
#include "platform/gl/gl_holders.h"

class GLRenderContext;

// Up to four GL 2D textures, one per plane of an image.
class GLTexture2D final : public Texture {
 public:
  static constexpr int max_planes = 4;

  explicit GLTexture2D(GLRenderContext* context);
  ~GLTexture2D() = default;

  // -1 (the texture unchanged) for records the GL cannot take: no description, a count
  // outside 1..4, negative sizes, unknown layouts or data types, a pitch shorter than a row.
  // -1 also when the GL refuses a plane (its error and a line naming the plane reported).
  int Upload(const TextureDesc* desc, const TexturePlane* planes, int count) override;
  const TextureDesc* GetDesc() override { return &desc; }
  int GetPlaneCount() override { return static_cast<int>(names.count); }
  int Release() override;

  GLRenderContext* owner;
  TextureDesc desc;
  glTex2DArray names;
};

// The upload records of a pixel format: how many, or -1 for a format without a layout.
// Every record is unsigned bytes; record i takes planes[i] and pitches[i] (null arrays
// give no data and pitch 0).
int ToTexturePlanes(TexturePlane* records, int width, int height, int pixel_format, void* const* planes,
                    const int* pitches);

// The sampling every texture made through the context gets: both filters linear.
TextureDesc linear_texture_desc();

class GLRenderContext final : public RenderContext {
 public:
  // Null with a line in the debugger output when no GL context can be made on the window.
  static GLRenderContext* create(RenderWindow window);

  BufferDescriptor** GetBufferDescriptors() override;
  int GetBufferDescriptorCount() override { return static_cast<int>(descriptor_list.size()); }
  RenderTargetWindow* CreateRenderTargetWindow() override;
  RenderTargetTexture* CreateRenderTargetTexture() override;
  Texture* CreateEmptyTexture() override;
  PrimitiveStream* CreatePrimitiveStream() override;
  int Reserved7() override { return 0; }
  int Reserved8() override { return 0; }
  int SetViewport(int x, int y, int width, int height) override;
  int Clear(const float* colour) override;
  int Reserved11() override { return 0; }
  int MakeCurrent() override;
  int DoneCurrent() override;
  int SwapBuffers() override { return gl.swap_buffers(); }
  int Release() override;
  // Null for a format without a layout or a negative size.
  Texture* CreateTexture(int width, int height, int pixel_format, void* const* planes, const int* pitches) override;
  // -1, the texture unchanged, for a format without a layout or a negative size.
  int UpdateTexture(Texture* texture, void* const* planes, const int* pitches, int pixel_format, int width,
                    int height) override;
  // -1 for a texture not made here or without planes, no destination, a negative size.
  int ReadTexture(Texture* texture, void** destination, const int* pitches, int pixel_format, int width,
                  int height) override;
  Shader* CreateShader() override;
  VertexBuffer* CreateVertexBuffer() override;
  int Reserved21() override { return 0; }
  int Reserved22() override { return 0; }
  int Reserved23() override { return 0; }

  PluginGLContext gl;
  std::vector<BufferDescriptorPtr> descriptors;
  std::vector<BufferDescriptor*> descriptor_list;  // what GetBufferDescriptors hands out
  PixelBufferSet upload_buffers;
  PixelBufferSet readback_buffers;

 private:
  GLRenderContext() = default;
  ~GLRenderContext() = default;
};
