// The older render-context plug-in VornRenderContext as its hosts see it: the same
// names in a smaller interface (no vertex buffers, descriptors, targets or streams),
// but texture units and rendering into textures.
#pragma once

#include "render_records.h"

namespace render_v1 {

class Texture {
 public:
  virtual int Upload(int width, int height, int pixel_format, void* const* planes, const int* pitches) = 0;
  virtual int GetPlaneCount() = 0;
  virtual int Release() = 0;

 protected:
  ~Texture() = default;
};

struct TextureBinding {
  int32_t unit;
  Texture* texture;  // null unbinds the unit
};
static_assert(sizeof(TextureBinding) == 16);
static_assert(offsetof(TextureBinding, texture) == 8);

class RenderContext {
 public:
  virtual int UpdateTexture(Texture* texture, void* const* planes, const int* pitches, int pixel_format, int width,
                            int height) = 0;
  virtual int ReadTexture(Texture* texture, void** destination, const int* pitches, int pixel_format, int width,
                          int height) = 0;
  virtual int MakeCurrent() = 0;
  virtual int DoneCurrent() = 0;
  virtual Texture* CreateTexture(int width, int height, int pixel_format, void* const* planes,
                                 const int* pitches) = 0;
  virtual int Reserved6() = 0;
  virtual Shader* CreateShader() = 0;
  virtual int SwapBuffers() = 0;
  virtual int BindTextures(const TextureBinding* bindings, int count) = 0;
  virtual int SetViewport(int x, int y, int width, int height) = 0;
  virtual int Clear(const float* colour) = 0;
  // Three entries or null (the window again).
  virtual int SetRenderTargets(Texture* const* targets) = 0;
  virtual int Reserved13() = 0;
  virtual int Reserved14() = 0;
  virtual int Reserved15() = 0;
  virtual int Release() = 0;

 protected:
  ~RenderContext() = default;
};

}  // namespace render_v1

// A context on the window (its drawable), current on the calling thread; null when
// none can be made.
VORN_RENDER_EXPORT render_v1::RenderContext* CreateRenderContext(RenderWindow device_context);
VORN_RENDER_EXPORT int DestroyRenderContext(render_v1::RenderContext* context);
