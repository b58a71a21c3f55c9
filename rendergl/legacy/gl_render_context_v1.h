// The older plug-in's render context: textures from pixel formats, texture units and
// rendering into textures through one framebuffer.
#pragma once

#include <vector>

#include "rendergl/core/pixel_transfer.h"
#include "rendergl/core/plugin_gl_context.h"
#include "rendergl/interface/render_context_v1.h"
#include "platform/gl/gl_holders.h"

namespace render_v1 {

class GLRenderContext;

// One GL texture, or three for the planar codes 4 to 7; linear filters, clamped.
class GLTexture2D final : public Texture {
 public:
  explicit GLTexture2D(GLRenderContext* context) : owner(context) {}
  ~GLTexture2D() = default;

  // -1 (nothing changed) for a format without a layout, a negative size, or a format
  // of another plane count than the texture was made with.
  int Upload(int width, int height, int pixel_format, void* const* planes, const int* pitches) override;
  int GetPlaneCount() override { return static_cast<int>(names.count); }
  int Release() override;

  GLRenderContext* owner;
  glTex2DArray names;
};

// GL textures a format is drawn from: 3 for the codes 4 to 7, 1 for the others of 1 to
// 15 but 10 and 11, 0 for a format without a layout.
int texture_count_of(int pixel_format);

class GLRenderContext final : public RenderContext {
 public:
  // Null with a line in the debugger output when no GL context can be made.
  static GLRenderContext* create(RenderWindow device_context);

  int UpdateTexture(Texture* texture, void* const* planes, const int* pitches, int pixel_format, int width,
                    int height) override;
  int ReadTexture(Texture* texture, void** destination, const int* pitches, int pixel_format, int width,
                  int height) override;
  int MakeCurrent() override { return gl.make_current(); }
  int DoneCurrent() override { return gl.done_current(); }
  Texture* CreateTexture(int width, int height, int pixel_format, void* const* planes, const int* pitches) override;
  int Reserved6() override { return 0; }
  Shader* CreateShader() override;
  int SwapBuffers() override { return gl.swap_buffers(); }
  int BindTextures(const TextureBinding* bindings, int count) override;
  int SetViewport(int x, int y, int width, int height) override;
  int Clear(const float* colour) override;
  int SetRenderTargets(Texture* const* targets) override;
  int Reserved13() override { return 0; }
  int Reserved14() override { return 0; }
  int Reserved15() override { return 0; }
  int Release() override;

  PluginGLContext gl;
  PixelBufferSet upload_buffers;
  PixelBufferSet readback_buffers;
  gl_framebuffer framebuffer;  // 0 until the first render target
  std::vector<int> bound_units;

 private:
  GLRenderContext() = default;
  ~GLRenderContext() = default;
};

}  // namespace render_v1
