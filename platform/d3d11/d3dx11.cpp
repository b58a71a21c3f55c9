/*
 * Wraps the out-of-process effect compiler in the D3DX calling form: the wide path becomes UTF-8,
 * is resolved beside the executable, opened, and only its descriptor goes to compile_effect. Each
 * outcome comes back as a blob, which owns a copy of its bytes: the serialised stage in `shader`,
 * or text in `errors` via fail. Both output blobs are cleared first, so any failure leaves
 * `shader` null.
 */
#include "platform/d3d11/d3dx11.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d11/effect_compiler_client.h"
#include "platform/executable_path.h"
#include "platform/process/unique_fd.h"

namespace {

class blob final : public ID3D10Blob {
 public:
  // The bytes are copied, so the caller may free its buffer as soon as make_blob returns.
  blob(const void* data, SIZE_T size) : bytes_(static_cast<const char*>(data), static_cast<const char*>(data) + size) {}
  void* GetBufferPointer() override { return bytes_.data(); }
  SIZE_T GetBufferSize() override { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
};

// wchar_t holds UTF-32 code points here.
std::string to_utf8(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two bytes up to U+07FF: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Code points from 0x10000 take four bytes.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Fills `errors` and `result` and returns E_FAIL, so callers can return its value directly.
HRESULT fail(std::string_view text, ID3D10Blob** errors, HRESULT* result) {
  if (errors) *errors = make_blob(text.data(), text.size() + 1);  // with its terminating zero, as text
  if (result) *result = E_FAIL;
  return E_FAIL;
}

}  // namespace

ID3D10Blob* make_blob(const void* data, SIZE_T size) { return new blob(data, size); }

HRESULT D3DX11CompileFromFileW(const wchar_t* file, const D3D10_SHADER_MACRO* defines, ID3D10Include* include,
                               LPCSTR entry, LPCSTR profile, UINT flags1, UINT flags2, ID3DX11ThreadPump* pump,
                               ID3D10Blob** shader, ID3D10Blob** errors, HRESULT* result) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  // Any unsupported argument that is set gives E_INVALIDARG with no error text.
  if (!file || !entry || !profile || defines || include || pump || flags1 || flags2) {
    if (result) *result = E_INVALIDARG;
    return E_INVALIDARG;
  }
  const std::string_view p(profile);
  d3d11_gl::shader_stage stage;
  // Only these six profiles are accepted; any other, such as "gs_5_0", fails with its name in
  // `errors`.
  if (p == "vs_4_0" || p == "vs_4_1" || p == "vs_5_0") {
    stage = d3d11_gl::shader_stage::vertex;
  } else if (p == "ps_4_0" || p == "ps_4_1" || p == "ps_5_0") {
    stage = d3d11_gl::shader_stage::pixel;
  } else {
    return fail(std::string("unsupported profile ") + profile + "\n", errors, result);
  }
  const std::string name = to_utf8(file);
  const std::string path = platform::ResolveBesideExecutable(name);
  // The compiler reads the file itself: its text never passes through this process. A FIFO must
  // not hold the open.
  const platform::UniqueFd text(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // A failed open or fstat, a directory or a FIFO all fail here.
  if (text.get() < 0 || ::fstat(text.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(path + ": the file cannot be read\n", errors, result);
  // The unresolved name, not the full path, is what the compiler's messages show.
  const auto compiled = d3d11_gl::compile_effect(text.get(), name, entry, stage);
  if (!compiled.ok) return fail(compiled.errors, errors, result);
  const std::string code = d3d11_gl::serialise(compiled.code);
  if (shader) *shader = make_blob(code.data(), code.size());
  if (result) *result = S_OK;
  return S_OK;
}
