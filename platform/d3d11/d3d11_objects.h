// The layer's objects behind the interfaces: one GL context shared by every object
// of a device (each object keeps it alive), textures, buffers, views, shaders, states.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hlsl_compiler.h"
#include "platform/d3d11/d3d11.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_holders.h"
#include "platform/gl/shader.h"

namespace d3d11_gl {

// A held reference: AddRef on taking, Release on dropping.
template <class T>
class com_ref {
 public:
  com_ref() = default;
  explicit com_ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  com_ref(const com_ref& o) : com_ref(o.p_) {}
  com_ref& operator=(const com_ref& o) {
    com_ref copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~com_ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class vertex_shader;
class pixel_shader;

// A linked program of one vertex and pixel shader pair, with what a draw binds by.
struct gl_program {
  shader program;
  struct attribute {
    std::string semantic;
    int location;
  };
  struct uniform_block {
    shader_stage stage;
    unsigned slot;
    unsigned vec4s;
    int location;
    unsigned type;  // GL_FLOAT_VEC4, GL_INT_VEC4 or GL_UNSIGNED_INT_VEC4: a flattened block has one base type
  };
  struct sampler_unit {
    unsigned texture;
    unsigned sampler;
    unsigned unit;
  };
  std::vector<attribute> attributes;
  std::vector<uniform_block> blocks;
  std::vector<sampler_unit> samplers;
  bool ok = false;
  std::string log;  // why the driver refused it, when not ok
};

// The GL context of a device and what every draw shares.
class gl_core {
 public:
  gl_core() = default;
  ~gl_core();
  gl_core(const gl_core&) = delete;
  gl_core& operator=(const gl_core&) = delete;

  // Makes the context current on the swap chain's window; false when it cannot.
  bool make_current();
  // Drops and retakes the context so that a new window size is seen.
  void rebind();
  // The pair's program, linked at its first use and kept, refused or not; null when the driver
  // refuses it (its log then in the program's `log`, which `refused` points to when given).
  gl_program* program_for(const vertex_shader& vs, const pixel_shader& ps, const gl_program** refused = nullptr);
  // Draws `texture` over the whole drawable, upside down (Present); false when the program fails.
  bool draw_flipped(unsigned texture, unsigned width, unsigned height);

  ogl_shared_context context;
  glVtxObj vertex_array;

 private:
  std::unique_ptr<gl_program> link_program(const vertex_shader& vs, const pixel_shader& ps);

  std::map<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<gl_program>> programs_;
  std::unique_ptr<shader> present_program_;
};
using core_ptr = std::shared_ptr<gl_core>;

struct texture_format {
  unsigned internal_format, format, type, texel_size;
};
// The GL formats of a texture format; false for formats the layer does not serve.
bool gl_texture_format(DXGI_FORMAT format, texture_format& out);

class texture_2d final : public ID3D11Texture2D {
 public:
  texture_2d(core_ptr core, const D3D11_TEXTURE2D_DESC& desc, const texture_format& gl);
  ~texture_2d() override;
  void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }

  // Uploads rows of `pitch` bytes into the box (x, y, w, h); storage is made at the first upload.
  bool upload(const void* data, std::size_t pitch, unsigned x, unsigned y, unsigned w, unsigned h);
  // Storage without content (render targets).
  void make_storage();
  unsigned framebuffer();  // made at first use

  core_ptr core;
  D3D11_TEXTURE2D_DESC desc_;
  texture_format gl;
  unsigned texture = 0;
  bool has_storage = false;
  gl_framebuffer fbo;
  std::vector<unsigned char> mapped;  // write-discard memory between Map and Unmap
};

class buffer final : public ID3D11Buffer {
 public:
  buffer(core_ptr core, const D3D11_BUFFER_DESC& desc);
  ~buffer() override;
  void GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }
  // Mirrors the host bytes into the GL buffer (vertex buffers only).
  void sync();

  core_ptr core;
  D3D11_BUFFER_DESC desc_;
  std::vector<unsigned char> bytes;  // constant buffers are read from here at draw time
  gl_buffer gl;
};

class render_target_view final : public ID3D11RenderTargetView {
 public:
  explicit render_target_view(texture_2d* t) : target(t) {}
  com_ref<texture_2d> target;
};

class shader_resource_view final : public ID3D11ShaderResourceView {
 public:
  explicit shader_resource_view(texture_2d* t) : source(t) {}
  com_ref<texture_2d> source;
};

std::uint64_t next_object_serial();

class vertex_shader final : public ID3D11VertexShader {
 public:
  explicit vertex_shader(stage_interface c) : code(std::move(c)) {}
  stage_interface code;
  const std::uint64_t serial = next_object_serial();
};

class pixel_shader final : public ID3D11PixelShader {
 public:
  explicit pixel_shader(stage_interface c) : code(std::move(c)) {}
  stage_interface code;
  const std::uint64_t serial = next_object_serial();
};

class input_layout final : public ID3D11InputLayout {
 public:
  struct element {
    std::string semantic;
    unsigned components;
    unsigned slot;
    unsigned offset;
  };
  std::vector<element> elements;
};

class sampler_state final : public ID3D11SamplerState {
 public:
  sampler_state(core_ptr core, const D3D11_SAMPLER_DESC& desc);
  ~sampler_state() override;
  core_ptr core;
  unsigned sampler = 0;
};

class rasterizer_state final : public ID3D11RasterizerState {
 public:
  explicit rasterizer_state(const D3D11_RASTERIZER_DESC& d) : desc(d) {}
  D3D11_RASTERIZER_DESC desc;
};

}  // namespace d3d11_gl
