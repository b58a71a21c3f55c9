// Vertex buffers bound as generic attributes (the fixed-function kinds at fixed places), and the
// render targets and primitive streams, which hold a handle or a count and draw nothing.
#pragma once

#include <vector>

#include "rendergl/interface/render_context.h"
#include "platform/gl/gl_holders.h"

class GLVertexBuffer final : public VertexBuffer {
 public:
  // Makes the buffer name: a context must be current.
  GLVertexBuffer();
  ~GLVertexBuffer() = default;

  int SetLayout(const VertexAttribute* attributes, int count, int dynamic) override;
  int SetData(const void* data, int size) override;
  void* Map(int access) override;
  int Unmap() override;
  int GetSize() override { return size; }
  int GetVertexCount() override;
  int Bind() override;
  int Unbind() override;
  int Reserved9() override { return 0; }
  int Release() override;

  // Before any layout the data goes to the array-buffer target.
  unsigned bound_target() const;

  gl_buffer buffer;
  int size = 0;
  unsigned target = 0;
  int dynamic = 0;
  std::vector<VertexAttribute> attributes;
};

class GLRenderTargetWindow final : public RenderTargetWindow {
 public:
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }
  int Release() override {
    delete this;
    return 0;
  }
  int SetWindow(RenderWindow w) override {
    window = w;
    return 0;
  }
  RenderWindow window{};
};

class GLRenderTargetTexture final : public RenderTargetTexture {
 public:
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }
  int Release() override {
    delete this;
    return 0;
  }
  int Reserved4() override { return 0; }
};

class GLPrimitiveStream final : public PrimitiveStream {
 public:
  int Reserved1() override { return 0; }
  int Reserved2() override { return 0; }
  int GetCount() override { return count; }
  int Reserved4() override { return 0; }
  int Reserved5() override { return 0; }
  int Reserved6() override { return 0; }
  int Reserved7() override { return 0; }
  int Reserved8() override { return 0; }
  int Release() override {
    delete this;
    return 0;
  }
  int count = 0;
};
