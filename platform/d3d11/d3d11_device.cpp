/*
 * Implements the Direct3D 11 device, immediate context and swap chain on one GL context in a
 * shared gl_core, which every object made here holds through core_ptr. The context only records
 * bindings. Draw turns them into GL state in one pass: it gets the linked program for the vertex
 * and pixel shader pair, feeds attributes by semantic, uploads constant buffers as vec4 uniform
 * arrays, binds textures and samplers, draws, then unbinds. Each creation call checks the
 * description, makes the GL context current where GL objects are needed, and hands the object out
 * with its single reference. Present draws the back buffer flipped into the X window and swaps;
 * the d3d11_testing hooks read textures and captured frames back.
 */
#include <GL/glew.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include "d3d11_objects.h"
#include "platform/debug_output.h"
#include "platform/gl/gl_error.h"

namespace d3d11_gl {
namespace {

// Bit 1 << driver type, set by refuse_driver_types; e.g. 2 (1 << D3D_DRIVER_TYPE_HARDWARE) refuses
// hardware devices only.
std::atomic<UINT> refused_driver_types{0};
// Read by every Present; when set, the frame is read back before the swap.
std::atomic<bool> capture_presents_on{false};

// Unchecked downcast from an interface to this layer's class: the pointer must come from this
// layer's own creation calls.
template <class T, class Base>
T* as(Base* p) {
  return static_cast<T*>(p);
}

// Slots in each binding array; indices of 16 or more are dropped by the setters without an error.
constexpr unsigned slot_count = 16;

// The setters only record what is bound, held through com_ref; nothing reaches GL until Draw or
// ClearRenderTargetView.
class device_context final : public ID3D11DeviceContext {
 public:
  explicit device_context(core_ptr c) : core(std::move(c)) {}

  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView*) override {
    // Only the first render target is kept and the depth-stencil view is ignored; a zero count or
    // a null array unbinds.
    target = com_ref<render_target_view>(count > 0 && views ? as<render_target_view>(views[0]) : nullptr);
  }
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override {
    // Only the first viewport is used; a zero count keeps the previous one.
    if (count > 0 && viewports) viewport = viewports[0];
  }
  void RSSetState(ID3D11RasterizerState* state) override {
    rasterizer = com_ref<rasterizer_state>(as<rasterizer_state>(state));
  }
  void IASetInputLayout(ID3D11InputLayout* layout) override {
    this->layout = com_ref<input_layout>(as<input_layout>(layout));
  }
  void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets) override {
    // buffers, strides and offsets are each read at index i, so all three must hold count entries.
    for (UINT i = 0; i < count && start + i < slot_count; ++i) {
      vertex_buffers[start + i] = {com_ref<buffer>(as<buffer>(buffers[i])), strides[i], offsets[i]};
    }
  }
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY t) override { topology = t; }
  void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassLinkage* const*, UINT) override {
    vs = com_ref<vertex_shader>(as<vertex_shader>(shader));
  }
  void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassLinkage* const*, UINT) override {
    ps = com_ref<pixel_shader>(as<pixel_shader>(shader));
  }
  void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    set_slots(vs_cbuffers, start, count, buffers);
  }
  void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    set_slots(ps_cbuffers, start, count, buffers);
  }
  void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override {
    set_slots(ps_views, start, count, views);
  }
  void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override {
    set_slots(ps_samplers, start, count, samplers);
  }

  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT,
              D3D11_MAPPED_SUBRESOURCE* mapped) override {
    // Only whole-resource discard maps are served, and only for DYNAMIC usage.
    if (!resource || !mapped || subresource != 0 || type != D3D11_MAP_WRITE_DISCARD) return E_INVALIDARG;
    if (auto* b = dynamic_cast<buffer*>(resource)) {
      if (b->desc_.Usage != D3D11_USAGE_DYNAMIC) return E_INVALIDARG;
      *mapped = {b->bytes.data(), b->desc_.ByteWidth, b->desc_.ByteWidth};
      return S_OK;
    }
    auto* t = dynamic_cast<texture_2d*>(resource);
    if (!t || t->desc_.Usage != D3D11_USAGE_DYNAMIC) return E_INVALIDARG;
    // Rows are tightly packed: e.g. width 256 at 4 bytes a texel gives pitch 1024, and 256 rows
    // need a 262144-byte zeroed block. As a discard, the old texels are not copied in.
    const UINT pitch = t->desc_.Width * t->gl.texel_size;
    t->mapped.assign(static_cast<std::size_t>(pitch) * t->desc_.Height, 0);
    *mapped = {t->mapped.data(), pitch, pitch * t->desc_.Height};
    return S_OK;
  }
  void Unmap(ID3D11Resource* resource, UINT) override {
    if (auto* b = dynamic_cast<buffer*>(resource)) {
      // Pushes the bytes written since Map to GL.
      b->sync();
    } else if (auto* t = dynamic_cast<texture_2d*>(resource); t && !t->mapped.empty()) {
      // Uploads the whole staging block; an Unmap without a Map before it finds mapped empty and
      // does nothing.
      t->upload(t->mapped.data(), t->desc_.Width * t->gl.texel_size, 0, 0, t->desc_.Width, t->desc_.Height);
      // Swapping with an empty vector frees the staging memory, which clear() would keep.
      std::vector<unsigned char>().swap(t->mapped);
    }
  }
  void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                         UINT row_pitch, UINT) override {
    if (!resource || !data || subresource != 0) return;
    if (auto* b = dynamic_cast<buffer*>(resource)) {
      const UINT left = box ? box->left : 0;
      // The box is in bytes and right is clamped to the width; e.g. ByteWidth 64 with left 16 and
      // right 100 copies 48 bytes from data to offset 16.
      const UINT right = box ? std::min<UINT>(box->right, b->desc_.ByteWidth) : b->desc_.ByteWidth;
      // An empty range is ignored, as is a DYNAMIC buffer, which only Map writes.
      if (left >= right || b->desc_.Usage == D3D11_USAGE_DYNAMIC) return;
      std::memcpy(b->bytes.data() + left, data, right - left);
      b->sync();
    } else if (auto* t = dynamic_cast<texture_2d*>(resource); t && t->desc_.Usage == D3D11_USAGE_DEFAULT) {
      // Textures take DEFAULT usage only and ignore front and back; a box reaching past the
      // texture, or of zero width or height, does nothing.
      const D3D11_BOX whole{0, 0, 0, t->desc_.Width, t->desc_.Height, 1};
      const D3D11_BOX& b2 = box ? *box : whole;
      if (b2.right > t->desc_.Width || b2.bottom > t->desc_.Height || b2.left >= b2.right || b2.top >= b2.bottom) {
        return;
      }
      t->upload(data, row_pitch, b2.left, b2.top, b2.right - b2.left, b2.bottom - b2.top);
    }
  }
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override {
    // Does nothing when the context cannot be made current.
    if (!view || !core->make_current()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, as<render_target_view>(view)->target->framebuffer());
    // Direct3D's clear ignores scissor and colour mask; GL's does not.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(color[0], color[1], color[2], color[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    // Leaves framebuffer 0 bound, as Draw does.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    VORN_GL_CHECK();
  }
  void Draw(UINT vertex_count, UINT start_vertex) override;
  // Returns to the state of a new context: every binding dropped, the topology undefined and the
  // viewport all zeros.
  void ClearState() override {
    target.reset();
    viewport = {};
    rasterizer.reset();
    layout.reset();
    for (auto& v : vertex_buffers) v = {};
    topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    vs.reset();
    ps.reset();
    for (auto& c : vs_cbuffers) c.reset();
    for (auto& c : ps_cbuffers) c.reset();
    for (auto& v : ps_views) v.reset();
    for (auto& s : ps_samplers) s.reset();
  }

  // Shared with the device and the resources, so the GL context lasts until the last of them is
  // released.
  core_ptr core;

 private:
  template <class Held, class Given>
  static void set_slots(std::array<com_ref<Held>, slot_count>& slots, UINT start, UINT count, Given* const* given) {
    for (UINT i = 0; i < count && start + i < slot_count; ++i) {
      slots[start + i] = com_ref<Held>(given ? static_cast<Held*>(given[i]) : nullptr);
    }
  }
  void apply_rasterizer();

  // One input slot: the buffer plus the stride and starting offset given to IASetVertexBuffers.
  struct vertex_binding {
    com_ref<buffer> source;
    UINT stride = 0;
    UINT offset = 0;
  };
  com_ref<render_target_view> target;
  D3D11_VIEWPORT viewport{};
  com_ref<rasterizer_state> rasterizer;
  com_ref<input_layout> layout;
  std::array<vertex_binding, slot_count> vertex_buffers;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  com_ref<vertex_shader> vs;
  com_ref<pixel_shader> ps;
  std::array<com_ref<buffer>, slot_count> vs_cbuffers, ps_cbuffers;
  std::array<com_ref<shader_resource_view>, slot_count> ps_views;
  std::array<com_ref<sampler_state>, slot_count> ps_samplers;
};

void device_context::apply_rasterizer() {
  // Direct3D's default state when none is set.
  D3D11_RASTERIZER_DESC d{D3D11_FILL_SOLID, D3D11_CULL_BACK, 0, 0, 0, 0, 1, 0, 0, 0};
  // A bound state replaces the default as a whole.
  if (rasterizer) d = rasterizer->desc;
  glPolygonMode(GL_FRONT_AND_BACK, d.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
  if (d.CullMode == D3D11_CULL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(d.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
  }
  // Targets are drawn upside down, which mirrors the winding.
  glFrontFace(d.FrontCounterClockwise ? GL_CW : GL_CCW);
  // With DepthClipEnable off, GL depth clamping keeps fragments outside the depth range instead of
  // clipping them.
  if (d.DepthClipEnable) {
    glDisable(GL_DEPTH_CLAMP);
  } else {
    glEnable(GL_DEPTH_CLAMP);
  }
  glDisable(GL_SCISSOR_TEST);
}

void device_context::Draw(UINT vertex_count, UINT start_vertex) {
  GLenum mode = 0;
  // Topologies without a GL mode, such as UNDEFINED, draw nothing.
  switch (topology) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST: mode = GL_POINTS; break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST: mode = GL_LINES; break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP: mode = GL_LINE_STRIP; break;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST: mode = GL_TRIANGLES; break;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP; break;
    default: return;
  }
  // A missing target or shader, zero vertices or a context that cannot be made current also draw
  // nothing.
  if (!target || !vs || !ps || vertex_count == 0 || !core->make_current()) return;
  // The pair's linked program; null when the driver refused the link, and then nothing is drawn.
  gl_program* program = core->program_for(*vs, *ps);
  if (!program) return;

  glBindFramebuffer(GL_FRAMEBUFFER, target->target->framebuffer());
  // The viewport's corner and size are truncated to integers; e.g. a width of 640.7 becomes 640.
  glViewport(static_cast<GLint>(viewport.TopLeftX), static_cast<GLint>(viewport.TopLeftY),
             static_cast<GLsizei>(viewport.Width), static_cast<GLsizei>(viewport.Height));
  glDepthRange(viewport.MinDepth, viewport.MaxDepth);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  apply_rasterizer();
  program->program.bind();

  // A single vertex array object, made on the first draw and kept in the core for every later
  // draw.
  if (core->vertex_array.id == 0) glGenVertexArrays(1, &core->vertex_array.id);
  glBindVertexArray(core->vertex_array.id);
  // For each attribute the program reads, the layout element with the same semantic key chooses
  // the slot, the component count and the offset; when several match, the last one wins.
  for (const auto& a : program->attributes) {
    if (a.location < 0) continue;
    const auto loc = static_cast<GLuint>(a.location);
    const input_layout::element* e = nullptr;
    if (layout) {
      for (const auto& candidate : layout->elements) {
        if (candidate.semantic == a.semantic) e = &candidate;
      }
    }
    const vertex_binding* vb = e ? &vertex_buffers[e->slot] : nullptr;
    // An attribute with no element, no buffer in its slot or a buffer without a GL name reads the
    // constant (0, 0, 0, 1).
    if (!vb || !vb->source || vb->source->gl.id == 0) {
      glDisableVertexAttribArray(loc);
      glVertexAttrib4f(loc, 0, 0, 0, 1);
      continue;
    }
    glBindBuffer(GL_ARRAY_BUFFER, vb->source->gl.id);
    // Components are always floats. The offset is the slot's offset plus the element's, e.g. slot
    // offset 0 and element offset 12 read from byte 12.
    glVertexAttribPointer(loc, static_cast<GLint>(e->components), GL_FLOAT, GL_FALSE, static_cast<GLsizei>(vb->stride),
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(vb->offset + e->offset)));
    glEnableVertexAttribArray(loc);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  std::vector<unsigned char> staging;
  // Constant buffers become uniform vec4 arrays. A block of 4 vec4s takes 64 bytes; bound to a
  // 32-byte buffer, its first two vec4s get the buffer's data and the last two get zeros.
  for (const auto& b : program->blocks) {
    if (b.location < 0 || b.slot >= slot_count) continue;
    const auto& held = (b.stage == shader_stage::vertex ? vs_cbuffers : ps_cbuffers)[b.slot];
    // An empty slot reads as zeros, as does whatever a short buffer lacks.
    staging.assign(static_cast<std::size_t>(b.vec4s) * 16, 0);
    if (held) std::memcpy(staging.data(), held->bytes.data(), std::min(staging.size(), held->bytes.size()));
    const auto n = static_cast<GLsizei>(b.vec4s);
    // The uniform's declared type decides how the same bytes are read: as ints, unsigned ints or
    // floats.
    if (b.type == GL_INT_VEC4) {
      glUniform4iv(b.location, n, reinterpret_cast<const GLint*>(staging.data()));
    } else if (b.type == GL_UNSIGNED_INT_VEC4) {
      glUniform4uiv(b.location, n, reinterpret_cast<const GLuint*>(staging.data()));
    } else {
      glUniform4fv(b.location, n, reinterpret_cast<const GLfloat*>(staging.data()));
    }
  }
  // Each program sampler pairs a texture slot with a sampler slot on its own texture unit; an
  // empty or out-of-range slot binds name 0.
  for (const auto& s : program->samplers) {
    glActiveTexture(GL_TEXTURE0 + s.unit);
    const auto& view = s.texture < slot_count ? ps_views[s.texture] : com_ref<shader_resource_view>();
    glBindTexture(GL_TEXTURE_2D, view ? view->source->texture : 0);
    const auto& sampler = s.sampler < slot_count ? ps_samplers[s.sampler] : com_ref<sampler_state>();
    glBindSampler(s.unit, sampler ? sampler->sampler : 0);
  }
  glDrawArrays(mode, static_cast<GLint>(start_vertex), static_cast<GLsizei>(vertex_count));
  // Unbinds every unit used, so later GL work starts without these textures and samplers.
  for (const auto& s : program->samplers) {
    glActiveTexture(GL_TEXTURE0 + s.unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(s.unit, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  // Leaves the vertex array, program and framebuffer at 0.
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  VORN_GL_CHECK();
}

// Gives the caller the object's one reference. A null out releases it at once, which deletes it,
// and the call still returns S_OK.
template <class T>
HRESULT hand_out(T* object, T** out) {
  if (!out) {
    object->Release();
    return S_OK;
  }
  *out = object;
  return S_OK;
}

// A shader object from a blob of the effect compiler, for the stage it was compiled for.
template <class Shader, class Interface>
HRESULT make_shader(const void* code, SIZE_T length, shader_stage stage, Interface** out) {
  stage_interface s;
  // The blob must parse and must be compiled for the requested stage; e.g. a pixel-shader blob
  // passed to CreateVertexShader gives E_INVALIDARG.
  if (!code || !parse({static_cast<const char*>(code), length}, s) || s.stage != stage) return E_INVALIDARG;
  return hand_out<Interface>(new Shader(std::move(s)), out);
}

class device final : public ID3D11Device {
 public:
  // The immediate context is made once; the device owns one reference and releases it in its
  // destructor, and GetImmediateContext adds one for each caller.
  device(core_ptr c, D3D_FEATURE_LEVEL level) : core(std::move(c)), level_(level), context_(new device_context(core)) {}
  ~device() override { context_->Release(); }

  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC*,
                                 ID3D11RenderTargetView** view) override {
    auto* t = dynamic_cast<texture_2d*>(resource);
    // Only textures with the render-target bind flag are accepted. The context must be current,
    // because the texture's framebuffer is made here rather than at the first draw.
    if (!t || !(t->desc_.BindFlags & D3D11_BIND_RENDER_TARGET) || !core->make_current()) return E_INVALIDARG;
    t->framebuffer();
    return hand_out<ID3D11RenderTargetView>(new render_target_view(t), view);
  }
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                          ID3D11Texture2D** texture) override {
    texture_format gl{};
    // The texture must have one mip level and one array slice, no multisampling, and each side
    // from 1 to 16384 texels; gl_texture_format also refuses formats that have no GL match.
    if (!desc || !gl_texture_format(desc->Format, gl) || desc->MipLevels != 1 || desc->ArraySize != 1 ||
        desc->SampleDesc.Count != 1 || desc->Width == 0 || desc->Height == 0 ||
        desc->Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || desc->Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
      return E_INVALIDARG;
    }
    if (desc->Usage == D3D11_USAGE_DYNAMIC && !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)) return E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_IMMUTABLE && !initial) return E_INVALIDARG;
    // Each row of the initial data must hold at least one packed row, e.g. 1024 bytes for 256
    // texels at 4 bytes.
    if (initial && (!initial->pSysMem || initial->SysMemPitch < desc->Width * gl.texel_size)) return E_INVALIDARG;
    if (!core->make_current()) return E_FAIL;
    auto* t = new texture_2d(core, *desc, gl);
    // A failed upload releases the new texture, which deletes it, before the error returns.
    if (initial && !t->upload(initial->pSysMem, initial->SysMemPitch, 0, 0, desc->Width, desc->Height)) {
      t->Release();
      return E_FAIL;
    }
    return hand_out<ID3D11Texture2D>(t, texture);
  }
  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                                   ID3D11ShaderResourceView** view) override {
    auto* t = dynamic_cast<texture_2d*>(resource);
    // Any texture with the shader-resource bind flag; the view description is not read.
    if (!t || !(t->desc_.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    return hand_out<ID3D11ShaderResourceView>(new shader_resource_view(t), view);
  }
  HRESULT CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                             ID3D11VertexShader** shader) override {
    return make_shader<vertex_shader, ID3D11VertexShader>(code, length, shader_stage::vertex, shader);
  }
  HRESULT CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                            ID3D11PixelShader** shader) override {
    return make_shader<pixel_shader, ID3D11PixelShader>(code, length, shader_stage::pixel, shader);
  }
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* vs_code,
                            SIZE_T vs_length, ID3D11InputLayout** layout) override {
    stage_interface s;
    // The vertex shader blob is parsed only for its input list, which the final check compares
    // against.
    if (!elements || !vs_code || !parse({static_cast<const char*>(vs_code), vs_length}, s)) return E_INVALIDARG;
    auto* l = new input_layout;
    UINT next_offset = 0;
    for (UINT i = 0; i < count; ++i) {
      const auto& e = elements[i];
      // Only two- and three-component 32-bit float formats are accepted; any other format,
      // per-instance data or a slot past 15 rejects the whole layout.
      const unsigned components = e.Format == DXGI_FORMAT_R32G32B32_FLOAT ? 3 : e.Format == DXGI_FORMAT_R32G32_FLOAT ? 2 : 0;
      if (!e.SemanticName || components == 0 || e.InputSlot >= slot_count ||
          e.InputSlotClass != D3D11_INPUT_PER_VERTEX_DATA) {
        l->Release();
        return E_INVALIDARG;
      }
      // An appended element follows the previous one. POSITION float3 then TEXCOORD float2, both
      // appended, land at offsets 0 and 12, leaving next_offset at 20. An explicit offset restarts
      // the count from there.
      const UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next_offset : e.AlignedByteOffset;
      next_offset = offset + components * 4;
      // The key joins the semantic name and index, which is the form Draw matches program
      // attributes against.
      l->elements.push_back({semantic_key(e.SemanticName, e.SemanticIndex), components, e.InputSlot, offset});
    }
    // Every input the vertex shader reads must be fed.
    for (const auto& in : s.inputs) {
      if (std::none_of(l->elements.begin(), l->elements.end(), [&](const auto& e) { return e.semantic == in.semantic; })) {
        l->Release();
        return E_INVALIDARG;
      }
    }
    return hand_out<ID3D11InputLayout>(l, layout);
  }
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                       ID3D11Buffer** out) override {
    if (!desc || desc->ByteWidth == 0) return E_INVALIDARG;
    // Constant buffers must be whole vec4s, as Draw uploads them; e.g. 48 bytes is accepted and 40
    // is not.
    if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0) return E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_DYNAMIC && !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)) return E_INVALIDARG;
    if (!core->make_current()) return E_FAIL;
    auto* b = new buffer(core, *desc);
    // Initial data must hold ByteWidth bytes; without it, the shadow bytes are uploaded as the
    // buffer made them.
    if (initial && initial->pSysMem) std::memcpy(b->bytes.data(), initial->pSysMem, desc->ByteWidth);
    b->sync();
    return hand_out<ID3D11Buffer>(b, out);
  }
  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override {
    if (!desc) return E_INVALIDARG;
    // Samplers need the current context because they are GL sampler objects; rasterizer states
    // below are plain records that Draw applies.
    if (!core->make_current()) return E_FAIL;
    return hand_out<ID3D11SamplerState>(new sampler_state(core, *desc), state);
  }
  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override {
    if (!desc) return E_INVALIDARG;
    return hand_out<ID3D11RasterizerState>(new rasterizer_state(*desc), state);
  }
  void GetImmediateContext(ID3D11DeviceContext** context) override {
    // Each call adds a reference that the caller must release.
    context_->AddRef();
    *context = context_;
  }
  D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }

  core_ptr core;

 private:
  D3D_FEATURE_LEVEL level_;
  device_context* context_;
};

class swap_chain final : public IDXGISwapChain {
 public:
  // Takes over the one reference to the back buffer made at creation and releases it in the
  // destructor.
  swap_chain(core_ptr c, texture_2d* back) : core(std::move(c)), back_buffer(back) {}
  ~swap_chain() override { back_buffer->Release(); }

  HRESULT GetBuffer(UINT index, const void*, void** surface) override {
    // Only buffer 0 exists; the returned texture carries a new reference for the caller.
    if (index != 0 || !surface) return E_INVALIDARG;
    back_buffer->AddRef();
    *surface = static_cast<ID3D11Texture2D*>(back_buffer);
    return S_OK;
  }
  HRESULT Present(UINT, UINT) override {
    if (!core->make_current()) return E_FAIL;
    const auto& dc = core->context.dc;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // The window's current size, to which the back buffer is stretched; a failed query fails the
    // Present.
    if (!XGetGeometry(dc.display, dc.window, &root, &x, &y, &w, &h, &border, &depth)) return E_FAIL;
    // Mesa's software GLX learns a new window size only when the context is made current again.
    if (w != window_w_ || h != window_h_) {
      core->rebind();
      window_w_ = w;
      window_h_ = h;
    }
    // Back-buffer memory is in Direct3D's row order: drawn flipped into the window.
    if (!core->draw_flipped(back_buffer->texture, w, h)) return E_FAIL;
    // Reads before the swap, while the frame is still in the back buffer; rows come bottom first,
    // as glReadPixels returns them.
    if (capture_presents_on) {
      captured.assign(static_cast<std::size_t>(w) * h * 4, 0);
      captured_w = w;
      captured_h = h;
      glReadBuffer(GL_BACK);
      // Alignment 1 packs the rows with no padding to fit the w*h*4 buffer; 4, the GL default, is
      // restored afterwards.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, captured.data());
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    core->context.swap_buffers();
    return S_OK;
  }

  core_ptr core;
  std::vector<unsigned char> captured;
  unsigned captured_w = 0, captured_h = 0;

 private:
  texture_2d* back_buffer;
  // The size seen by the previous Present; 0 until the first one, so the first Present always
  // rebinds.
  unsigned window_w_ = 0, window_h_ = 0;
};

}  // namespace
}  // namespace d3d11_gl

using namespace d3d11_gl;

HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, HMODULE software,
                                      UINT, const D3D_FEATURE_LEVEL* feature_levels, UINT level_count, UINT,
                                      const DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swap_chain_out,
                                      ID3D11Device** device_out, D3D_FEATURE_LEVEL* feature_level,
                                      ID3D11DeviceContext** context_out) {
  // The adapter and the software module must be null; hardware, WARP and reference drivers are the
  // only types served, all on the same GL path.
  if (adapter || software) return E_INVALIDARG;
  if (driver_type != D3D_DRIVER_TYPE_HARDWARE && driver_type != D3D_DRIVER_TYPE_WARP &&
      driver_type != D3D_DRIVER_TYPE_REFERENCE) {
    return E_INVALIDARG;
  }
  // A driver type refused through d3d11_testing fails here, before any GL work.
  if (refused_driver_types.load() & (1u << driver_type)) return DXGI_ERROR_UNSUPPORTED;
  // Requires an X display and window, no multisampling, and an 8-bit RGBA or BGRA back buffer.
  if (!desc || !desc->OutputWindow.display || !desc->OutputWindow.window || desc->SampleDesc.Count != 1 ||
      (desc->BufferDesc.Format != DXGI_FORMAT_R8G8B8A8_UNORM && desc->BufferDesc.Format != DXGI_FORMAT_B8G8R8A8_UNORM)) {
    return E_INVALIDARG;
  }
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  // The first requested level is reported unchanged; with no list it is 11_0.
  if (feature_levels && level_count > 0) level = feature_levels[0];

  auto core = std::make_shared<gl_core>();
  // When the GL context for the output window cannot be made, creation ends with E_FAIL before any
  // object exists.
  if (create_gl_context(core->context, desc->OutputWindow) != 0) return E_FAIL;

  D3D11_TEXTURE2D_DESC back_desc{};
  back_desc.Width = desc->BufferDesc.Width;
  back_desc.Height = desc->BufferDesc.Height;
  if (back_desc.Width == 0 || back_desc.Height == 0) {
    // A zero size takes the window's.
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(core->context.dc.display, core->context.dc.window, &root, &x, &y, &w, &h, &border, &depth);
    if (back_desc.Width == 0) back_desc.Width = w;
    if (back_desc.Height == 0) back_desc.Height = h;
  }
  back_desc.MipLevels = 1;
  back_desc.ArraySize = 1;
  back_desc.Format = desc->BufferDesc.Format;
  back_desc.SampleDesc = {1, 0};
  back_desc.Usage = D3D11_USAGE_DEFAULT;
  back_desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  texture_format gl{};
  gl_texture_format(back_desc.Format, gl);
  // The back buffer is a plain render-target texture, and its framebuffer is made now.
  auto* back = new texture_2d(core, back_desc, gl);
  back->framebuffer();

  auto* chain = new swap_chain(core, back);
  auto* dev = new device(core, level);
  if (feature_level) *feature_level = level;
  // The caller's context reference is taken before the device is handed out. With a null
  // device_out, hand_out deletes the device, which releases its own context reference, so the
  // caller's reference must already exist.
  if (context_out) dev->GetImmediateContext(context_out);
  hand_out<IDXGISwapChain>(chain, swap_chain_out);
  hand_out<ID3D11Device>(dev, device_out);
  return S_OK;
}

namespace d3d11_gl {

HRESULT link_shader_pair(ID3D11Device* device_in, ID3D11VertexShader* vs, ID3D11PixelShader* ps, std::string* log) {
  auto* d = dynamic_cast<device*>(device_in);
  if (!d || !vs || !ps) return E_INVALIDARG;
  if (!d->core->make_current()) {
    if (log) *log = "the GL context cannot be made current";
    return E_FAIL;
  }
  const gl_program* program = nullptr;
  // Returns true when the pair links. On failure, program may still point at the refused program,
  // whose log is copied; otherwise log is left empty.
  if (d->core->program_for(*as<vertex_shader>(vs), *as<pixel_shader>(ps), &program)) return S_OK;
  if (log) *log = program ? program->log : std::string();
  return E_FAIL;
}

}  // namespace d3d11_gl

namespace d3d11_testing {

// Takes effect at the next device creation.
void refuse_driver_types(UINT mask) { refused_driver_types = mask; }

bool read_texture(ID3D11Texture2D* texture, unsigned char* rgba, SIZE_T size) {
  auto* t = dynamic_cast<texture_2d*>(texture);
  // rgba must hold width*height*4 bytes; the texture is read through its framebuffer.
  if (!t || size < static_cast<SIZE_T>(t->desc_.Width) * t->desc_.Height * 4 || !t->core->make_current()) return false;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t->framebuffer());
  // Alignment 1 packs the rows with no padding, to match the size check above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(t->desc_.Width), static_cast<GLsizei>(t->desc_.Height), GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  VORN_GL_CHECK();
  return true;
}

void capture_presents(bool on) { capture_presents_on = on; }

bool read_window(IDXGISwapChain* chain, unsigned char* rgba, UINT width, UINT height) {
  auto* c = dynamic_cast<swap_chain*>(chain);
  // The sizes must match the last capture, so rgba must hold width*height*4 bytes; false before
  // any capture.
  if (!c || c->captured_w != width || c->captured_h != height || c->captured.empty()) return false;
  std::memcpy(rgba, c->captured.data(), c->captured.size());
  return true;
}

}  // namespace d3d11_testing
