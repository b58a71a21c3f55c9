/*
 * Draws one picture with Direct3D 11 on a quad. init makes the device and swap chain, four 4096 x
 * 4096 slot textures, the shaders compiled from the effect file, a vertex buffer, a sampler, a
 * rasterizer state and two constant buffers; any failure fills `failure`, tears the device down
 * through destroy and returns -1. upload_planes replaces the slot textures with the held planes,
 * laid out by format, and render_frame binds slots 0 to 2, the view constants and format_info_,
 * then draws a four-vertex strip. texture_refusal uses the same per-plane texel sizes as
 * upload_planes, so a caller can refuse a picture before copying anything.
 */
#include "dx_renderer.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/format_planes.h"
#include "common/pixel_format.h"
#include "platform/d3d11/d3dx11.h"
#include "platform/d3d11/effect_compiler_client.h"
#include "viewer/dialog/tex_description.h"
#include "viewer_dx/dx_formats.h"

namespace vorn_dx {
namespace {

// Releases once and nulls the pointer, so a later call on the same pointer (destroy, then the
// destructor) does nothing.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Edge of the slot textures made by init, which stay until an upload replaces them.
constexpr UINT slot_size = 4096;

// A blob's text, for the failure message.
std::string blob_text(ID3D10Blob* blob) {
  // With no error blob, the failure message ends with empty text.
  if (!blob) return {};
  // strnlen is bounded by the blob's size, so the text stops at the first NUL or at the buffer's
  // end, whichever comes first.
  return std::string(static_cast<const char*>(blob->GetBufferPointer()),
                     strnlen(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize()));
}

}  // namespace

// Gives the number the pixel shader reads from format_info_[0]; yuv and yuva share 3. It returns
// -1 for an unknown format or one is_combo_format rejects, and upload_planes then refuses to draw.
int colour_way(uint32_t pixel_format) {
  const PixelFormatDesc* d = pixel_format_desc(pixel_format);
  if (!d || !is_combo_format(pixel_format)) return -1;
  switch (d->order) {
    case ComponentOrder::rgb: return 0;
    case ComponentOrder::bgr: return 1;
    case ComponentOrder::gray: return 2;
    case ComponentOrder::yuv:
    case ComponentOrder::yuva: return 3;
    case ComponentOrder::yuyv: return 4;
    case ComponentOrder::uyvy: return 5;
    case ComponentOrder::planar: return 6;
    default: return -1;
  }
}

// Texel size of one plane's texture. For three-plane formats it is one byte a texel: pitch bytes
// wide, rows high. Otherwise plane 0 is used, with two-byte elements packing two pixels into one
// texel, so 8 pixels become 4 texels. A plane outside the layout gives 0 x 0, which passes every
// size check.
PlaneTexture plane_texture(uint32_t pixel_format, int plane, uint32_t width, uint32_t height) {
  const FormatPlaneLayout layout = format_plane_layout(pixel_format, width, height);
  const PixelFormatDesc* d = pixel_format_desc(pixel_format);
  if (!d || plane < 0 || plane >= layout.planes) return {};
  if (layout.planes == 3) return {layout.pitches[plane], layout.rows[plane]};
  return {d->planes[0].element_bytes == 2 ? width / 2 : width, layout.rows[0]};
}

// Returns empty when every plane fits. Otherwise it reports the first plane over the limit; a
// 20000 x 64 bgra32 picture is refused at plane 0, since 20000 is more than 16384.
std::string texture_refusal(const tag_TexSrcInfo& info) {
  const uint64_t largest = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  for (int i = 0; i < 3; ++i) {
    const PlaneTexture t = plane_texture(info.pixel_format, i, info.width, info.height);
    if (t.width <= largest && t.height <= largest) continue;
    return "The " + vorn::described_image(info) + " cannot be shown: plane " + std::to_string(i) + " would be " +
           std::to_string(t.width) + " x " + std::to_string(t.height) + " texels, more than the largest texture (" +
           std::to_string(largest) + " x " + std::to_string(largest) + ").";
  }
  return {};
}

// destroy drops the device objects; the back buffer, the slots and the pipeline objects are
// released only here.
DxRenderer::~DxRenderer() {
  destroy();
  release(back_buffer_);
  release_slots();
  release(vertex_shader_);
  release(pixel_shader_);
  release(input_layout_);
  release(vertex_buffer_);
  release(sampler_state_);
  release(rasterizer_state_);
  release(constant_buffer_);
  release(format_buffer_);
}

// Returns 1 on success. view.start runs first, so the view has the window's size even when the
// set-up fails.
int DxRenderer::init(platform::NativeGLWindow window, uint32_t width, uint32_t height, std::string& failure,
                     const wchar_t* effect) {
  // The effect compiler starts while the device and its textures are made; it ends however
  // this returns.
  d3d11_gl::early_effect_compiler compiler;
  view.start(width, height);
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  DXGI_SWAP_CHAIN_DESC sd{};
  sd.BufferDesc = {width, height, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
  sd.SampleDesc = {1, 0};
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 1;
  sd.OutputWindow = window;
  sd.Windowed = 1;
  sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  HRESULT hr = E_FAIL;
  D3D_FEATURE_LEVEL level{};
  // Tries hardware, then WARP, then the reference driver; the first success stops the loop, and
  // otherwise hr keeps the last failure.
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE}) {
    hr = D3D11CreateDeviceAndSwapChain(nullptr, type, nullptr, 0, levels, 3, D3D11_SDK_VERSION, &sd, &swap_chain_,
                                       &device_, &level, &context_);
    if (SUCCEEDED(hr)) break;
  }
  if (FAILED(hr)) {
    failure = "No Direct3D device could be made (hardware, WARP and reference all failed).";
    return -1;
  }
  // back_buffer_ is kept for read_back; destroy does not release it.
  if (FAILED(swap_chain_->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&back_buffer_))) ||
      FAILED(device_->CreateRenderTargetView(back_buffer_, nullptr, &render_target_view_))) {
    failure = "The swap chain's back buffer could not be made a render target.";
    destroy();
    return -1;
  }
  // A slot whose texture or view cannot be made holds null for that part, because set_slot stores
  // whatever was made.
  const D3D11_TEXTURE2D_DESC td{slot_size, slot_size, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0},
                                D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE, 0};
  for (int i = 0; i < 4; ++i) {
    ID3D11Texture2D* t = nullptr;
    ID3D11ShaderResourceView* v = nullptr;
    if (SUCCEEDED(device_->CreateTexture2D(&td, nullptr, &t))) device_->CreateShaderResourceView(t, nullptr, &v);
    set_slot(i, t, v);
  }
  context_->OMSetRenderTargets(1, &render_target_view_, nullptr);
  const D3D11_VIEWPORT vp{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  context_->RSSetViewports(1, &vp);

  ID3D10Blob* vs_code = nullptr;
  ID3D10Blob* ps_code = nullptr;
  ID3D10Blob* errors = nullptr;
  // The pixel shader is compiled only if the vertex shader compiled, so `errors` holds the output
  // of the step that failed.
  hr = D3DX11CompileFromFileW(effect, nullptr, nullptr, "VS", "vs_4_0", 0, 0, nullptr, &vs_code, &errors, nullptr);
  if (SUCCEEDED(hr)) {
    hr = D3DX11CompileFromFileW(effect, nullptr, nullptr, "PS", "ps_4_0", 0, 0, nullptr, &ps_code, &errors, nullptr);
  }
  // Nothing else is compiled: the compiler's memory goes back now.
  compiler.end();
  if (FAILED(hr)) {
    failure = "The effect file does not compile:\n" + blob_text(errors);
    release(errors);
    release(vs_code);
    destroy();
    return -1;
  }
  // The results are not checked here: a null shader fails the link check below or the object check
  // at the end.
  device_->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, &vertex_shader_);
  device_->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr, &pixel_shader_);
  // GL links the two into one program, which the driver may refuse: told now, not at the first draw.
  std::string refused;
  // The pair is linked only when both shaders exist; a missing one is caught by the check before
  // return.
  if (vertex_shader_ && pixel_shader_ &&
      FAILED(d3d11_gl::link_shader_pair(device_, vertex_shader_, pixel_shader_, &refused))) {
    // A driver can repeat itself for every varying: the box shows the start.
    constexpr std::size_t shown = 2048;
    // Keeps the first 2048 characters and marks the cut with " (...)".
    if (refused.size() > shown) refused = refused.substr(0, shown) + " (...)";
    failure = "The effect file compiles, but cannot be drawn: " + refused;
    release(vs_code);
    release(ps_code);
    release(vertex_shader_);
    release(pixel_shader_);
    destroy();
    return -1;
  }
  // Position is three floats at offset 0, leaving 4 unused bytes, and the texture coordinate is
  // two floats at 16, giving the 24-byte stride set below.
  const D3D11_INPUT_ELEMENT_DESC layout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  device_->CreateInputLayout(layout, 2, vs_code->GetBufferPointer(), vs_code->GetBufferSize(), &input_layout_);
  release(vs_code);
  release(ps_code);
  context_->IASetInputLayout(input_layout_);

  // The buffer is dynamic, so write_quad can later overwrite these starting vertices with
  // view.quad().
  const QuadVertices quad = start_quad();
  const D3D11_BUFFER_DESC vb{sizeof quad, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  const D3D11_SUBRESOURCE_DATA vb_data{quad.data(), 0, 0};
  device_->CreateBuffer(&vb, &vb_data, &vertex_buffer_);
  const UINT stride = 24, offset = 0;
  context_->IASetVertexBuffers(0, 1, &vertex_buffer_, &stride, &offset);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);

  // Linear filtering with wrapped coordinates on every axis.
  const D3D11_SAMPLER_DESC sampler{D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_WRAP,
                                   D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_WRAP, 0, 0,
                                   D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
  device_->CreateSamplerState(&sampler, &sampler_state_);
  // No culling, so the quad is drawn whichever way its triangles wind.
  const D3D11_RASTERIZER_DESC rasterizer{D3D11_FILL_SOLID, D3D11_CULL_NONE, 0, 0, 0, 0, 1, 0, 0, 0};
  device_->CreateRasterizerState(&rasterizer, &rasterizer_state_);

  ViewConstants identity{};
  // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so each matrix starts as the
  // identity.
  for (auto& m : identity.matrices) m[0] = m[5] = m[10] = m[15] = 1.0f;
  const D3D11_BUFFER_DESC cb{sizeof identity, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA cb_data{&identity, 0, 0};
  device_->CreateBuffer(&cb, &cb_data, &constant_buffer_);
  const D3D11_BUFFER_DESC fb{sizeof format_info_, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  // Made without data; render_frame copies format_info_ into it before every draw.
  device_->CreateBuffer(&fb, nullptr, &format_buffer_);
  // These are the objects the draw needs; the sampler and rasterizer states are not checked.
  if (!vertex_shader_ || !pixel_shader_ || !input_layout_ || !vertex_buffer_ || !constant_buffer_ || !format_buffer_) {
    failure = "The drawing objects of the effect could not be made.";
    destroy();
    return -1;
  }
  return 1;
}

// Always returns 0, and does nothing when there is no device context. Each frame clears, writes
// both constant buffers, binds and draws the quad, then presents without waiting.
int DxRenderer::render_frame() {
  if (!context_) return 0;
  context_->ClearRenderTargetView(render_target_view_, clear_colour);
  const ViewConstants constants = view.constants();
  context_->UpdateSubresource(constant_buffer_, 0, nullptr, &constants, 0, 0);
  context_->UpdateSubresource(format_buffer_, 0, nullptr, format_info_, 0, 0);
  // Slots 1 and 2 carry the chroma planes of the planar formats.
  context_->PSSetShaderResources(0, 3, texture_views_);
  context_->PSSetSamplers(0, 1, &sampler_state_);
  context_->VSSetShader(vertex_shader_, nullptr, 0);
  context_->VSSetConstantBuffers(0, 1, &constant_buffer_);
  context_->PSSetShader(pixel_shader_, nullptr, 0);
  // The view constants sit in buffer slot 0 and the format constants in slot 1.
  context_->PSSetConstantBuffers(1, 1, &format_buffer_);
  context_->RSSetState(rasterizer_state_);
  context_->Draw(4, 0);
  swap_chain_->Present(0, 0);
  return 0;
}

// pitches is filled for every plane of the layout, capped at UINT32_MAX, before any check, so the
// caller gets it even when this returns false. It returns false with no device, an undrawable
// format, an empty picture, a plane over the texture limit, a buffer too short or a failed
// allocation.
bool DxRenderer::upload_planes(const PlaneInput planes[4], uint32_t pitches[4], uint32_t pixel_format,
                               uint32_t width, uint32_t height) {
  const FormatPlaneLayout layout = format_plane_layout(pixel_format, width, height);
  for (int i = 0; i < layout.planes; ++i) {
    pitches[i] = layout.pitches[i] > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(layout.pitches[i]);
  }
  const int way = colour_way(pixel_format);
  if (!device_ || way < 0 || layout.rows[0] == 0 || layout.widths[0] == 0) return false;
  // Nothing is allocated for textures that cannot be made: the shown ones stay.
  for (int i = 0; i < layout.planes; ++i) {
    const PlaneTexture t = plane_texture(pixel_format, i, width, height);
    if (t.width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || t.height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION) return false;
  }
  // A plane is read only when its buffer holds every row the texture takes.
  auto holds = [&](int i) { return planes[i].data && planes[i].capacity >= layout.pitches[i] * layout.rows[i]; };
  // The slot is replaced even when the texture cannot be made or the pitch does not fit a UINT; it
  // then holds null, and the old pair is released.
  auto make = [&](int slot, UINT w, UINT h, DXGI_FORMAT format, const void* data, uint64_t pitch) {
    ID3D11Texture2D* t = nullptr;
    ID3D11ShaderResourceView* v = nullptr;
    const D3D11_TEXTURE2D_DESC td{w, h, 1, 1, format, {1, 0}, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
                                  D3D11_CPU_ACCESS_WRITE, 0};
    const D3D11_SUBRESOURCE_DATA init{data, static_cast<UINT>(pitch), 0};
    if (pitch <= UINT32_MAX && SUCCEEDED(device_->CreateTexture2D(&td, &init, &t))) {
      device_->CreateShaderResourceView(t, nullptr, &v);
    }
    set_slot(slot, t, v);
  };
  // The shader gets the colour way and the width in pixels.
  format_info_[0] = static_cast<float>(way);
  format_info_[1] = static_cast<float>(width);
  // All three buffers are checked before any texture is made, so a short plane leaves every slot
  // as it was.
  if (layout.planes == 3) {
    for (int i = 0; i < 3; ++i) {
      if (!holds(i)) return false;
    }
    for (int i = 0; i < 3; ++i) {
      const PlaneTexture t = plane_texture(pixel_format, i, width, height);
      make(i, static_cast<UINT>(t.width), static_cast<UINT>(t.height), DXGI_FORMAT_R8_UNORM, planes[i].data,
           layout.pitches[i]);
    }
    return true;
  }
  if (!holds(0)) return false;
  const PlaneTexture t = plane_texture(pixel_format, 0, width, height);
  const unsigned bytes = pixel_format_desc(pixel_format)->planes[0].element_bytes;
  if (bytes == 2 || bytes == 4) {  // one texel a pixel, or a pair of pixels a texel
    make(0, static_cast<UINT>(t.width), static_cast<UINT>(t.height), DXGI_FORMAT_B8G8R8A8_UNORM, planes[0].data,
         layout.pitches[0]);
  } else {
    // 1 and 3 bytes a pixel: widened to 4-byte texels, bytes kept in memory order, the fourth opaque.
    std::vector<uint8_t> wide;
    try {
      // Filled with 255, so the fourth byte of each texel stays opaque: a 3-byte pixel fills bytes
      // 0 to 2, and a 1-byte pixel fills byte 0 only.
      wide.assign(static_cast<std::size_t>(width) * layout.rows[0] * 4, 255);
    } catch (const std::bad_alloc&) {
      return false;  // the shown textures stay
    }
    for (uint32_t r = 0; r < layout.rows[0]; ++r) {
      // The source steps by its own pitch and the destination by exactly width * 4, so padding in
      // the source rows is dropped.
      const uint8_t* src = planes[0].data + r * layout.pitches[0];
      uint8_t* dst = wide.data() + static_cast<std::size_t>(r) * width * 4;
      for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + x * 4, src + x * bytes, bytes);
    }
    make(0, width, layout.rows[0], DXGI_FORMAT_B8G8R8A8_UNORM, wide.data(), static_cast<uint64_t>(width) * 4);
  }
  return true;
}

// Copies view.quad() into the vertex buffer with a discarding map. If the map fails, the old
// vertices stay.
void DxRenderer::write_quad() {
  if (!context_) return;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context_->Map(vertex_buffer_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  const QuadVertices quad = view.quad();
  std::memcpy(mapped.pData, quad.data(), sizeof quad);
  context_->Unmap(vertex_buffer_, 0);
}

void DxRenderer::on_size(uint32_t width, uint32_t height) {
  // A zero size is ignored, and the view keeps its last size.
  if (width == 0 || height == 0) return;
  if (context_) {
    const D3D11_VIEWPORT vp{0, 0, static_cast<float>(view.backbuffer_size[0]),
                            static_cast<float>(view.backbuffer_size[1]), 0, 1};
    context_->RSSetViewports(1, &vp);
  }
  view.resize(width, height);
}

void DxRenderer::destroy() {
  // ClearState unbinds everything before the release. Shaders, slots and the back buffer stay
  // until the destructor, and render_frame returns early once context_ is null.
  if (context_) context_->ClearState();
  release(render_target_view_);
  release(swap_chain_);
  release(context_);
  release(device_);
}

// Takes over both pointers and releases the pair held before.
void DxRenderer::set_slot(int slot, ID3D11Texture2D* texture, ID3D11ShaderResourceView* view_) {
  release(textures_[slot]);
  release(texture_views_[slot]);
  textures_[slot] = texture;
  texture_views_[slot] = view_;
}

void DxRenderer::release_slots() {
  for (int i = 0; i < 4; ++i) set_slot(i, nullptr, nullptr);
}

bool DxRenderer::read_back(uint8_t* rgba, std::size_t size) {
  // Fails when init never got a back buffer.
  return back_buffer_ && d3d11_testing::read_texture(back_buffer_, rgba, size);
}

bool DxRenderer::slot_desc(int slot, D3D11_TEXTURE2D_DESC& desc) {
  // False for an empty slot, leaving desc untouched.
  if (!textures_[slot]) return false;
  textures_[slot]->GetDesc(&desc);
  return true;
}

}  // namespace vorn_dx
