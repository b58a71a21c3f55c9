/*
 * Implements Direct3D 11 style objects (reference-counted objects, textures, buffers, samplers and
 * linked shader programs) on top of OpenGL. gl_core owns the GL context, caches one linked program
 * per vertex and pixel shader pair, and presents a texture by drawing it as a full-window quad.
 * Each resource holds a core pointer and makes that context current before deleting its GL names;
 * if that fails, the names are left undeleted. Textures allocate GL storage lazily, on first
 * upload or when a framebuffer is requested. Buffers keep a CPU copy of their bytes, and a GL
 * array buffer exists only for vertex buffers, refreshed by sync.
 */
#include "d3d11_objects.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>

#include "platform/debug_output.h"
#include "platform/gl/gl_error.h"

ULONG IUnknown::AddRef() { return ++refs_; }

// Returns the count after decrementing; at zero the object has already been deleted, so the caller
// must not touch it again.
ULONG IUnknown::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

namespace d3d11_gl {

// Serials start at 1 and are unique across threads; they key the program cache, so a shader pair
// is identified by creation order rather than by address.
std::uint64_t next_object_serial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

// Programs and the vertex array are freed only while the context can be made current; the context
// itself is released regardless, and only after them.
gl_core::~gl_core() {
  if (make_current()) {
    programs_.clear();
    present_program_.reset();
    vertex_array.release();
  }
  context.release();
}

bool gl_core::make_current() { return context.context != nullptr && context.bind() == 0; }

// Clears whatever context is current on the display, then binds this one again.
void gl_core::rebind() {
  if (!context.context) return;
  context.api->make_current(context.dc.display, 0, nullptr);
  context.bind();
}

// operator[] inserts an empty slot on first use. Failed links are cached as well, so a bad pair is
// not relinked on every draw, and refused still receives the failed program so the caller can read
// its log.
gl_program* gl_core::program_for(const vertex_shader& vs, const pixel_shader& ps, const gl_program** refused) {
  auto& slot = programs_[{vs.serial, ps.serial}];
  if (!slot) slot = link_program(vs, ps);
  if (refused) *refused = slot.get();
  return slot->ok ? slot.get() : nullptr;
}

std::unique_ptr<gl_program> gl_core::link_program(const vertex_shader& vs, const pixel_shader& ps) {
  auto made = std::make_unique<gl_program>();
  gl_program& p = *made;
  const auto& v = vs.code.glsl;
  const auto& f = ps.code.glsl;
  std::string log;
  // The vertex stage compiles first; the first stage that fails stores the driver log and returns
  // the program with ok still false.
  for (const auto& [type, text, stage] : {std::tuple{GL_VERTEX_SHADER, &v, "vertex"}, std::tuple{GL_FRAGMENT_SHADER, &f, "pixel"}}) {
    if (p.program.compile_stage(type, text->data(), static_cast<unsigned>(text->size()), log) != 0) {
      p.log = std::string("the GL driver does not compile the ") + stage + " shader" + (log.empty() ? "" : ":\n" + log);
      return made;
    }
  }
  // Fragment outputs named out_SV_TARGET0 to out_SV_TARGET7 go to draw buffers 0 to 7; these
  // bindings only take effect at the link that follows.
  for (unsigned i = 0; i < 8; ++i) {
    glBindFragDataLocation(p.program.id(), i, ("out_SV_TARGET" + std::to_string(i)).c_str());
  }
  if (p.program.link() != 0) {
    log = p.program.link_log();
    p.log = "the GL driver does not link the vertex and pixel shaders" + (log.empty() ? std::string() : ":\n" + log);
    return made;
  }
  const GLuint id = p.program.id();
  for (const auto& in : vs.code.inputs) {
    // An input the linker dropped gets location -1.
    p.attributes.push_back({in.semantic, glGetAttribLocation(id, in.name.c_str())});
  }
  // A cbuffer the shader never reads may be dropped by the linker: location -1, skipped at draw.
  for (const auto* code : {&vs.code, &ps.code}) {
    for (const auto& c : code->cbuffers) {
      const GLint location = glGetUniformLocation(id, c.name.c_str());
      // GL_FLOAT_VEC4 stays the type when the block is absent or its first element cannot be
      // looked up; the array's element "name[0]" is queried because that is how GL reports array
      // uniforms.
      GLint type = GL_FLOAT_VEC4;
      if (location >= 0) {
        const std::string element = c.name + "[0]";
        const GLchar* names[] = {element.c_str()};
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(id, 1, names, &index);
        if (index != GL_INVALID_INDEX) glGetActiveUniformsiv(id, 1, &index, GL_UNIFORM_TYPE, &type);
      }
      p.blocks.push_back({code->stage, c.slot, c.vec4s, location, static_cast<unsigned>(type)});
    }
  }
  // glUniform1i writes to the program in use, so the program is bound while sampler units are
  // assigned.
  glUseProgram(id);
  unsigned unit = 0;
  for (const auto& s : ps.code.samplers) {
    const GLint location = glGetUniformLocation(id, s.name.c_str());
    if (location < 0) continue;
    glUniform1i(location, static_cast<GLint>(unit));
    // Units count only samplers still present: if the first sampler was dropped and the second
    // kept, the second gets unit 0.
    p.samplers.push_back({s.texture, s.sampler, unit++});
  }
  glUseProgram(0);
  VORN_GL_CHECK();
  // ok is set only after every step has passed, so a partial program is never handed out.
  p.ok = true;
  return made;
}

bool gl_core::draw_flipped(unsigned texture, unsigned width, unsigned height) {
  // A blit cannot write into a multisampled window, so the back buffer is drawn as a quad.
  if (!present_program_) {
    // No vertex buffer is needed: gl_VertexID 0 to 3 gives corners (0,0), (1,0), (0,1), (1,1),
    // drawn as a strip of two triangles. uv.y is inverted, so vertex 0 at the bottom-left of the
    // window samples v = 1, flipping the image vertically.
    static constexpr char vs[] =
        "#version 150\n"
        "out vec2 uv;\n"
        "void main() {\n"
        "  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
        "  uv = vec2(corner.x, 1.0 - corner.y);\n"
        "  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);\n"
        "}\n";
    static constexpr char fs[] =
        "#version 150\n"
        "uniform sampler2D image;\n"
        "in vec2 uv;\n"
        "out vec4 colour;\n"
        "void main() { colour = texture(image, uv); }\n";
    // Built once; on failure nothing is stored and the next call tries again.
    auto p = std::make_unique<shader>();
    if (p->set_shader(GL_VERTEX_SHADER, vs, sizeof vs - 1) != 0 ||
        p->set_shader(GL_FRAGMENT_SHADER, fs, sizeof fs - 1) != 0 || p->link() != 0) {
      return false;
    }
    present_program_ = std::move(p);
  }
  // A core profile draw needs a bound vertex array even with no attributes.
  if (vertex_array.id == 0) glGenVertexArrays(1, &vertex_array.id);
  // Scissor, culling, fill mode and colour mask left by earlier draws are reset so they cannot
  // clip or hide the quad.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  present_program_->bind();
  present_program_->set_uniform1i("image", 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Unbinding any sampler object from unit 0 lets the texture's own parameters, set below, apply;
  // those parameters stay on the texture afterwards.
  glBindSampler(0, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Edges stretch without bleeding in the opposite edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindVertexArray(vertex_array.id);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  VORN_GL_CHECK();
  return true;
}

// texel_size is in bytes. Any unlisted format returns false and leaves out unchanged.
bool gl_texture_format(DXGI_FORMAT format, texture_format& out) {
  switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM: out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}; return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM: out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
    case DXGI_FORMAT_R8_UNORM: out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1}; return true;
    default: return false;
  }
}

texture_2d::texture_2d(core_ptr c, const D3D11_TEXTURE2D_DESC& desc, const texture_format& g)
    : core(std::move(c)), desc_(desc), gl(g) {
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // One level: without this a linear-mip sampler finds the texture incomplete and samples black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  VORN_GL_CHECK();
}

// As with the core, the texture and framebuffer are deleted only if the context can be made
// current.
texture_2d::~texture_2d() {
  if (core->make_current()) {
    fbo.release();
    glDeleteTextures(1, &texture);
  }
}

// Allocates level 0 with no data; later calls do nothing.
void texture_2d::make_storage() {
  if (has_storage) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gl.internal_format), static_cast<GLsizei>(desc_.Width),
               static_cast<GLsizei>(desc_.Height), 0, gl.format, gl.type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  has_storage = true;
}

bool texture_2d::upload(const void* data, std::size_t pitch, unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!core->make_current() || w == 0 || h == 0) return false;
  // Example: w = 3 RGBA texels gives row = 12 bytes; pitch 16 gives a row length of 4 texels,
  // while pitch 14 (14 % 4 = 2) forces repacking into 12-byte rows with row length 3.
  const std::size_t row = static_cast<std::size_t>(w) * gl.texel_size;
  if (pitch < row) return false;
  // A pitch that is not a whole number of texels cannot be a row length: repack the rows.
  std::vector<unsigned char> packed;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  GLint row_length = static_cast<GLint>(pitch / gl.texel_size);
  if (pitch % gl.texel_size != 0) {
    packed.resize(row * h);
    for (unsigned r = 0; r < h; ++r) std::memcpy(packed.data() + r * row, src + r * pitch, row);
    src = packed.data();
    row_length = static_cast<GLint>(w);
  }
  // Alignment 1 accepts rows of any byte length; both unpack settings are restored to the GL
  // defaults after the upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
  glBindTexture(GL_TEXTURE_2D, texture);
  // A first upload covering the whole texture allocates and fills it in one call; any other first
  // upload allocates empty storage and then writes the region.
  if (!has_storage && x == 0 && y == 0 && w == desc_.Width && h == desc_.Height) {
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gl.internal_format), static_cast<GLsizei>(w),
                 static_cast<GLsizei>(h), 0, gl.format, gl.type, src);
    has_storage = true;
  } else {
    if (!has_storage) {
      // make_storage binds and then unbinds the texture, so it is bound again afterwards.
      glBindTexture(GL_TEXTURE_2D, 0);
      make_storage();
      glBindTexture(GL_TEXTURE_2D, texture);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
                    static_cast<GLsizei>(h), gl.format, gl.type, src);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  VORN_GL_CHECK();
  return true;
}

unsigned texture_2d::framebuffer() {
  // The framebuffer is created once, with storage allocated first so the attachment has an image.
  if (fbo.id == 0) {
    make_storage();
    glGenFramebuffers(1, &fbo.id);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo.id);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    VORN_GL_CHECK();
  }
  return fbo.id;
}

buffer::buffer(core_ptr c, const D3D11_BUFFER_DESC& desc) : core(std::move(c)), desc_(desc), bytes(desc.ByteWidth) {
  // Only vertex buffers get a GL name; other buffers live only in bytes.
  if (desc_.BindFlags & D3D11_BIND_VERTEX_BUFFER) glGenBuffers(1, &gl.id);
}

buffer::~buffer() {
  if (core->make_current()) gl.release();
}

// Each call re-specifies the whole buffer from bytes; it does nothing for buffers without a GL
// name or when the context cannot be made current.
void buffer::sync() {
  if (gl.id == 0 || !core->make_current()) return;
  glBindBuffer(GL_ARRAY_BUFFER, gl.id);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  VORN_GL_CHECK();
}

namespace {
GLint address_mode(D3D11_TEXTURE_ADDRESS_MODE mode) {
  switch (mode) {
    case D3D11_TEXTURE_ADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3D11_TEXTURE_ADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    // D3D11_TEXTURE_ADDRESS_WRAP and any other mode map to GL_REPEAT.
    default: return GL_REPEAT;
  }
}
}  // namespace

sampler_state::sampler_state(core_ptr c, const D3D11_SAMPLER_DESC& d) : core(std::move(c)) {
  glGenSamplers(1, &sampler);
  // The filter's bits: minification 0x10, magnification 0x4, mip 0x1 linear.
  const bool min_linear = d.Filter & 0x10, mag_linear = d.Filter & 0x4, mip_linear = d.Filter & 0x1;
  // Example: Filter 0x15 sets all three bits, giving GL_LINEAR_MIPMAP_LINEAR and GL_LINEAR. The
  // mipmapped minification filter is always chosen; textures limit themselves to one level, so
  // such samplers still find them complete.
  const GLint min = min_linear ? (mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                               : (mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag_linear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address_mode(d.AddressU));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address_mode(d.AddressV));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, address_mode(d.AddressW));
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, d.MinLOD);
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, d.MaxLOD);
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
  VORN_GL_CHECK();
}

sampler_state::~sampler_state() {
  if (core->make_current()) glDeleteSamplers(1, &sampler);
}

}  // namespace d3d11_gl
