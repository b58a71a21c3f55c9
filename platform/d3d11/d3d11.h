// The Direct3D 11 subset the Direct3D viewer calls, drawn through OpenGL: names,
// description records and enumerations as the viewer's code knows them. Every
// object is reference counted; objects keep the GL context alive, so releasing
// the device before its textures is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/native_window.h"

using HRESULT = std::int32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using BOOL = int;
using FLOAT = float;
using SIZE_T = std::size_t;
using LPCSTR = const char*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
};

enum D3D_DRIVER_TYPE : UINT {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};

enum D3D_FEATURE_LEVEL : UINT {
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
};

enum D3D11_USAGE : UINT {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

enum D3D11_BIND_FLAG : UINT {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_RENDER_TARGET = 0x20,
};

enum D3D11_CPU_ACCESS_FLAG : UINT {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_MAP : UINT {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

enum D3D11_PRIMITIVE_TOPOLOGY : UINT {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
  D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
  D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};

enum D3D11_INPUT_CLASSIFICATION : UINT {
  D3D11_INPUT_PER_VERTEX_DATA = 0,
  D3D11_INPUT_PER_INSTANCE_DATA = 1,
};

enum D3D11_FILTER : UINT {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
};

enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
};

enum D3D11_COMPARISON_FUNC : UINT {
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_ALWAYS = 8,
};

enum D3D11_FILL_MODE : UINT {
  D3D11_FILL_WIREFRAME = 2,
  D3D11_FILL_SOLID = 3,
};

enum D3D11_CULL_MODE : UINT {
  D3D11_CULL_NONE = 1,
  D3D11_CULL_FRONT = 2,
  D3D11_CULL_BACK = 3,
};

enum DXGI_SWAP_EFFECT : UINT {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
};

enum DXGI_USAGE : UINT {
  DXGI_USAGE_SHADER_INPUT = 0x10,
  DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20,
};

enum D3D11_CREATE_DEVICE_FLAG : UINT {};

inline constexpr UINT D3D11_SDK_VERSION = 7;
inline constexpr FLOAT D3D11_FLOAT32_MAX = 3.402823466e+38f;
inline constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xffffffffu;
inline constexpr UINT D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION = 16384;  // the largest texture side

struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  UINT ScanlineOrdering;
  UINT Scaling;
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

// OutputWindow is the X window (with the connection it belongs to) the swap chain presents into.
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  platform::NativeGLWindow OutputWindow;
  BOOL Windowed;
  DXGI_SWAP_EFFECT SwapEffect;
  UINT Flags;
};

struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

struct D3D11_BUFFER_DESC {
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  UINT StructureByteStride;
};

struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

struct D3D11_BOX {
  UINT left, top, front, right, bottom, back;
};

struct D3D11_INPUT_ELEMENT_DESC {
  LPCSTR SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D11_INPUT_CLASSIFICATION InputSlotClass;
  UINT InstanceDataStepRate;
};

struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter;
  D3D11_TEXTURE_ADDRESS_MODE AddressU;
  D3D11_TEXTURE_ADDRESS_MODE AddressV;
  D3D11_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  UINT MaxAnisotropy;
  D3D11_COMPARISON_FUNC ComparisonFunc;
  FLOAT BorderColor[4];
  FLOAT MinLOD;
  FLOAT MaxLOD;
};

struct D3D11_RASTERIZER_DESC {
  D3D11_FILL_MODE FillMode;
  D3D11_CULL_MODE CullMode;
  BOOL FrontCounterClockwise;
  int DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  BOOL DepthClipEnable;
  BOOL ScissorEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
};

struct D3D11_VIEWPORT {
  FLOAT TopLeftX;
  FLOAT TopLeftY;
  FLOAT Width;
  FLOAT Height;
  FLOAT MinDepth;
  FLOAT MaxDepth;
};

// The common root: reference counting. A new object starts at one reference.
class IUnknown {
 public:
  ULONG AddRef();
  // Deletes the object when the last reference goes; the count after the call.
  ULONG Release();

 protected:
  IUnknown() = default;
  virtual ~IUnknown() = default;
  IUnknown(const IUnknown&) = delete;
  IUnknown& operator=(const IUnknown&) = delete;

 private:
  ULONG refs_ = 1;
};

class ID3D11DeviceChild : public IUnknown {};
class ID3D11Resource : public ID3D11DeviceChild {};
class ID3D11View : public ID3D11DeviceChild {};

class ID3D11Texture2D : public ID3D11Resource {
 public:
  virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
class ID3D11Buffer : public ID3D11Resource {
 public:
  virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
class ID3D11RenderTargetView : public ID3D11View {};
class ID3D11ShaderResourceView : public ID3D11View {};
class ID3D11VertexShader : public ID3D11DeviceChild {};
class ID3D11PixelShader : public ID3D11DeviceChild {};
class ID3D11InputLayout : public ID3D11DeviceChild {};
class ID3D11SamplerState : public ID3D11DeviceChild {};
class ID3D11RasterizerState : public ID3D11DeviceChild {};
class ID3D11ClassLinkage;
class ID3D11DepthStencilView;
struct D3D11_SHADER_RESOURCE_VIEW_DESC;
struct D3D11_RENDER_TARGET_VIEW_DESC;

class ID3D11DeviceContext : public ID3D11DeviceChild {
 public:
  virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) = 0;
  virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
  virtual void RSSetState(ID3D11RasterizerState* state) = 0;
  virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
  virtual void IASetVertexBuffers(UINT start_slot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                  const UINT* offsets) = 0;
  virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassLinkage* const* instances, UINT count) = 0;
  virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassLinkage* const* instances, UINT count) = 0;
  virtual void VSSetConstantBuffers(UINT start_slot, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetConstantBuffers(UINT start_slot, UINT count, ID3D11Buffer* const* buffers) = 0;
  virtual void PSSetShaderResources(UINT start_slot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
  virtual void PSSetSamplers(UINT start_slot, UINT count, ID3D11SamplerState* const* samplers) = 0;
  virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                      D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  virtual void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                 UINT row_pitch, UINT depth_pitch) = 0;
  virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) = 0;
  virtual void Draw(UINT vertex_count, UINT start_vertex) = 0;
  virtual void ClearState() = 0;
};

class ID3D11Device : public IUnknown {
 public:
  virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                         ID3D11RenderTargetView** view) = 0;
  virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                  ID3D11Texture2D** texture) = 0;
  virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** view) = 0;
  virtual HRESULT CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                     ID3D11VertexShader** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                    ID3D11PixelShader** shader) = 0;
  virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* vs_code,
                                    SIZE_T vs_length, ID3D11InputLayout** layout) = 0;
  virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                               ID3D11Buffer** buffer) = 0;
  virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
  virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
  virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
  virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
};

class IDXGISwapChain : public IUnknown {
 public:
  // Buffer 0 is the back buffer (an ID3D11Texture2D); `iid` is not read.
  virtual HRESULT GetBuffer(UINT buffer, const void* iid, void** surface) = 0;
  // Shows the back buffer in the window, stretched to the window's size.
  virtual HRESULT Present(UINT sync_interval, UINT flags) = 0;
};

// A pointer for GetBuffer's interface id; only the back buffer's texture is served.
inline constexpr const void* IID_ID3D11Texture2D = nullptr;

class IDXGIAdapter;
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;

HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, HMODULE software,
                                      UINT flags, const D3D_FEATURE_LEVEL* feature_levels, UINT level_count,
                                      UINT sdk_version, const DXGI_SWAP_CHAIN_DESC* swap_chain_desc,
                                      IDXGISwapChain** swap_chain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* feature_level, ID3D11DeviceContext** context);

namespace d3d11_gl {
// The layer's own step, which Direct3D does not have: GL links a vertex and a pixel shader into
// one program, and a driver may refuse the pair (more outputs, varyings or textures than it
// has). Linked ahead of the pair's first draw, a refusal is known when the shaders are made:
// S_OK, or E_FAIL with the driver's reason in `log`. A refused pair draws nothing.
HRESULT link_shader_pair(ID3D11Device* device, ID3D11VertexShader* vs, ID3D11PixelShader* ps, std::string* log);
}  // namespace d3d11_gl

namespace d3d11_testing {
// Driver types whose device creation fails (bit 1 << type), to test a caller's ladder; 0 refuses none.
void refuse_driver_types(UINT mask);
// RGBA bytes of a render-target texture (the back buffer), row 0 first as Direct3D numbers rows.
bool read_texture(ID3D11Texture2D* texture, unsigned char* rgba, SIZE_T size);
// While on, each Present keeps a copy of what it drew into the window just before the swap
// (other windows on the screen cannot cover it).
void capture_presents(bool on);
// RGBA bytes of the last captured Present, bottom row first; false when none was captured
// or its size differs.
bool read_window(IDXGISwapChain* swap_chain, unsigned char* rgba, UINT width, UINT height);
}  // namespace d3d11_testing
