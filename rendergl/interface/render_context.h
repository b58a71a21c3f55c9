// The render-context plug-in VornRenderGL as its hosts see it: abstract interfaces
// whose operations sit in their tables in declaration order, and two exports.
// Objects are destroyed through Release, never through delete.
#pragma once

#include "render_records.h"

class Texture {
 public:
  virtual int Upload(const TextureDesc* desc, const TexturePlane* planes, int count) = 0;
  virtual const TextureDesc* GetDesc() = 0;
  virtual int GetPlaneCount() = 0;
  virtual int Release() = 0;

 protected:
  ~Texture() = default;
};

class VertexBuffer {
 public:
  virtual int SetLayout(const VertexAttribute* attributes, int count, int dynamic) = 0;
  virtual int SetData(const void* data, int size) = 0;
  // 0 read, 1 write, 2 discard the contents and read-write.
  virtual void* Map(int access) = 0;
  virtual int Unmap() = 0;
  virtual int GetSize() = 0;
  virtual int GetVertexCount() = 0;
  virtual int Bind() = 0;
  virtual int Unbind() = 0;
  virtual int Reserved9() = 0;
  virtual int Release() = 0;

 protected:
  ~VertexBuffer() = default;
};

class RenderTarget {
 public:
  virtual int Reserved1() = 0;
  virtual int Reserved2() = 0;
  virtual int Release() = 0;

 protected:
  ~RenderTarget() = default;
};

class RenderTargetWindow : public RenderTarget {
 public:
  virtual int SetWindow(RenderWindow window) = 0;

 protected:
  ~RenderTargetWindow() = default;
};

class RenderTargetTexture : public RenderTarget {
 public:
  virtual int Reserved4() = 0;

 protected:
  ~RenderTargetTexture() = default;
};

class PrimitiveStream {
 public:
  virtual int Reserved1() = 0;
  virtual int Reserved2() = 0;
  virtual int GetCount() = 0;
  virtual int Reserved4() = 0;
  virtual int Reserved5() = 0;
  virtual int Reserved6() = 0;
  virtual int Reserved7() = 0;
  virtual int Reserved8() = 0;
  virtual int Release() = 0;

 protected:
  ~PrimitiveStream() = default;
};

// How a pixel buffer of one format is laid out.
class BufferDescriptor {
 public:
  virtual void* GetUserData() = 0;
  virtual int GetFormat() = 0;
  virtual const wchar_t* GetName() = 0;
  virtual int GetPlaneCount() = 0;
  virtual int GetPlaneWidth(int width, int plane) = 0;
  virtual int GetPlanePitch(int width, int plane) = 0;
  virtual int GetPlaneHeight(int height, int plane) = 0;

 protected:
  ~BufferDescriptor() = default;
};

class RenderContext {
 public:
  virtual BufferDescriptor** GetBufferDescriptors() = 0;
  virtual int GetBufferDescriptorCount() = 0;
  virtual RenderTargetWindow* CreateRenderTargetWindow() = 0;
  virtual RenderTargetTexture* CreateRenderTargetTexture() = 0;
  virtual Texture* CreateEmptyTexture() = 0;
  virtual PrimitiveStream* CreatePrimitiveStream() = 0;
  virtual int Reserved7() = 0;
  virtual int Reserved8() = 0;
  virtual int SetViewport(int x, int y, int width, int height) = 0;
  virtual int Clear(const float* colour) = 0;
  virtual int Reserved11() = 0;
  virtual int MakeCurrent() = 0;
  virtual int DoneCurrent() = 0;
  virtual int SwapBuffers() = 0;
  virtual int Release() = 0;
  virtual Texture* CreateTexture(int width, int height, int pixel_format, void* const* planes,
                                 const int* pitches) = 0;
  virtual int UpdateTexture(Texture* texture, void* const* planes, const int* pitches, int pixel_format, int width,
                            int height) = 0;
  virtual int ReadTexture(Texture* texture, void** destination, const int* pitches, int pixel_format, int width,
                          int height) = 0;
  virtual Shader* CreateShader() = 0;
  virtual VertexBuffer* CreateVertexBuffer() = 0;
  virtual int Reserved21() = 0;
  virtual int Reserved22() = 0;
  virtual int Reserved23() = 0;

 protected:
  ~RenderContext() = default;
};

// A context on the window, current on the calling thread; null when none can be made.
VORN_RENDER_EXPORT RenderContext* CreateRenderContext(RenderWindow window);
// The same as the context's Release; null is accepted. 0.
VORN_RENDER_EXPORT int DestroyRenderContext(RenderContext* context);
