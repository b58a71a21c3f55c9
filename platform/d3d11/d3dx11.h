// Blobs and the effect-file compiler: HLSL read from a file and made ready for the
// layer's shaders (compiled code), or the compiler's text (errors).
#pragma once

#include "platform/d3d11/d3d11.h"

class ID3D10Blob : public IUnknown {
 public:
  virtual void* GetBufferPointer() = 0;
  virtual SIZE_T GetBufferSize() = 0;
};
using ID3DBlob = ID3D10Blob;

struct D3D10_SHADER_MACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
class ID3D10Include;
class ID3DX11ThreadPump;

// A blob holding a copy of `size` bytes.
ID3D10Blob* make_blob(const void* data, SIZE_T size);

// Compiles `entry` of the HLSL file for `profile` ("vs_4_0", "ps_4_0", and the 5_0
// ones); a relative path is taken from the executable's folder. The file is compiled in the
// effect compiler program, within its limits (effect_compiler_client.h). S_OK with the code in
// `shader`, or E_FAIL with the compiler's text (file, line, column) or the reason the compile
// ended in `errors`.
// Macros, include handler, flags and thread pump are not supported and must be null or 0.
HRESULT D3DX11CompileFromFileW(const wchar_t* file, const D3D10_SHADER_MACRO* defines, ID3D10Include* include,
                               LPCSTR entry, LPCSTR profile, UINT flags1, UINT flags2, ID3DX11ThreadPump* pump,
                               ID3D10Blob** shader, ID3D10Blob** errors, HRESULT* result);
