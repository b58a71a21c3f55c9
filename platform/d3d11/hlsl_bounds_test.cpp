// Effect files that would overflow the compiler's stack or swell it to gigabytes are refused
// with the reason, and text within the bounds still compiles however deeply it nests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/d3d11/d3dx11.h"
#include "platform/d3d11/hlsl_bounds.h"
#include "platform/d3d11/hlsl_compiler.h"

namespace {

using d3d11_gl::check_source_bounds;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, not an error.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Joins n copies of s, so repeat("(", 3) is "((("; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Peak resident memory of this process, in MB.
long peak_mb() {
  // VmHWM is the process's resident high-water mark in kB, so dividing by 1024 gives MB; -1 comes
  // back when the file or that line is absent.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests only the prefix, and stol skips the spaces after the colon and
    // stops at " kB".
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

constexpr const char* vertex_shader = "\nfloat4 VS(float3 pos : POSITION) : SV_POSITION { return float4(pos, 1.0) * X; }\n";

// The expression under test is X's initialiser on the text's first line, so a bound it passes is
// reported at ":1:", as the 257-bracket row expects.
std::string with_constant(const std::string& value) { return "static const float X = " + value + ";" + vertex_shader; }

TEST(HlslBounds, TextPastABoundIsRefusedWithTheBoundAndItsLine) {
  std::string chain = "#define N0 (1.0)\n";  // ten brackets a macro, thirty macros deep
  for (int i = 1; i <= 30; ++i) {
    chain += "#define N" + std::to_string(i) + " " + repeat("(", 10) + "N" + std::to_string(i - 1) + repeat(")", 10) + "\n";
  }
  // M300 yields a single token but expands through 300 macros, past the depth of 256.
  std::string nested_macros = "#define M0 1.0\n";
  for (int i = 1; i <= 300; ++i) nested_macros += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + "\n";
  struct row {
    const char* what;
    std::string text;
    const char* reason;  // empty: within the bounds
  };
  // D applied 20 times gives 2^20 copies of 1.0, and 40000 "1.0 +" give about 80000 tokens, both
  // past 65536; self-referring macros stop expanding, as the preprocessor's rule has them, and a
  // doubling redefined after #undef counts only once.
  const row rows[] = {
      {"nesting fixture", read(VORN_HOSTILE_EFFECTS_DIR "/nesting-10000-deep.fx"), ":59: brackets nested more than 256"},
      {"doubling fixture", read(VORN_HOSTILE_EFFECTS_DIR "/macro-doubling.fx"), ":99: more than 65536 tokens"},
      {"the viewer's effect", read(VORN_VIEWER_DX_EFFECT), ""},
      {"256 brackets", with_constant(repeat("(", 256) + "1.0" + repeat(")", 256)), ""},
      {"257 brackets", with_constant(repeat("(", 257) + "1.0" + repeat(")", 257)), ":1: brackets nested more than 256"},
      {"nesting made by macros", chain + with_constant("N30"), ":32: brackets nested more than 256"},
      {"a function-like doubling",
       "#define D(x) x + x\n" + with_constant(repeat("D(", 20) + "1.0" + repeat(")", 20)), "tokens"},
      {"stringised and pasted arguments stay single",
       "#define S(x) #x\n#define P(a, b) a ## b\n" + with_constant(repeat("S(P(1, 0)) + ", 100) + "1.0"), ""},
      {"macros inside macros", nested_macros + with_constant("M300"), "macros nested more than 256 deep"},
      {"a macro naming itself", "#define X X\n#define A B\n#define B A\n#define F(a) F(a) + a\nA B F(1)\n", ""},
      {"a doubling undone by #undef",
       "#define A0 1.0\n#define A1 (A0 + A0)\n#undef A1\n#define A1 A0\n" + repeat("#define A2 (A1 + A1)\n", 1) +
           with_constant("A2"),
       ""},
      {"many tokens without macros", with_constant(repeat("1.0 + ", 40000) + "1.0"), "tokens"},
  };
  for (const row& r : rows) {
    const std::string why = check_source_bounds(r.text, "test.fx");
    // An empty reason means the text must pass; otherwise the reason need only appear somewhere in
    // the error.
    if (std::string(r.reason).empty()) {
      EXPECT_EQ(why, "") << r.what;
    } else {
      EXPECT_NE(why.find(r.reason), std::string::npos) << r.what << ": " << why;
      // rfind at position 0 checks the error starts with the prefix and the file name given to
      // check_source_bounds.
      EXPECT_EQ(why.rfind("ERROR: test.fx:", 0), 0u) << r.what << ": " << why;
    }
  }
}

// Each runs in a process of its own: the peak memory is the file's.
class HostileEffect : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileEffect, IsRefusedAsAFileThatDoesNotCompileWithoutSwelling) {
  const std::string path = std::string(VORN_HOSTILE_EFFECTS_DIR "/") + GetParam();
  // Copies each char to a wchar_t, which keeps only ASCII paths intact.
  const std::wstring file(path.begin(), path.end());
  for (const char* profile : {"vs_4_0", "ps_4_0"}) {
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    // The profile's first letter picks the entry point, VS for vs_4_0 and PS for ps_4_0.
    const HRESULT hr = D3DX11CompileFromFileW(file.c_str(), nullptr, nullptr, profile[0] == 'v' ? "VS" : "PS", profile,
                                              0, 0, nullptr, &code, &errors, nullptr);
    EXPECT_TRUE(FAILED(hr)) << profile;
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    const std::string text(static_cast<const char*>(errors->GetBufferPointer()));
    EXPECT_NE(text.find(GetParam()), std::string::npos) << text;
    EXPECT_TRUE(text.find("nested") != std::string::npos || text.find("tokens") != std::string::npos) << text;
    errors->Release();
  }
  // The high-water mark covers everything the process did so far, so it bounds both profiles'
  // compiles together.
  EXPECT_LT(peak_mb(), 1024) << "MB at the peak";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileEffect, ::testing::Values("nesting-10000-deep.fx", "macro-doubling.fx"));

TEST(HlslCompile, DeepExpressionsWithinTheBoundsStillCompile) {
  // A run of unary minus nests the parser and the passes after it once a token with no bracket
  // to count: 50000 levels take more stack than a main thread has.
  const std::string text = "float4 VS(float3 pos : POSITION) : SV_POSITION { float a = pos.x; return float4(pos, " +
                           repeat("- ", 50000) + "a); }\n";
  // Unary minuses open no bracket, so the bound check passes them and the 50000-level nesting
  // reaches the compiler itself.
  ASSERT_EQ(check_source_bounds(text, "deep.fx"), "");
  const auto compiled = d3d11_gl::compile_hlsl(text, "deep.fx", "VS", d3d11_gl::shader_stage::vertex);
  EXPECT_TRUE(compiled.ok) << compiled.errors;
  // The viewer's effect must also compile as a pixel stage, not only pass the bounds.
  const auto viewer = d3d11_gl::compile_hlsl(read(VORN_VIEWER_DX_EFFECT), "Effects.fx", "PS", d3d11_gl::shader_stage::pixel);
  EXPECT_TRUE(viewer.ok) << viewer.errors;
}

}  // namespace
