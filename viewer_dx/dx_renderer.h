// The Direct3D viewer's drawing: device and swap chain on the dialog's window, the
// quad, its texture slots and the frame; geometry comes from DxView.
#pragma once

#include <cstdint>
#include <string>

#include "common/tex_src_info.h"
#include "platform/d3d11/d3d11.h"
#include "viewer_dx/dx_view.h"

namespace vorn_dx {

inline constexpr const wchar_t* effect_file = L"../bin/Effects.fx";
inline constexpr float clear_colour[4] = {0.0f, 0.125f, 0.3f, 1.0f};

// One plane handed to an upload: host bytes and how many of them may be read.
struct PlaneInput {
  const uint8_t* data = nullptr;
  uint64_t capacity = 0;
};

class DxRenderer {
 public:
  DxRenderer() = default;
  ~DxRenderer();
  DxRenderer(const DxRenderer&) = delete;
  DxRenderer& operator=(const DxRenderer&) = delete;

  // Device, swap chain and drawing objects for a client of w x h, trying hardware, WARP and
  // reference in turn: 1, or -1 with `failure` naming the step that failed (and the
  // compiler's text when the effect does not compile).
  int init(platform::NativeGLWindow window, uint32_t width, uint32_t height, std::string& failure,
           const wchar_t* effect = effect_file);
  bool ready() const { return context_ != nullptr; }
  // Draws and presents one frame; 0.
  int render_frame();
  // (Re)creates the textures of an image from its planes and writes the format's bytes per
  // row into `pitches`. A plane shorter than the format needs is not uploaded; formats of 1
  // and 3 bytes a pixel are widened to 4-byte texels first. False when nothing was uploaded.
  bool upload_planes(const PlaneInput planes[4], uint32_t pitches[4], uint32_t pixel_format, uint32_t width,
                     uint32_t height);
  // Writes the view's quad into the vertex buffer; a failed map keeps the previous one.
  void write_quad();
  // The size handler: viewport again, then the view's own update; a zero size is ignored.
  void on_size(uint32_t width, uint32_t height);
  // Releases context, swap chain and device (textures and back buffer stay until destruction).
  void destroy();

  DxView view;
  // For tests: the back buffer as drawn (RGBA, top row first).
  bool read_back(uint8_t* rgba, std::size_t size);
  // For tests: what a texture slot holds (0 when empty).
  bool slot_desc(int slot, D3D11_TEXTURE2D_DESC& desc);

 private:
  void set_slot(int slot, ID3D11Texture2D* texture, ID3D11ShaderResourceView* view);
  void release_slots();

  IDXGISwapChain* swap_chain_ = nullptr;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* back_buffer_ = nullptr;
  ID3D11RenderTargetView* render_target_view_ = nullptr;
  ID3D11Texture2D* textures_[4] = {};
  ID3D11ShaderResourceView* texture_views_[4] = {};
  ID3D11VertexShader* vertex_shader_ = nullptr;
  ID3D11PixelShader* pixel_shader_ = nullptr;
  ID3D11InputLayout* input_layout_ = nullptr;
  ID3D11Buffer* vertex_buffer_ = nullptr;
  ID3D11SamplerState* sampler_state_ = nullptr;
  ID3D11RasterizerState* rasterizer_state_ = nullptr;
  ID3D11Buffer* constant_buffer_ = nullptr;
  ID3D11Buffer* format_buffer_ = nullptr;  // pixel shader b1: how the texels become colour
  float format_info_[4] = {};
};

// The pixel shader's way of making colour for a format code, -1 for codes it does not draw.
int colour_way(uint32_t pixel_format);

// The texture an upload makes of one plane of a listed format: texels a row and rows (0 x 0
// for a plane the format does not have). Planar formats take one R8 texel a byte, packed
// YUV one texel a pair of pixels, the others one texel a pixel.
struct PlaneTexture {
  uint64_t width = 0;
  uint64_t height = 0;
};
PlaneTexture plane_texture(uint32_t pixel_format, int plane, uint32_t width, uint32_t height);

// Why a description's planes cannot become textures (a side past the largest texture), or
// empty. Judged on the description alone, before anything is read or allocated.
std::string texture_refusal(const tag_TexSrcInfo& info);

}  // namespace vorn_dx
