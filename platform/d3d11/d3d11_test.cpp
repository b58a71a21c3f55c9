// The Direct3D layer drawn through GL under Xvfb, checked by reading back what it drew.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/d3d11/d3d11.h"
#include "platform/d3d11/d3dx11.h"
#include "platform/executable_path.h"
#include "platform/gl/testing/gl_test_support.h"
#include "platform/temp_dir_for_tests.h"

// Last: Xlib's macros clash with names in the headers above.
#include <GL/glew.h>
#include <X11/Xlib.h>

namespace {

// A quad through the three matrices of b0, sampling t0 with s0; the pixel shader's
// b1 picks one of three ways to make colour (plain texel, texel + 0.5, three R8 planes).
constexpr const char* effect_source = R"(
cbuffer View : register(b0) { matrix World; matrix Projection; matrix Extra; };
cbuffer Mode : register(b1) { int mode; int3 pad; };
Texture2D plane0 : register(t0);
Texture2D plane1 : register(t1);
Texture2D plane2 : register(t2);
SamplerState linear_sampler : register(s0);
struct VS_OUT { float4 pos : SV_POSITION; float2 uv : TEXCOORD0; };
VS_OUT VS(float3 pos : POSITION, float2 uv : TEXCOORD) {
  VS_OUT o;
  o.pos = mul(mul(mul(float4(pos, 1.0), World), Projection), Extra);
  o.uv = uv;
  return o;
}
float4 PS(VS_OUT i) : SV_Target {
  if (mode == 2)
    return float4(plane0.Sample(linear_sampler, i.uv).r, plane1.Sample(linear_sampler, i.uv).r,
                  plane2.Sample(linear_sampler, i.uv).r, 1.0);
  float4 c = plane0.Sample(linear_sampler, i.uv);
  return mode == 1 ? c + 0.5 : c;
}
)";

// Widens each char to a wchar_t one for one, with no UTF-8 decoding. This is how the temporary
// paths reach the W compile entry point.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Minimal holder for an interface pointer handed out by a creation call. It never calls AddRef and
// calls Release once on reset or destruction, so it adopts the reference the callee wrote through
// out().
template <class T>
struct com {
  T* p = nullptr;
  ~com() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  // Releases whatever is held before handing out the slot. A holder reused across calls, such as
  // `errors` for the vertex and then the pixel compile, therefore does not leak the first object.
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
};

// Three 4 x 4 float matrices laid out like cbuffer View (World, Projection, Extra), 192 bytes in
// all. Indices 0, 5, 10 and 15 of each 16-float block are the diagonal, so every matrix starts as
// identity.
struct identity_matrices {
  float m[3][16];
  identity_matrices() {
    std::memset(m, 0, sizeof m);
    for (auto& x : m) x[0] = x[5] = x[10] = x[15] = 1;
  }
};

// Each test gets a fresh window, a hardware device and swap chain of 32 x 24, and the back buffer
// bound as the only render target with a full viewport. Shaders, buffers and states come only from
// build_pipeline, so tests that skip it draw nothing but clears.
class D3D11Test : public ::testing::Test {
 protected:
  static constexpr UINT width = 32, height = 24;

  void SetUp() override {
    // A null display means no X server. The ASSERT ends SetUp, and gtest then skips the test body.
    ASSERT_NE(gl_test::test_display(), nullptr) << "no X display: run under Xvfb (scripts/run-tests)";
    ASSERT_NE(window.id(), 0u);
    // Mapping and syncing makes the window exist on the server before the swap chain is created on
    // it.
    XMapWindow(gl_test::test_display(), window.id());
    XSync(gl_test::test_display(), False);
    // Clears the hook's mask of refused driver types, so creation below may use hardware. TearDown
    // clears it again because the driver-type test leaves it set.
    d3d11_testing::refuse_driver_types(0);
    ASSERT_EQ(create(D3D_DRIVER_TYPE_HARDWARE), S_OK);
    // The fixture keeps its own reference to the back buffer, so read_back can read it and the
    // release-order test can use it after the device is gone.
    ASSERT_EQ(swap_chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(back_buffer.out())), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(back_buffer.p, nullptr, rtv.out()), S_OK);
    context->OMSetRenderTargets(1, &rtv.p, nullptr);
    D3D11_VIEWPORT vp{0, 0, width, height, 0, 1};
    context->RSSetViewports(1, &vp);
    // build_pipeline compiles from this path. The globals test points `effect_file` at a rewritten
    // copy before calling it.
    effect_file = dir.write("Effects.fx", effect_source);
  }
  void TearDown() override {
    d3d11_testing::refuse_driver_types(0);
    // Turns off what the Present test turns on, so later tests start without captured presents.
    d3d11_testing::capture_presents(false);
  }

  // The three offered feature levels are tried in order. The returned HRESULT is compared by
  // callers; the chosen level is written into a local and not checked.
  HRESULT create(D3D_DRIVER_TYPE type) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferDesc = {width, height, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
    sd.SampleDesc = {1, 0};
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 1;
    sd.OutputWindow = window.native();
    sd.Windowed = 1;
    D3D_FEATURE_LEVEL level{};
    return D3D11CreateDeviceAndSwapChain(nullptr, type, nullptr, 0, levels, 3, D3D11_SDK_VERSION, &sd,
                                         swap_chain.out(), device.out(), &level, context.out());
  }

  // ASSERTs inside a void helper only leave this helper. A failure here is recorded, but the
  // calling test keeps running against whatever was created so far.
  void build_pipeline() {
    com<ID3D10Blob> vs_code, ps_code, errors;
    ASSERT_EQ(D3DX11CompileFromFileW(wide(effect_file).c_str(), nullptr, nullptr, "VS", "vs_4_0", 0, 0, nullptr,
                                     vs_code.out(), errors.out(), nullptr),
              S_OK);
    ASSERT_EQ(D3DX11CompileFromFileW(wide(effect_file).c_str(), nullptr, nullptr, "PS", "ps_4_0", 0, 0, nullptr,
                                     ps_code.out(), errors.out(), nullptr),
              S_OK);
    ASSERT_EQ(device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, vs.out()), S_OK);
    ASSERT_EQ(device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr, ps.out()), S_OK);
    // POSITION takes floats 0 to 2 and TEXCOORD starts at byte 16. The fourth float (w) of each x,
    // y, z, w, u, v vertex is skipped.
    const D3D11_INPUT_ELEMENT_DESC layout_desc[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ASSERT_EQ(device->CreateInputLayout(layout_desc, 2, vs_code->GetBufferPointer(), vs_code->GetBufferSize(),
                                        layout.out()),
              S_OK);
    context->IASetInputLayout(layout.p);
    // The viewer's start quad: x, y, z, w, u, v.
    const float quad[24] = {1, -1, 0.5f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, -1, -1, 0.5f, 1, 0, 0, -1, 1, 0.5f, 1, 0, 1};
    // Dynamic and CPU-writable, so the write-discard test can Map it. Its size is 24 floats, or 96
    // bytes.
    D3D11_BUFFER_DESC bd{sizeof quad, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    D3D11_SUBRESOURCE_DATA init{quad, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&bd, &init, vertex_buffer.out()), S_OK);
    // Stride of 24 bytes is six floats per vertex.
    const UINT stride = 24, offset = 0;
    context->IASetVertexBuffers(0, 1, &vertex_buffer.p, &stride, &offset);
    // The strip's four vertices, (1,-1), (1,1), (-1,-1) and (-1,1), give two triangles covering
    // clip space. v is 0 at y = -1, so texture row 0 lands at the bottom of the target.
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // Point sampling keeps texels exact for the checks.
    D3D11_SAMPLER_DESC sd{D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                          D3D11_TEXTURE_ADDRESS_CLAMP, 0, 0, D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0,
                          D3D11_FLOAT32_MAX};
    ASSERT_EQ(device->CreateSamplerState(&sd, sampler.out()), S_OK);
    // The seventh field set to 1 is DepthClipEnable. CULL_NONE keeps both triangles of the strip,
    // whatever their winding.
    D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_NONE, 0, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(device->CreateRasterizerState(&rd, rasterizer.out()), S_OK);
    identity_matrices ident;
    // USAGE_DEFAULT with identity matrices, so only UpdateSubresource changes it. The
    // write-discard test checks that Map refuses it.
    D3D11_BUFFER_DESC cd{sizeof ident, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA cinit{&ident, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&cd, &cinit, view_constants.out()), S_OK);
    // Sixteen bytes for `int mode; int3 pad;` with no initial data. set_mode writes it before any
    // draw reads it.
    D3D11_BUFFER_DESC md{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&md, nullptr, mode_constants.out()), S_OK);
  }

  void set_mode(int mode) {
    // Rewrites all 16 bytes with the pad zeroed. The null box makes UpdateSubresource replace the
    // whole buffer.
    const int m[4] = {mode, 0, 0, 0};
    context->UpdateSubresource(mode_constants.p, 0, nullptr, m, 0, 0);
  }

  // Clears, binds and draws the quad; returns the back buffer, top row first.
  std::vector<uint8_t> draw(ID3D11ShaderResourceView* const* views, UINT view_count) {
    // Clears to 0, 0.125 and 0.3. In bytes that is 0, 31.875 rounded to 32, and 76.5 rounded to 76
    // or 77. The tests treat a green of 32 as "background showing".
    const float clear[4] = {0, 0.125f, 0.3f, 1};
    context->ClearRenderTargetView(rtv.p, clear);
    context->VSSetShader(vs.p, nullptr, 0);
    context->PSSetShader(ps.p, nullptr, 0);
    // The vertex shader reads View from b0 and the pixel shader reads Mode from b1, matching the
    // registers in effect_source.
    context->VSSetConstantBuffers(0, 1, &view_constants.p);
    context->PSSetConstantBuffers(1, 1, &mode_constants.p);
    // Binds views to t0 through t(view_count - 1), so mode 2 needs three of them.
    context->PSSetShaderResources(0, view_count, views);
    context->PSSetSamplers(0, 1, &sampler.p);
    context->RSSetState(rasterizer.p);
    context->Draw(4, 0);
    return read_back();
  }

  // A pixel the layer cannot read stays zero. Because EXPECT is used rather than ASSERT, the
  // callers' colour checks still run and report the mismatch.
  std::vector<uint8_t> read_back() {
    std::vector<uint8_t> rgba(width * height * 4);
    EXPECT_TRUE(d3d11_testing::read_texture(back_buffer.p, rgba.data(), rgba.size()));
    return rgba;
  }

  // x counts from the left and y from the top row, matching read_back's order. Alpha is dropped.
  static std::array<int, 3> at(const std::vector<uint8_t>& rgba, UINT x, UINT y) {
    const uint8_t* p = &rgba[(y * width + x) * 4];
    return {p[0], p[1], p[2]};
  }

  // Makes a one-mip, dynamic, CPU-writable texture filled from `data` with rows `pitch` bytes
  // apart, then a view of it. If creation fails, the EXPECT records it and an empty holder comes
  // back.
  com<ID3D11ShaderResourceView> texture_view(UINT w, UINT h, DXGI_FORMAT format, const void* data, UINT pitch) {
    com<ID3D11Texture2D> texture;
    com<ID3D11ShaderResourceView> view;
    D3D11_TEXTURE2D_DESC td{w, h, 1, 1, format, {1, 0}, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
                            D3D11_CPU_ACCESS_WRITE, 0};
    D3D11_SUBRESOURCE_DATA init{data, pitch, 0};
    EXPECT_EQ(device->CreateTexture2D(&td, &init, texture.out()), S_OK);
    if (texture.p) {
      EXPECT_EQ(device->CreateShaderResourceView(texture.p, nullptr, view.out()), S_OK);
    }
    return view;  // the view keeps its texture
  }

  // The window is twice the back buffer, so Present has to stretch rather than copy.
  gl_test::test_window window{width * 2, height * 2};
  platform::testing::TempDir dir;
  std::string effect_file;
  // Members are destroyed in reverse order. The pipeline objects go first, then the device and the
  // swap chain, and the window, declared first, goes last.
  com<IDXGISwapChain> swap_chain;
  com<ID3D11Device> device;
  com<ID3D11DeviceContext> context;
  com<ID3D11Texture2D> back_buffer;
  com<ID3D11RenderTargetView> rtv;
  com<ID3D11VertexShader> vs;
  com<ID3D11PixelShader> ps;
  com<ID3D11InputLayout> layout;
  com<ID3D11Buffer> vertex_buffer, view_constants, mode_constants;
  com<ID3D11SamplerState> sampler;
  com<ID3D11RasterizerState> rasterizer;
};

// The four corner pixels must hold the clear colour's bytes: 0, 32 ± 1 and 76 ± 1.
TEST_F(D3D11Test, ClearFillsTheBackBufferWithTheColourRoundedToBytes) {
  const float clear[4] = {0, 0.125f, 0.3f, 1};
  context->ClearRenderTargetView(rtv.p, clear);
  const auto rgba = read_back();
  for (UINT y : {0u, height - 1}) {
    for (UINT x : {0u, width - 1}) {
      const auto c = at(rgba, x, y);
      EXPECT_EQ(c[0], 0);
      EXPECT_NEAR(c[1], 32, 1);
      EXPECT_NEAR(c[2], 76, 1);
    }
  }
}

// Each texel covers a 16 x 12 quadrant under point sampling. The sample points sit 2 pixels in
// from the edges, well inside each quadrant: row 0 (red, green) is near the bottom and row 1
// (blue, white) near the top.
TEST_F(D3D11Test, StartQuadShowsTextureRowZeroAtTheBottomInBgraOrder) {
  build_pipeline();
  // 2 x 2 texels, B, G, R, A in memory; row 0 red, green; row 1 blue, white.
  const uint8_t texels[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 255}};
  auto view = texture_view(2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, texels, 8);
  set_mode(0);
  const auto rgba = draw(&view.p, 1);
  using rgb = std::array<int, 3>;
  EXPECT_EQ(at(rgba, 2, height - 2), (rgb{255, 0, 0}));
  EXPECT_EQ(at(rgba, width - 2, height - 2), (rgb{0, 255, 0}));
  EXPECT_EQ(at(rgba, 2, 1), (rgb{0, 0, 255}));
  EXPECT_EQ(at(rgba, width - 2, 1), (rgb{255, 255, 255}));
}

// Mode 1 adds 0.5, about 128 in bytes, to the texel: 64 + 128 = 192 ± 1.
TEST_F(D3D11Test, PixelShaderReadsItsSecondConstantBuffer) {
  build_pipeline();
  const uint8_t grey[4] = {64, 64, 64, 255};
  auto view = texture_view(1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, grey, 4);
  set_mode(1);
  const auto c = at(draw(&view.p, 1), width / 2, height / 2);
  EXPECT_NEAR(c[0], 64 + 128, 1);
}

TEST_F(D3D11Test, ThreeR8PlanesWithOddPitchesSampleExactly) {
  build_pipeline();
  // 3 x 2 planes with pitches 5, 7 and 3 (the last one tight).
  const uint8_t p0[] = {10, 20, 30, 0, 0, 40, 50, 60};
  // With pitch 5, plane 0's second row starts at byte 5. Pitch 7 puts this plane's second row at
  // byte 7. Each array ends with the last row's three bytes and no pad, so only w bytes of the
  // final row exist to read.
  const uint8_t p1[] = {11, 21, 31, 0, 0, 0, 0, 41, 51, 61};
  const uint8_t p2[] = {12, 22, 32, 42, 52, 62};
  com<ID3D11ShaderResourceView> views[3] = {texture_view(3, 2, DXGI_FORMAT_R8_UNORM, p0, 5),
                                            texture_view(3, 2, DXGI_FORMAT_R8_UNORM, p1, 7),
                                            texture_view(3, 2, DXGI_FORMAT_R8_UNORM, p2, 3)};
  // PSSetShaderResources takes an array of raw pointers, so the holders' pointers are copied out.
  ID3D11ShaderResourceView* bound[3] = {views[0].p, views[1].p, views[2].p};
  set_mode(2);
  const auto rgba = draw(bound, 3);
  using rgb = std::array<int, 3>;
  // Texel column 1 of each row, in the middle third of the width; row 0 at the bottom.
  EXPECT_EQ(at(rgba, width / 2, height - 2), (rgb{20, 21, 22}));
  // Pixel 16 of 32 falls in texel column 1 (16 * 3 / 32 = 1.5, rounded down). Pixel row 1 is near
  // the top, which is texture row 1, giving 50, 51 and 52.
  EXPECT_EQ(at(rgba, width / 2, 1), (rgb{50, 51, 52}));
  // Pixel 1 falls in texel column 0 of row 1, giving 40, 41 and 42.
  EXPECT_EQ(at(rgba, 1, 1), (rgb{40, 41, 42}));
}

TEST_F(D3D11Test, WriteDiscardMapsReplaceTextureAndQuad) {
  build_pipeline();
  com<ID3D11Texture2D> texture;
  D3D11_TEXTURE2D_DESC td{4, 4, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DYNAMIC,
                          D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE, 0};
  // Created without initial data, so its storage first gets content through Map.
  ASSERT_EQ(device->CreateTexture2D(&td, nullptr, texture.out()), S_OK);
  com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.p, nullptr, view.out()), S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(texture.p, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  // The loop below writes 16 texels back to back, which is right only with a tight pitch of 4
  // texels * 4 bytes = 16.
  ASSERT_EQ(mapped.RowPitch, 16u);
  // The same four bytes go into every texel. This gives the colour the left half is checked for.
  for (int i = 0; i < 16; ++i) std::memcpy(static_cast<uint8_t*>(mapped.pData) + i * 4, "\x00\xff\x00\xff", 4);
  context->Unmap(texture.p, 0);
  // The quad shrunk to the left half of the target.
  ASSERT_EQ(context->Map(vertex_buffer.p, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  // The first two vertices move from x = 1 to x = 0, so the quad spans clip x from -1 to 0. The u
  // values stay as they were.
  const float left_half[24] = {0, -1, 0.5f, 1, 1, 0, 0, 1, 0.5f, 1, 1, 1, -1, -1, 0.5f, 1, 0, 0, -1, 1, 0.5f, 1, 0, 1};
  std::memcpy(mapped.pData, left_half, sizeof left_half);
  context->Unmap(vertex_buffer.p, 0);
  set_mode(0);
  const auto rgba = draw(&view.p, 1);
  using rgb = std::array<int, 3>;
  EXPECT_EQ(at(rgba, 2, height / 2), (rgb{0, 255, 0}));
  // The right half is outside the shrunk quad, so the clear colour's green of 32 shows there.
  EXPECT_EQ(at(rgba, width - 2, height / 2)[1], 32);
  // Map refuses what the layer cannot serve: a default-usage buffer, another map type.
  EXPECT_EQ(context->Map(view_constants.p, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
  // The vertex buffer is mappable for WRITE_DISCARD, but a READ map on it is refused.
  EXPECT_EQ(context->Map(vertex_buffer.p, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
}

TEST_F(D3D11Test, ViewMatricesInTheConstantBufferZoomAboutTheCentre) {
  build_pipeline();
  const uint8_t texels[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 255}};
  auto view = texture_view(2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, texels, 8);
  identity_matrices m;
  // x' = 0.5x + 0.5 and y' = 0.5y put the quad in clip x from 0 to 1 and y from -0.5 to 0.5, that
  // is pixels 16 to 32 across and 6 to 18 down.
  m.m[0][0] = m.m[0][5] = 0.5f;  // half size
  m.m[0][3] = 0.5f;              // column-major packing: the shift of x sits in the first row's last float
  context->UpdateSubresource(view_constants.p, 0, nullptr, &m, 0, 0);
  set_mode(0);
  const auto rgba = draw(&view.p, 1);
  // The quad now covers x in [0, 1] of clip space, y in [-0.5, 0.5].
  EXPECT_EQ(at(rgba, width / 4, height / 2)[1], 32);
  // Pixel (18, 14) lies in the left half of the quad and below the centre, which is texture row 0,
  // column 0: red.
  EXPECT_EQ(at(rgba, width / 2 + 2, height / 2 + 2), (std::array<int, 3>{255, 0, 0}));
  // Pixel (30, 10) lies right of centre and above it, which is row 1, column 1: white.
  EXPECT_EQ(at(rgba, width - 2, height / 2 - 2), (std::array<int, 3>{255, 255, 255}));
  // Pixel row 1 maps to clip y of about 0.92, above the quad, so the background shows.
  EXPECT_EQ(at(rgba, width - 2, 1)[1], 32);
}

TEST_F(D3D11Test, PresentStretchesTheBackBufferUprightOverTheWindowAlsoAfterAResize) {
  build_pipeline();
  const uint8_t texels[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 255}};
  auto view = texture_view(2, 2, DXGI_FORMAT_B8G8R8A8_UNORM, texels, 8);
  set_mode(0);
  draw(&view.p, 1);
  // Switched on before the Presents that read_window reads back. TearDown switches it off.
  d3d11_testing::capture_presents(true);
  Display* d = gl_test::test_display();
  // The first size is the window's creation size. 80 x 70 is no whole multiple of 32 x 24, so the
  // corners come out right only if Present draws at the new window size.
  for (const auto& size : {std::array<unsigned, 2>{width * 2, height * 2}, std::array<unsigned, 2>{80, 70}}) {
    XResizeWindow(d, window.id(), size[0], size[1]);
    XSync(d, False);
    ASSERT_EQ(swap_chain->Present(0, 0), S_OK);
    // What Present drew at the window's size: texture row 0 (red, green) at the bottom.
    std::vector<uint8_t> rgba(size[0] * size[1] * 4);
    ASSERT_TRUE(d3d11_testing::read_window(swap_chain.p, rgba.data(), size[0], size[1]));
    // read_window's rows are indexed from the bottom, so pixel(0, 0) is the bottom-left corner.
    // Red there means Present shows the back buffer upright.
    auto pixel = [&](unsigned x, unsigned y_from_bottom) {
      const uint8_t* p = &rgba[(y_from_bottom * size[0] + x) * 4];
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const unsigned r = size[0] - 1, t = size[1] - 1;
    using rgb = std::array<int, 3>;
    EXPECT_EQ(pixel(0, 0), (rgb{255, 0, 0})) << size[0] << "x" << size[1];
    EXPECT_EQ(pixel(r, 0), (rgb{0, 255, 0})) << size[0] << "x" << size[1];
    EXPECT_EQ(pixel(0, t), (rgb{0, 0, 255})) << size[0] << "x" << size[1];
    EXPECT_EQ(pixel(r, t), (rgb{255, 255, 255})) << size[0] << "x" << size[1];
  }
}

TEST_F(D3D11Test, DriverTypesRefusedByTheHookFailAndTheOthersStillWork) {
  struct row {
    UINT refused;
    D3D_DRIVER_TYPE type;
    bool works;
  };
  // The hook's mask has bit (1 << type) set for each refused driver type.
  const UINT hw = 1u << D3D_DRIVER_TYPE_HARDWARE, warp = 1u << D3D_DRIVER_TYPE_WARP,
             ref = 1u << D3D_DRIVER_TYPE_REFERENCE;
  // Refusing hardware blocks only hardware, so warp still works. Reference works while hardware
  // and warp are refused, and fails once all three are. The NULL type fails even with nothing
  // refused.
  for (const row& r : {row{hw, D3D_DRIVER_TYPE_HARDWARE, false}, row{hw, D3D_DRIVER_TYPE_WARP, true},
                       row{hw | warp, D3D_DRIVER_TYPE_REFERENCE, true}, row{hw | warp | ref, D3D_DRIVER_TYPE_REFERENCE, false},
                       row{0, D3D_DRIVER_TYPE_NULL, false}}) {
    d3d11_testing::refuse_driver_types(r.refused);
    com<IDXGISwapChain> chain;
    com<ID3D11Device> dev;
    com<ID3D11DeviceContext> ctx;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferDesc = {8, 8, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
    sd.SampleDesc = {1, 0};
    sd.BufferCount = 1;
    sd.OutputWindow = window.native();
    // Each row uses fresh holders and a null feature-level output. On failure the device holder
    // must stay null, which the second check tests.
    const HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, r.type, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &sd,
                                                     chain.out(), dev.out(), nullptr, ctx.out());
    EXPECT_EQ(SUCCEEDED(hr), r.works) << "type " << r.type << " refused " << r.refused;
    EXPECT_EQ(dev.p != nullptr, r.works);
  }
}

TEST_F(D3D11Test, ReleasingTheDeviceFirstLeavesTexturesAndBackBufferUsable) {
  const uint8_t texel[4] = {1, 2, 3, 4};
  auto view = texture_view(1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, texel, 4);
  // ClearState drops the context's binding of the render target view before the view and
  // everything above it are released.
  context->ClearState();
  rtv.reset();
  swap_chain.reset();
  context.reset();
  device.reset();
  std::vector<uint8_t> rgba(width * height * 4);
  // The back buffer is still readable with the device, context and swap chain gone. The objects
  // keep the shared GL core alive themselves.
  EXPECT_TRUE(d3d11_testing::read_texture(back_buffer.p, rgba.data(), rgba.size()));
  view.reset();
  back_buffer.reset();
}

TEST_F(D3D11Test, CompileErrorsComeBackAsTextAndRelativePathsStartBesideTheExecutable) {
  struct row {
    const char* source;  // null: no file
    const char* entry;
    const char* profile;
    const char* expected_text;
  };
  // Each row must fail with E_FAIL and carry error text naming its cause. The causes are an
  // undefined name, a syntax error (the text names the file), a missing entry point, an unserved
  // profile, and a file that does not exist.
  for (const row& r : {row{"float4 PS() : SV_Target { return undefined_name; }", "PS", "ps_4_0", "undefined_name"},
                       row{"float4 PS() : SV_Target { return 1 }", "PS", "ps_4_0", "broken.fx"},
                       row{effect_source, "Missing", "vs_4_0", "Missing"},
                       row{effect_source, "VS", "gs_4_0", "gs_4_0"},
                       row{nullptr, "VS", "vs_4_0", "cannot be read"}}) {
    // dir.file only names a path inside the temporary folder and never creates it.
    const std::string path = r.source ? dir.write("broken.fx", r.source) : dir.file("absent.fx");
    com<ID3D10Blob> code, errors;
    HRESULT result = S_OK;
    EXPECT_EQ(D3DX11CompileFromFileW(wide(path).c_str(), nullptr, nullptr, r.entry, r.profile, 0, 0, nullptr,
                                     code.out(), errors.out(), &result),
              E_FAIL);
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(code.p, nullptr);
    ASSERT_NE(errors.p, nullptr);
    // Reads the error blob as a NUL-terminated C string.
    const std::string text(static_cast<const char*>(errors->GetBufferPointer()));
    EXPECT_NE(text.find(r.expected_text), std::string::npos) << text;
  }
  // A relative name is taken from the executable's folder, not the working directory.
  const std::string beside = platform::ExecutableDirectory() + "/d3d11_test_relative.fx";
  std::FILE* f = std::fopen(beside.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(effect_source, f);
  std::fclose(f);
  // The working directory moves to the temporary folder, where no such file exists, so only a
  // lookup beside the executable can succeed.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  com<ID3D10Blob> code, errors;
  const HRESULT hr = D3DX11CompileFromFileW(L"d3d11_test_relative.fx", nullptr, nullptr, "VS", "vs_4_0", 0, 0,
                                            nullptr, code.out(), errors.out(), nullptr);
  // The directory is restored and the file removed before any check. A failing EXPECT then leaves
  // neither changed for later tests.
  std::filesystem::current_path(cwd);
  std::remove(beside.c_str());
  EXPECT_EQ(hr, S_OK);
  com<ID3D11VertexShader> shader;
  ASSERT_NE(code.p, nullptr);
  // Code compiled for vs_4_0 must be accepted as a vertex shader.
  EXPECT_EQ(device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, shader.out()), S_OK);
  // A pixel shader's code is no vertex shader.
  EXPECT_EQ(device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, nullptr), E_INVALIDARG);
}

TEST_F(D3D11Test, CreationRefusesDescriptionsTheLayerCannotServe) {
  const uint8_t texel[4] = {};
  struct row {
    D3D11_TEXTURE2D_DESC desc;
    bool with_data;
    UINT pitch;
  };
  const D3D11_TEXTURE2D_DESC good{2, 2, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DYNAMIC,
                                  D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE, 0};
  // Copies `good` and applies one change, so each refused row differs from a served description in
  // a single field.
  auto with = [&](auto change) {
    D3D11_TEXTURE2D_DESC d = good;
    change(d);
    return d;
  };
  for (const row& r : {row{with([](auto& d) { d.MipLevels = 0; }), false, 0},
                       row{with([](auto& d) { d.Format = DXGI_FORMAT_R32G32_FLOAT; }), false, 0},
                       row{with([](auto& d) { d.CPUAccessFlags = 0; }), false, 0},
                       row{with([](auto& d) { d.Width = 0; }), false, 0},
                       row{good, true, 7}}) {  // a pitch shorter than a row
    com<ID3D11Texture2D> t;
    D3D11_SUBRESOURCE_DATA init{texel, r.pitch, 0};
    EXPECT_EQ(device->CreateTexture2D(&r.desc, r.with_data ? &init : nullptr, t.out()), E_INVALIDARG);
    EXPECT_EQ(t.p, nullptr);
  }
}

// A global outside every cbuffer is read from the register Direct3D gives $Globals: the lowest
// one the text leaves, beside a cbuffer at register(b0), register(b1) or register(b2). A buffer bound
// there tints the picture; with nothing bound, the global reads as zero.
TEST_F(D3D11Test, GlobalsAreReadFromTheRegisterDirect3DGivesThem) {
  // Each row puts Mode at one register and expects $Globals at the lowest register the text leaves
  // free. With Mode at b0 that is b1; with Mode at b1 or b2 it is b0.
  struct row {
    unsigned mode_register;
    unsigned globals_register;
  };
  for (const row& r : {row{0, 1}, row{1, 0}, row{2, 0}}) {
    SCOPED_TRACE(testing::Message() << "mode at b" << r.mode_register);
    std::string source = effect_source;
    const std::string mode = "register(b1)";
    source.replace(source.find(mode), mode.size(), "register(b" + std::to_string(r.mode_register) + ")");
    const std::string vertex_constants = "register(b0) { matrix World;";
    // Moves View to b5 so it no longer takes b0 in the text. The draw binds the matrices to b5 for
    // the vertex shader.
    source.replace(source.find(vertex_constants), vertex_constants.size(), "register(b5) { matrix World;");
    // Prepended so `tint` sits outside every cbuffer and becomes a global.
    source = "float4 tint;\n" + source;
    const std::string ret = "return mode == 1 ? c + 0.5 : c;";
    source.replace(source.find(ret), ret.size(), "return (mode == 1 ? c + 0.5 : c) + tint;");
    effect_file = dir.write("globals.fx", source);
    // Recompiles from the rewritten file and recreates every pipeline object. out() releases the
    // previous row's objects.
    build_pipeline();
    const uint8_t grey[4] = {64, 64, 64, 255};
    auto view = texture_view(1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, grey, 4);
    const int m[4] = {1, 0, 0, 0};
    com<ID3D11Buffer> mode_buffer, tint_buffer;
    D3D11_BUFFER_DESC bd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA mode_data{m, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&bd, &mode_data, mode_buffer.out()), S_OK);
    // A tint of 0.125 on green only: 0.125 * 255 is about 32, added to green alone.
    const float tint[4] = {0, 0.125f, 0, 0};
    D3D11_SUBRESOURCE_DATA tint_data{tint, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&bd, &tint_data, tint_buffer.out()), S_OK);
    context->VSSetConstantBuffers(5, 1, &view_constants.p);
    context->PSSetConstantBuffers(r.mode_register, 1, &mode_buffer.p);
    // No clear is needed. The full-screen quad overwrites the centre pixel on every draw.
    const auto drawn = [&] {
      context->VSSetShader(vs.p, nullptr, 0);
      context->PSSetShader(ps.p, nullptr, 0);
      context->PSSetShaderResources(0, 1, &view.p);
      context->PSSetSamplers(0, 1, &sampler.p);
      context->RSSetState(rasterizer.p);
      context->Draw(4, 0);
      return at(read_back(), width / 2, height / 2);
    };
    // Nothing at the globals' register: zeros, the plain texel + 0.5.
    const auto untinted = drawn();
    // With no buffer at the globals' register, `tint` reads as zero. What remains is mode 1's
    // texel + 0.5, or 64 + 128.
    EXPECT_NEAR(untinted[0], 64 + 128, 1);
    EXPECT_NEAR(untinted[1], 64 + 128, 1);
    context->PSSetConstantBuffers(r.globals_register, 1, &tint_buffer.p);
    const auto tinted = drawn();
    EXPECT_NEAR(tinted[0], 64 + 128, 1);
    // Green gains the tint's 32 on top of 192, while red stays unchanged.
    EXPECT_NEAR(tinted[1], 64 + 128 + 32, 1);
    // Unbinds the tint so the next row starts with nothing at its own globals register. Without
    // this, the last row would find the tint left at b0 and fail its untinted check.
    ID3D11Buffer* none = nullptr;
    context->PSSetConstantBuffers(r.globals_register, 1, &none);
  }
}

// The layer's own link step: a pair the driver links is S_OK; one it refuses gives its reason,
// and draws nothing.
TEST_F(D3D11Test, APairOfShadersIsLinkedAheadOfItsFirstDrawOrRefusedWithTheDriversReason) {
  // Links the pair ahead of any draw. A pixel shader that compiles and is created with S_OK may
  // still be refused here, with the driver's reason in the log.
  build_pipeline();
  std::string log;
  EXPECT_EQ(d3d11_gl::link_shader_pair(device.p, vs.p, ps.p, &log), S_OK) << log;
  EXPECT_EQ(d3d11_gl::link_shader_pair(device.p, vs.p, nullptr, &log), E_INVALIDARG);

  com<ID3D10Blob> code, errors;
  ASSERT_EQ(D3DX11CompileFromFileW(wide(VORN_HOSTILE_EFFECTS_DIR "/outputs-64.fx").c_str(), nullptr, nullptr, "PS",
                                   "ps_4_0", 0, 0, nullptr, code.out(), errors.out(), nullptr),
            S_OK);
  com<ID3D11PixelShader> refused;
  ASSERT_EQ(device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, refused.out()), S_OK);
  EXPECT_EQ(d3d11_gl::link_shader_pair(device.p, vs.p, refused.p, &log), E_FAIL);
  EXPECT_NE(log.find("the GL driver does not link the vertex and pixel shaders:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("too many fragment shader outputs"), std::string::npos) << log;
  // Asked again (as a draw does), the pair is still refused, with the same reason.
  std::string again;
  // The refused program is kept, so asking again gives E_FAIL with a log identical to the first.
  EXPECT_EQ(d3d11_gl::link_shader_pair(device.p, vs.p, refused.p, &again), E_FAIL);
  EXPECT_EQ(again, log);
  const float clear[4] = {0, 0.125f, 0.3f, 1};
  context->ClearRenderTargetView(rtv.p, clear);
  context->VSSetShader(vs.p, nullptr, 0);
  context->PSSetShader(refused.p, nullptr, 0);
  context->Draw(4, 0);
  // A draw with the refused pair leaves the clear colour: green is still 32 at the centre.
  EXPECT_EQ(at(read_back(), width / 2, height / 2)[1], 32);
}

}  // namespace
