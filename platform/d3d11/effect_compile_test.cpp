// Effect texts of any content through the contained compile: each compiles or gives a reason,
// the compiler's limits hold, this process does not grow with the text, and a compiler that
// crashes, hangs, is killed, runs out of memory or answers wrongly is named for what it did.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d11/d3dx11.h"
#include "platform/d3d11/effect_compiler_client.h"
#include "platform/d3d11/hlsl_compiler.h"
#include "platform/d3d11/testing/effect_variants.h"
#include "platform/process/helper_process.h"
#include "platform/process/testing/descriptor_limit.h"
#include "platform/process/testing/host_end.h"

namespace {

using d3d11_gl::compile_hlsl;
using d3d11_gl::compile_result;
using d3d11_gl::shader_stage;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Peak resident memory in MB: of this process, or of the largest child reaped so far.
long peak_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}
long children_peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

constexpr const char* vertex_shader = "\nfloat4 VS(float3 pos : POSITION) : SV_POSITION { return float4(pos, 1.0) * X; }\n";
std::string with_constant(const std::string& value) { return "static const float X = " + value + ";" + vertex_shader; }

// The reasons a compile that went wrong may give, besides the compiler's own messages.
bool gives_a_reason(const compile_result& r, const std::string& file) {
  return !r.ok && r.errors.find(file) != std::string::npos && r.errors.find("ERROR") != std::string::npos;
}

// The viewer's effect and hostile texts in one table: each compiles or gives its reason, and
// neither the compiler nor this process swells with the text.
TEST(EffectCompile, AnyTextCompilesOrGivesItsReasonWithinTheLimits) {
  const std::string shipped = read(VORN_VIEWER_DX_EFFECT);
  std::string split_calls;
  for (int i = 0; i < 22; ++i) split_calls += i % 2 ? "D\n(" : "D /* a comment */\n// and a line of one\n(";
  split_calls = "#define D(x) x + x\n" + with_constant(split_calls + "1.0" + repeat(")", 22));
  const std::string undef_in_arguments = shipped + "#define SCALE(x) x * 0.5 + x * 0.25\nstatic const float k = SCALE(\n#undef SCALE\n1.0);\n";
  const std::string define_in_arguments =
      "#define TWICE(x) x + x\n#define ONE 1.0\n" + with_constant("TWICE(\n#undef ONE\n#define ONE TWICE(2.0)\nONE)");
  const std::string nested_ifs = "float4 VS(float3 pos : POSITION) : SV_POSITION { float a = pos.x;\n" +
                                 repeat("if (a > 0.5) {\n a = a * 0.5;\n", 16000) + repeat("}\n", 16000) +
                                 "return float4(pos, a); }\n";
  std::string else_if_chain = "float4 VS(float3 pos : POSITION) : SV_POSITION { float a = pos.x;\n if (a > 0.0) a = 1.0;\n";
  for (int i = 1; i < 16000; ++i) else_if_chain += " else if (a > " + std::to_string(i) + ".0) a = " + std::to_string(i) + ".0;\n";
  else_if_chain += "return float4(pos, a); }\n";
  // 50 MB of one token, repeated.
  const std::string one_token = with_constant(repeat("X ", size_t{25} << 20));
  struct row {
    const char* what;
    std::string text;
    const char* must;  // empty: a compile or any reason; "compiles"; else a text the reason holds
  };
  const row rows[] = {
      {"the viewer's effect", shipped, "compiles"},
      {"fixture: #undef inside arguments", read(VORN_HOSTILE_EFFECTS_DIR "/undef-inside-arguments.fx"), ""},
      {"fixture: calls split by newlines", read(VORN_HOSTILE_EFFECTS_DIR "/calls-split-by-newlines-22-deep.fx"), ""},
      {"fixture: macro doubling", read(VORN_HOSTILE_EFFECTS_DIR "/macro-doubling.fx"), ""},
      {"fixture: nesting 10000 deep", read(VORN_HOSTILE_EFFECTS_DIR "/nesting-10000-deep.fx"), ""},
      {"calls split by newlines and comments", split_calls, ""},
      {"#undef inside arguments", undef_in_arguments, ""},
      {"#undef and #define inside arguments", define_in_arguments, ""},
      {"16000 nested if", nested_ifs, ""},
      {"an else-if chain of 16000", else_if_chain, ""},
      {"50 MB of one token", one_token, ""},
      {"a run of 50000 unary minus", with_constant(repeat("- ", 50000) + "1.0"), "compiles"},
      {"a run of 3000000 unary minus", with_constant(repeat("- ", 3000000) + "1.0"), ""},
      {"brackets nested 1000000 deep", with_constant(repeat("(", 1000000) + "1.0" + repeat(")", 1000000)), ""},
  };
  // Hostile texts get a shorter clock: they end by a limit or a message either way.
  d3d11_gl::effect_limits hostile;
  hostile.seconds = 4;
  for (const row& r : rows) {
    const long before = peak_mb();
    const std::string must = r.must;
    const compile_result got =
        compile_hlsl(r.text, "test.fx", "VS", shader_stage::vertex, must == "compiles" ? d3d11_gl::effect_limits{} : hostile);
    if (must == "compiles") {
      EXPECT_TRUE(got.ok) << r.what << ": " << got.errors;
    } else {
      EXPECT_TRUE(got.ok || gives_a_reason(got, "test.fx")) << r.what << ": " << got.errors;
      if (!must.empty()) {
        EXPECT_NE(got.errors.find(must), std::string::npos) << r.what << ": " << got.errors;
      }
    }
    if (!got.ok) std::printf("%s: %.300s\n", r.what, got.errors.c_str());
    // This process holds the text once and the reply: never what the compiler held.
    EXPECT_LT(peak_mb() - before, static_cast<long>(r.text.size() >> 20) + 64) << r.what;
    EXPECT_LT(children_peak_mb(), 1536) << r.what << ": the compiler's limit did not hold";
  }
}

// The real compiler under a limit too small for the viewer's effect: the limit is named.
TEST(EffectCompile, ACompilerThatRunsOutOfItsMemoryLimitSaysSo) {
  d3d11_gl::effect_limits small;
  small.memory_bytes = uint64_t{40} << 20;
  const compile_result starved =
      compile_hlsl(read(VORN_VIEWER_DX_EFFECT), "Effects.fx", "PS", shader_stage::pixel, small);
  EXPECT_FALSE(starved.ok);
  EXPECT_NE(starved.errors.find("Effects.fx: the effect file needed more than 40 MiB to compile"), std::string::npos)
      << starved.errors;
  // The next compile, with the usual limits, is not the worse for it.
  const compile_result next = compile_hlsl(read(VORN_VIEWER_DX_EFFECT), "Effects.fx", "PS", shader_stage::pixel);
  EXPECT_TRUE(next.ok) << next.errors;
}

// A compiler that misbehaves after it took the request (a stand-in program, told how by the
// environment it inherits): the reason says what it did, and none of its answers is believed.
TEST(EffectCompile, ACompilerThatCrashesHangsOrAnswersWronglyIsNamedForWhatItDid) {
  struct row {
    const char* mode;
    const char* reason;
  };
  const row rows[] = {
      {"crash", "the compiler crashed (signal 11)"},
      {"abort", "the compiler crashed (signal 6)"},
      {"exit", "the compiler ended without an answer (it exited with status 0)"},
      {"hang", "the effect file did not compile within 1 s"},
      {"out-of-memory", "the effect file needed more than 1024 MiB to compile"},
      {"wrong-magic", "the compiler's answer does not hold together"},
      {"unsealed", "the compiler's answer does not hold together"},
      {"size-lie", "the compiler's answer does not hold together"},
      {"other-stage", "the compiler's answer does not hold together"},
      {"stage-mismatch", "the compiler's answer does not hold together"},
      {"register-past-the-layer", "the compiler's answer does not hold together"},
      {"huge-cbuffer", "the compiler's answer does not hold together"},
      {"not-a-stage", "the compiler's answer does not hold together"},
      {"no-payload", "the compiler's answer does not hold together"},
      {"unknown-outcome", "the compiler's answer does not hold together"},
      {"stage-too-large", "the effect file's compiled stage is larger than 16 MiB"},
      {"stage-too-large-with-payload", "the compiler's answer does not hold together"},
  };
  d3d11_gl::effect_limits limits;
  limits.program = VORN_EFFECT_COMPILER_STANDIN;
  limits.seconds = 1;
  for (const row& r : rows) {
    ::setenv("VORN_EFFECT_STANDIN", r.mode, 1);
    const compile_result got = compile_hlsl(with_constant("1.0"), "standin.fx", "VS", shader_stage::vertex, limits);
    EXPECT_FALSE(got.ok) << r.mode;
    EXPECT_EQ(got.errors, std::string("ERROR: standin.fx: ") + r.reason + "\n") << r.mode;
  }
  ::unsetenv("VORN_EFFECT_STANDIN");
}

// The children of this process, from the kernel's list of each of its threads' children.
std::vector<pid_t> children() { return platform::testing::ChildrenOf(::getpid()); }

TEST(EffectCompile, ACompilerKilledFromOutsideIsSaidToBeKilled) {
  d3d11_gl::effect_limits limits;
  limits.program = VORN_EFFECT_COMPILER_STANDIN;
  limits.seconds = 600;  // only the kill ends it
  ::setenv("VORN_EFFECT_STANDIN", "hang", 1);
  const std::vector<pid_t> before = children();
  std::thread killer([&] {
    // The compiler is the child that was not there before; it is killed once it has taken the
    // request and waits (in pause, system call 34).
    for (;;) {
      for (pid_t pid : children()) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        std::string number;
        if (std::find(before.begin(), before.end(), pid) == before.end() && call >> number && number == "34") {
          ::kill(pid, SIGKILL);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const compile_result got = compile_hlsl(with_constant("1.0"), "killed.fx", "VS", shader_stage::vertex, limits);
  killer.join();
  ::unsetenv("VORN_EFFECT_STANDIN");
  EXPECT_EQ(got.errors, "ERROR: killed.fx: the compiler was killed (signal 9)\n");
}

// However its host ends mid-compile (exit with the compile in flight on another thread, SIGKILL, a
// crash), the compiler ends with it at once, not when its text is done: this one's macros keep it
// busy for seconds.
TEST(EffectCompile, TheCompilerEndsWithItsHostHoweverTheHostEnds) {
  const std::string host = platform::FindHelperProgram("effect_host_for_tests");
  ASSERT_FALSE(host.empty());
  const std::string text = VORN_HOSTILE_EFFECTS_DIR "/macro-doubling.fx";
  using platform::testing::HostEnd;
  for (HostEnd way : {HostEnd::exit, HostEnd::kill, HostEnd::crash}) {
    SCOPED_TRACE(platform::testing::HostEndName(way));
    std::string error;
    const auto helpers = platform::testing::HelpersAfterHost({host, text, "PS", platform::testing::HostEndName(way)},
                                                              platform::testing::kHelperOutlivesHostAtMost, &error);
    ASSERT_EQ(helpers.size(), 1u) << error;
    EXPECT_TRUE(helpers[0].ended) << "the compiler still ran " << helpers[0].seconds << " s after its host ended";
    std::printf("%s: the compiler ended %.3f s after its host\n", platform::testing::HostEndName(way),
                helpers[0].seconds);
  }
}

// A host at its descriptor limit is told so when the compiled stage cannot be taken in, not that
// the compiler answered wrongly.
TEST(EffectCompile, AHostAtItsDescriptorLimitIsToldSo) {
  const int text = ::open(VORN_VIEWER_DX_EFFECT, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(text, 0);
  d3d11_gl::start_effect_compiler();
  compile_result got;
  {
    platform::testing::DescriptorsLeftFree limit(0);
    ASSERT_TRUE(limit.ok());
    got = d3d11_gl::compile_effect(text, "Effects.fx", "PS", shader_stage::pixel);
  }
  d3d11_gl::end_effect_compiler();
  ::close(text);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.errors,
            "ERROR: Effects.fx: the process has no descriptor free for the compiled stage (Too many open files)\n");
}

TEST(EffectCompile, AMissingCompilerProgramIsNamed) {
  d3d11_gl::effect_limits limits;
  limits.program = "/nonexistent/vorn_effect_compiler";
  const compile_result got = compile_hlsl(with_constant("1.0"), "test.fx", "VS", shader_stage::vertex, limits);
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.errors.find("the compiler cannot be started (/nonexistent/vorn_effect_compiler: No such file"),
            std::string::npos)
      << got.errors;
}

// Globals outside every cbuffer go to $Globals, whose register is Direct3D's: the registers the
// text gives are kept, then of what the stage reads $Globals takes the lowest register left and
// the other cbuffers follow in the order they are declared. Each buffer is told by its size.
TEST(EffectCompile, GlobalsOutsideEveryCbufferTakeTheRegisterDirect3DGivesThem) {
  // Sizes in vec4s: $Globals 4, A 1, B 2, C 3.
  const std::string globals = "float4 g[4];\n", a = "cbuffer A { float4 a; };\n", c = "cbuffer C { float4 c[3]; };\n";
  const auto b_at = [](int n) { return "cbuffer B : register(b" + std::to_string(n) + ") { float4 b[2]; };\n"; };
  const auto ps = [](const std::string& reads) { return "float4 PS() : SV_Target { return " + reads + "; }\n"; };
  std::string all_taken;
  for (int n = 0; n < 14; ++n) all_taken += "cbuffer R" + std::to_string(n) + " : register(b" + std::to_string(n) + ") { float4 r" + std::to_string(n) + "; };\n";
  struct row {
    const char* what;
    std::string text;
    std::vector<std::pair<unsigned, unsigned>> slots;  // register, vec4s
    const char* error;  // instead, a text the error holds
  };
  const row rows[] = {
      {"globals alone", globals + ps("g[3]"), {{0, 4}}, nullptr},
      {"an unread global", globals + ps("1"), {}, nullptr},
      {"register(b2) beside globals", globals + b_at(2) + ps("g[0] + b[1]"), {{0, 4}, {2, 2}}, nullptr},
      {"register(b0) before them: the next", b_at(0) + globals + ps("g[0] + b[0]"), {{0, 2}, {1, 4}}, nullptr},
      {"an unread register(b0) still holds it", b_at(0) + globals + ps("g[0]"), {{0, 2}, {1, 4}}, nullptr},
      {"globals first, whatever comes first", a + globals + b_at(0) + ps("a + g[0] + b[1]"), {{0, 2}, {1, 4}, {2, 1}}, nullptr},
      {"cbuffers in their order, past register(b2)", globals + b_at(2) + a + c + ps("c[0] + a + g[1] + b[0]"),
       {{0, 4}, {1, 1}, {2, 2}, {3, 3}}, nullptr},
      {"an unread cbuffer takes none", a + c + globals + ps("g[1] + c[2]"), {{0, 4}, {1, 3}}, nullptr},
      {"an unread global gives the next its register", globals + a + ps("a"), {{0, 1}}, nullptr},
      {"ConstantBuffer<T> blocks of one type, the second at register(b0)",
       "struct S { float4 v; };\nConstantBuffer<S> first;\n" + globals + "ConstantBuffer<S> second : register(b0);\n" +
           ps("first.v + g[0] + second.v"),
       {{0, 1}, {1, 4}, {2, 1}}, nullptr},
      {"no register left for the globals", all_taken + globals + ps("g[0] + r13"), {},
       "the globals outside every cbuffer ($Globals): no register of b0 to b13 is left"},
      {"a register past b13", b_at(14) + ps("b[0]"), {}, "cbuffer B: its register is past b13"},
  };
  for (const row& r : rows) {
    const compile_result got = compile_hlsl(r.text, "globals.fx", "PS", shader_stage::pixel);
    if (r.error) {
      EXPECT_FALSE(got.ok) << r.what;
      EXPECT_NE(got.errors.find(std::string("globals.fx: ") + r.error), std::string::npos) << r.what << ": " << got.errors;
      continue;
    }
    ASSERT_TRUE(got.ok) << r.what << ": " << got.errors;
    std::vector<std::pair<unsigned, unsigned>> slots;
    for (const auto& b : got.code.cbuffers) slots.emplace_back(b.slot, b.vec4s);
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, r.slots) << r.what;
  }
}

// The viewer's effect with a global added, read or not, compiles in both stages; the pixel
// stage's $Globals then takes b2, past its two cbuffers.
TEST(EffectCompile, TheViewersEffectWithAGlobalCompiles) {
  const std::string shipped = read(VORN_VIEWER_DX_EFFECT);
  ASSERT_FALSE(effect_variants::with_read_global(shipped).empty()) << "the pixel stage's entry moved";
  for (const std::string& text : {effect_variants::with_unused_global(shipped), effect_variants::with_read_global(shipped)}) {
    for (const auto& [entry, stage] : {std::pair{"VS", shader_stage::vertex}, std::pair{"PS", shader_stage::pixel}}) {
      const compile_result got = compile_hlsl(text, "Effects.fx", entry, stage);
      ASSERT_TRUE(got.ok) << entry << ": " << got.errors;
      for (const auto& b : got.code.cbuffers) EXPECT_LT(b.slot, 3u) << entry;
    }
  }
  const compile_result read_by_ps = compile_hlsl(effect_variants::with_read_global(shipped), "Effects.fx", "PS", shader_stage::pixel);
  EXPECT_TRUE(std::any_of(read_by_ps.code.cbuffers.begin(), read_by_ps.code.cbuffers.end(),
                          [](const auto& b) { return b.slot == 2 && b.vec4s == 1; }));
}

// A stage from the compiler (or any blob) is believed only within what the layer binds.
TEST(EffectCompile, AStageIsParsedOnlyWithinWhatTheLayerBinds) {
  const compile_result compiled = compile_hlsl(read(VORN_VIEWER_DX_EFFECT), "Effects.fx", "PS", shader_stage::pixel);
  ASSERT_TRUE(compiled.ok) << compiled.errors;
  d3d11_gl::stage_interface again;
  ASSERT_TRUE(d3d11_gl::parse(d3d11_gl::serialise(compiled.code), again));
  EXPECT_EQ(again.glsl, compiled.code.glsl);
  EXPECT_EQ(again.samplers.size(), compiled.code.samplers.size());
  const std::string head = "vorn-glsl 1\nstage vs\n", tail = "glsl\nvoid main() {}\n";
  for (const std::string& refused : {
           head + "cbuffer 14 4 VS_b14\n" + tail, head + "cbuffer 0 4097 VS_b0\n" + tail, head + "cbuffer 0 0 VS_b0\n" + tail,
           head + "cbuffer -1 4 VS_b0\n" + tail, head + "cbuffer 0 4 VS b0\n" + tail, head + "cbuffer 0 4 0name\n" + tail,
           head + "sampler 128 0 VS_t\n" + tail, head + "sampler 0 16 VS_t\n" + tail, head + "input TEX;COORD0 in_T\n" + tail,
           head + "stage ps\n" + tail, head + "glsl", head + "glsl\n", "vorn-glsl 1\n" + tail, head + " glsl\nx\n",
           std::string("vorn-glsl 2\nstage vs\n") + tail}) {
    d3d11_gl::stage_interface code;
    EXPECT_FALSE(d3d11_gl::parse(refused, code)) << refused;
  }
}

// Through the file road the viewer takes: the text is not read into this process at all.
class HostileEffect : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileEffect, GivesAMessageOrACompileWithoutSwelling) {
  const std::string path = std::string(VORN_HOSTILE_EFFECTS_DIR "/") + GetParam();
  const std::wstring file(path.begin(), path.end());
  const long before = peak_mb();
  for (const char* profile : {"vs_4_0", "ps_4_0"}) {
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    const HRESULT hr = D3DX11CompileFromFileW(file.c_str(), nullptr, nullptr, profile[0] == 'v' ? "VS" : "PS", profile,
                                              0, 0, nullptr, &code, &errors, nullptr);
    if (SUCCEEDED(hr)) {
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(errors, nullptr);
      code->Release();
      continue;
    }
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    const std::string text(static_cast<const char*>(errors->GetBufferPointer()));
    EXPECT_NE(text.find(GetParam()), std::string::npos) << text;
    errors->Release();
  }
  EXPECT_LT(peak_mb() - before, 64) << "MB grown";
  EXPECT_LT(children_peak_mb(), 1536) << "MB at the compiler's peak";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileEffect,
                         ::testing::Values("nesting-10000-deep.fx", "macro-doubling.fx", "undef-inside-arguments.fx",
                                           "calls-split-by-newlines-22-deep.fx"));

}  // namespace
