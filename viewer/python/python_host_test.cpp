// The interpreter host with scripting on: search path, built-in modules,
// loading script pipelines and the PipelineWrap fallbacks. No GL context
// exists in this program, so GL calls from scripts must raise.
#include <boost/python.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/tex_src_info.h"
#include "common/vorn_image.h"
#include "platform/debug_output.h"
#include "viewer/loader/data_transfer.h"
#include "viewer/python/pipeline_wrap.h"
#include "viewer/python/python_host.h"
#include "viewer/python/script_modules.h"
#include "viewer/python/testing/python_test_support.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Set by the global environment before the first test runs and read by every test; one host serves
// the whole program.
python_test::ScriptFolder* g_scripts = nullptr;
PythonHost* g_host = nullptr;

// Starts one PythonHost for the whole program, with the temporary script folder as its only extra
// search-path entry.
class HostEnvironment : public ::testing::Environment {
 public:
  // The folder is made first because its path is what the host's search path is built from.
  void SetUp() override {
    scripts_ = std::make_unique<python_test::ScriptFolder>();
    PythonHostSettings settings;
    settings.search_path = {scripts_->path()};
    host_ = std::make_unique<PythonHost>(settings);
    g_scripts = scripts_.get();
    g_host = host_.get();
  }
  // The host is reset before the folder is removed, and the interpreter must no longer be
  // initialised once the host is gone.
  void TearDown() override {
    host_.reset();
    EXPECT_FALSE(Py_IsInitialized());
    scripts_.reset();
  }

 private:
  std::unique_ptr<python_test::ScriptFolder> scripts_;
  std::unique_ptr<PythonHost> host_;
};
// Registering at static-initialisation time makes gtest run SetUp before the first test; gtest
// owns the environment object from then on.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// Stands for a built-in pipeline already in the render context's list.
IPipeline* const kBuiltIn = reinterpret_cast<IPipeline*>(uintptr_t{0x1000});

// Loads a module's pipelines after one stand-in built-in pipeline.
struct Loaded {
  // Starts with the one built-in entry, so a test can see that script pipelines are appended after
  // it and that it stays in place.
  std::vector<IPipeline*> extra{kBuiltIn};
  int count = 0;
  std::string output;
};
// Clears the previous test's pipelines, makes the text the script module, and loads it while
// capturing debugger output, so each test sees only its own module's messages.
Loaded load(std::string_view module_text) {
  g_host->ClearPipelines();
  g_scripts->use(module_text);
  Loaded l;
  platform::DebugCapture capture;
  l.count = g_host->LoadPipelines(l.extra);
  l.output = capture.text();
  return l;
}

// kBuiltIn is not a real object, so it is named here rather than called through.
std::vector<std::string> names_of(const std::vector<IPipeline*>& pipelines) {
  std::vector<std::string> names;
  for (IPipeline* p : pipelines) names.push_back(p == kBuiltIn ? "built-in" : p->name());
  return names;
}

// The search restarts one past each match, so overlapping occurrences count too; used to assert
// that a faulty module gives exactly one error text.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr const char* kTwoPipelines = R"PY(
import PYRender
class First(PYRender.IPipeline):
    def name(self): return "first"
class Second(PYRender.IPipeline):
    def name(self): return "second"
def get_pipeline_array(): return ["First", "Second"]
)PY";

TEST(PythonHostStart, ConfiguredFolderComesFirstThenTheInterpretersOwnPath) {
  ASSERT_TRUE(g_host->is_started());
  EXPECT_EQ(python_test::eval("sys.path[0]"), g_scripts->path()) << python_test::run("import sys");
  // The interpreter's own library folders still follow the configured one rather than being
  // replaced by it.
  EXPECT_EQ(python_test::eval("'/usr/lib/python3.11' in sys.path[1:]"), "True");
  // Debian's interpreter, whatever python3 comes first on PATH.
  EXPECT_EQ(python_test::eval("sys.base_prefix"), "/usr");
}

// PYRender and TGL come from the built-in module table, so they import with no file on the path;
// TOOL has an entry in kScriptModules but is not registered, so its import fails.
TEST(PythonHostStart, PYRenderAndTGLAreBuiltInButTOOLCannotBeImported) {
  EXPECT_EQ(python_test::run("import PYRender, TGL"), "");
  EXPECT_EQ(python_test::eval("'PYRender' in sys.builtin_module_names and 'TGL' in sys.builtin_module_names"),
            "True");
  EXPECT_THAT(python_test::run("import TOOL"), StartsWith("<class 'ModuleNotFoundError'>: No module named 'TOOL'"));
  // Defined all the same.
  EXPECT_STREQ(kScriptModules[2].name, "TOOL");
  EXPECT_FALSE(kScriptModules[2].registered);
}

// The script module is imported under the name PYPipeline, and the host keeps one wrapper and one
// script instance for each array entry.
TEST(PythonHostLoad, PublishesAModulesPipelinesAfterTheBuiltInOnesInArrayOrder) {
  Loaded l = load(kTwoPipelines);
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(l.output, "");
  EXPECT_EQ(names_of(l.extra), (std::vector<std::string>{"built-in", "first", "second"}));
  EXPECT_EQ(g_host->pipelines.size(), 2u);
  EXPECT_EQ(g_host->instances.size(), 2u);
  EXPECT_EQ(python_test::eval("type(sys.modules['PYPipeline']).__name__"), "module");
}

// Each case is a script module with one fault; published lists the pipelines that must still come
// out, in order.
struct BadModuleCase {
  const char* label;
  const char* module;
  std::vector<std::string> published;  // names after the built-in one
  const char* error_start;             // the one error text; null for none
};

class PythonHostBadModules : public ::testing::TestWithParam<BadModuleCase> {};

// Checks that a fault costs only its own entry: the remaining names follow the built-in one, and
// the count matches them. The output must hold exactly one exception text, counted by its "<class
// '" prefix.
TEST_P(PythonHostBadModules, ReportOneErrorAndKeepTheRest) {
  const BadModuleCase& c = GetParam();
  Loaded l = load(c.module);
  std::vector<std::string> expected{"built-in"};
  expected.insert(expected.end(), c.published.begin(), c.published.end());
  EXPECT_EQ(names_of(l.extra), expected);
  EXPECT_EQ(l.count, static_cast<int>(c.published.size()));
  if (c.error_start) {
    EXPECT_THAT(l.output, StartsWith(c.error_start));
    EXPECT_EQ(count_of(l.output, "<class '"), 1u) << l.output;
  } else {
    EXPECT_EQ(l.output, "");
  }
}

// "factory_gives_none" shows an entry returning None is skipped without a message.
// "not_a_pipeline" and "base_constructor_not_run" show that an object whose IPipeline base was
// never initialised is refused with a TypeError. Each test is named after its case's label.
INSTANTIATE_TEST_SUITE_P(
    Cases, PythonHostBadModules,
    ::testing::Values(
        BadModuleCase{"first_name_missing",
                      "import PYRender\nclass Second(PYRender.IPipeline):\n    def name(self): return 'second'\n"
                      "def get_pipeline_array(): return ['Nope', 'Second']\n",
                      {"second"},
                      "<class 'AttributeError'>: module 'PYPipeline' has no attribute 'Nope'"},
        BadModuleCase{"empty_array", "def get_pipeline_array(): return []\n", {}, nullptr},
        BadModuleCase{"syntax_error", "def get_pipeline_array(:\n", {}, "<class 'SyntaxError'>"},
        BadModuleCase{"no_array_function", "x = 1\n", {}, "<class 'AttributeError'>"},
        BadModuleCase{"array_function_raises", "def get_pipeline_array(): raise RuntimeError('no list')\n", {},
                      "<class 'RuntimeError'>: no list: "},
        BadModuleCase{"item_not_a_string",
                      "import PYRender\nclass Second(PYRender.IPipeline):\n    def name(self): return 'second'\n"
                      "def get_pipeline_array(): return [42, 'Second']\n",
                      {"second"},
                      "<class 'TypeError'>"},
        BadModuleCase{"not_a_pipeline",
                      "import PYRender\nclass Plain: pass\nclass Second(PYRender.IPipeline):\n"
                      "    def name(self): return 'second'\n"
                      "def get_pipeline_array(): return ['Plain', 'Second']\n",
                      {"second"},
                      "<class 'TypeError'>: PYPipeline.Plain is not a pipeline"},
        BadModuleCase{"base_constructor_not_run",
                      "import PYRender\nclass Lazy(PYRender.IPipeline):\n    def __init__(self): pass\n"
                      "class Second(PYRender.IPipeline):\n    def name(self): return 'second'\n"
                      "def get_pipeline_array(): return ['Lazy', 'Second']\n",
                      {"second"},
                      "<class 'TypeError'>: PYPipeline.Lazy is not a pipeline"},
        BadModuleCase{"constructor_raises",
                      "import PYRender\nclass Boom(PYRender.IPipeline):\n"
                      "    def __init__(self): raise ValueError('broken script')\n"
                      "class Second(PYRender.IPipeline):\n    def name(self): return 'second'\n"
                      "def get_pipeline_array(): return ['Boom', 'Second']\n",
                      {"second"},
                      "<class 'ValueError'>: broken script: "},
        BadModuleCase{"factory_gives_none",
                      "import PYRender\nclass Second(PYRender.IPipeline):\n    def name(self): return 'second'\n"
                      "def nothing(): return None\n"
                      "def get_pipeline_array(): return ['nothing', 'Second']\n",
                      {"second"},
                      nullptr}),
    [](const ::testing::TestParamInfo<BadModuleCase>& info) { return std::string(info.param.label); });

// With no PYPipeline anywhere on the path, the load reports one ModuleNotFoundError and returns 0.
// The vector passed in comes back exactly as given.
TEST(PythonHostLoad, AMissingScriptModuleLeavesTheBuiltInPipelinesAlone) {
  g_host->ClearPipelines();
  g_scripts->remove();
  std::vector<IPipeline*> extra{kBuiltIn};
  platform::DebugCapture capture;
  EXPECT_EQ(g_host->LoadPipelines(extra), 0);
  EXPECT_THAT(capture.text(), StartsWith("<class 'ModuleNotFoundError'>: No module named 'PYPipeline'"));
  EXPECT_EQ(extra, std::vector<IPipeline*>{kBuiltIn});
}

// The script counts live instances in __init__ and __del__; after two are made, clearing must
// release both Python objects, bringing the count back to 0.
TEST(PythonHostLoad, ClearingDropsTheScriptObjects) {
  load(R"PY(
import PYRender
alive = []
class Counted(PYRender.IPipeline):
    def __init__(self):
        PYRender.IPipeline.__init__(self)
        alive.append(1)
    def __del__(self): alive.pop()
def get_pipeline_array(): return ["Counted", "Counted"]
)PY");
  EXPECT_EQ(python_test::eval("len(sys.modules['PYPipeline'].alive)"), "2");
  g_host->ClearPipelines();
  EXPECT_TRUE(g_host->pipelines.empty());
  EXPECT_EQ(python_test::eval("len(sys.modules['PYPipeline'].alive)"), "0");
}

// --- PipelineWrap -----------------------------------------------------------

// A plane source over bytes of the test's own; records what it was asked.
class BytesSource : public IDataTransfer {
 public:
  // Fills the destination with 0x5a and reports the full size; a size of zero or less copies
  // nothing and returns 0. The address and size of the last call are kept for the test to check.
  int64_t load(uint64_t source_address, void* destination, int64_t size) override {
    last_address = source_address;
    last_size = size;
    if (size <= 0) return 0;
    std::memset(destination, 0x5a, static_cast<size_t>(size));
    return size;
  }
  int release() override { return 0; }
  uint64_t last_address = 0;
  int64_t last_size = -1;
};

// Returns the one script pipeline after the built-in entry, or null when the module did not
// publish exactly one, so a test can assert before calling through it.
IPipeline* only_pipeline(std::string_view module_text, std::string* output = nullptr) {
  Loaded l = load(module_text);
  if (output) *output = l.output;
  return l.extra.size() == 2 ? l.extra[1] : nullptr;
}

// Each operation the class lacks returns 0 and prints the operation's name with an AttributeError;
// name() falls back to the wrapper type's text. The operations the script defines run without any
// output.
TEST(PipelineWrapFallbacks, AClassWithOnlySomeOperationsGetsTheFallbacks) {
  IPipeline* p = only_pipeline(R"PY(
import PYRender
class Partial(PYRender.IPipeline):
    def get_support_table(self): return [("partial.x", 54)]
    def render(self, rc, texture, param): return 7
def get_pipeline_array(): return ["Partial"]
)PY");
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* operation;
    std::function<int()> call;
  };
  // Value-initialised records and a real source give the missing operations valid arguments, so
  // only the absent method can cause the message.
  tag_TexSrcInfo info{};
  vornImage image{};
  BytesSource source;
  const Case cases[] = {
      {"load", [&] { return p->load(&source, &info, &image); }},
      {"upload", [&] { return p->upload(nullptr, &image, nullptr); }},
      {"upload2", [&] { return p->upload2(nullptr, &source, &info, nullptr); }},
  };
  for (const Case& c : cases) {
    platform::DebugCapture capture;
    EXPECT_EQ(c.call(), 0) << c.operation;
    EXPECT_THAT(capture.text(), StartsWith(std::string("PipelineWrap::") + c.operation + "\n<class 'AttributeError'>: "
                                           "PYPipeline.Partial has no method " + c.operation + "()"));
  }
  {
    platform::DebugCapture capture;
    EXPECT_STREQ(p->name(), "boost::python::wrapper<IPipeline>");
    EXPECT_THAT(capture.text(), StartsWith("PipelineWrap::name\n<class 'AttributeError'>"));
  }
  platform::DebugCapture capture;
  EXPECT_EQ(p->render(nullptr, nullptr, nullptr), 7);
  // The table entry keeps the script's name and code, here "partial.x" and 54.
  ASSERT_EQ(p->get_support_table()->size(), 1u);
  EXPECT_STREQ(p->get_support_table()->at(0).name, "partial.x");
  EXPECT_EQ(p->get_support_table()->at(0).code, 54);
  EXPECT_EQ(capture.text(), "");
}

// A result of the wrong type, a None where an int is expected, and a raised exception each give
// the fallback value. Each also gives a message headed by the operation's name.
TEST(PipelineWrapFallbacks, ResultsThatDoNotConvertGiveTheFallback) {
  IPipeline* p = only_pipeline(R"PY(
import PYRender
class Loose(PYRender.IPipeline):
    def name(self): return 12
    def render(self, rc, texture, param): return None
    def load(self, transfer, info, image): raise KeyError("plane")
def get_pipeline_array(): return ["Loose"]
)PY");
  ASSERT_NE(p, nullptr);
  platform::DebugCapture capture;
  EXPECT_STREQ(p->name(), PipelineWrap::kFallbackName);
  EXPECT_EQ(p->render(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(p->load(nullptr, nullptr, nullptr), 0);
  const std::string out = capture.text();
  EXPECT_THAT(out, HasSubstr("PipelineWrap::name\n<class 'TypeError'>"));
  EXPECT_THAT(out, HasSubstr("PipelineWrap::render\n<class 'TypeError'>"));
  EXPECT_THAT(out, HasSubstr("PipelineWrap::load\n<class 'KeyError'>: 'plane': "));
}

// The name text must be a copy held on the C++ side: the first pointer has to keep reading
// "built.0" after Python memory is churned. Since calls % 1 is always 0, the name never changes,
// so the same pointer comes back.
TEST(PipelineWrapName, IsACopyThatOutlivesTheScriptsText) {
  IPipeline* p = only_pipeline(R"PY(
import PYRender
class Built(PYRender.IPipeline):
    calls = 0
    def name(self):
        Built.calls += 1
        return "built." + str(Built.calls % 1)   # a new text on every call
class Quiet(PYRender.IPipeline):
    def name(self): return None
def get_pipeline_array(): return ["Built"]
)PY");
  ASSERT_NE(p, nullptr);
  platform::DebugCapture capture;
  const char* first = p->name();
  // A collection followed by many allocations gives freed Python memory a chance to be reused
  // before the first pointer is read again.
  python_test::run("import gc; gc.collect()\n" + std::string(200, '\n') + "x = ['garbage' * 50 for _ in range(2000)]");
  EXPECT_STREQ(first, "built.0");
  EXPECT_EQ(p->name(), first) << "an unchanged name keeps its pointer";
  EXPECT_EQ(capture.text(), "");

  // A name() that returns None gives kNoName rather than the fallback name.
  IPipeline* quiet = only_pipeline(R"PY(
import PYRender
class Quiet(PYRender.IPipeline):
    def name(self): return None
def get_pipeline_array(): return ["Quiet"]
)PY");
  ASSERT_NE(quiet, nullptr);
  EXPECT_STREQ(quiet->name(), PipelineWrap::kNoName);
}

// An empty first answer is not kept, so the script is asked again. The second answer is read until
// the short tuple ("grow.b",) raises IndexError, so only "grow.a" is kept even though "grow.c"
// follows. That table is then reused without a third call, leaving asked at 2.
TEST(PipelineWrapSupportTable, AnEmptyAnswerIsAskedAgainAndAPartialOneIsKept) {
  IPipeline* p = only_pipeline(R"PY(
import PYRender
class Growing(PYRender.IPipeline):
    asked = 0
    def get_support_table(self):
        Growing.asked += 1
        if Growing.asked == 1: return []
        return iter([("grow.a", 10), ("grow.b",), ("grow.c", 16)])
def get_pipeline_array(): return ["Growing"]
)PY");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->get_support_table()->empty());
  platform::DebugCapture capture;
  const pipeline_support_table* table = p->get_support_table();
  ASSERT_EQ(table->size(), 1u);
  EXPECT_STREQ(table->at(0).name, "grow.a");
  EXPECT_EQ(table->at(0).code, 10);
  EXPECT_THAT(capture.text(), StartsWith("PipelineWrap::get_support_table\n<class 'IndexError'>"));
  EXPECT_EQ(p->get_support_table(), table);
  EXPECT_EQ(python_test::eval("sys.modules['PYPipeline'].Growing.asked"), "2");
}

// The script records what it saw in the module's `seen` list; the C++ side
// checks the records themselves.
constexpr const char* kRecordScript = R"PY(
import PYRender
seen = []
def attempt(what, f):
    try:
        seen.append((what, f()))
    except Exception as e:
        seen.append((what, type(e).__name__))
class Probe(PYRender.IPipeline):
    def load(self, transfer, info, image):
        info.line_size[2] = 640
        attempt("line_size[4]", lambda: info.line_size[4])
        attempt("line_size[-1]", lambda: info.line_size[-1])
        attempt("tex_buffer[4]", lambda: info.tex_buffer[4])
        attempt("image.data[9]", lambda: image.data[9])
        attempt("buffer(-1)", lambda: PYRender.TexBuffer(-1))
        buf = PYRender.TexBuffer(16)
        attempt("size", lambda: buf.size)
        attempt("load 17", lambda: transfer.load(info.tex_buffer[0], buf.data, 17))
        attempt("load -1", lambda: transfer.load(info.tex_buffer[0], buf.data, -1))
        attempt("load None", lambda: transfer.load(info.tex_buffer[0], None, 4))
        attempt("load 16", lambda: transfer.load(info.tex_buffer[0], buf.data, 16))
        data = buf.data
        del buf
        attempt("load kept", lambda: transfer.load(info.tex_buffer[0], data, 16))
        attempt("load int", lambda: transfer.load(info.tex_buffer[0], 1234, 1))
        attempt("tex array", lambda: PYRender.__dict__["glTex2DArray "]()[0])
        attempt("def_void", lambda: PYRender.def_void())
        image.width = 33
        return 5
def get_pipeline_array(): return ["Probe"]
)PY";

// The probe script writes through views of the viewer's records and tries out-of-range indexes,
// negative sizes, oversized and null loads, and a deleted buffer. Each misuse must come back as a
// Python exception rather than a memory access.
TEST(ScriptModulesChecks, IndexesSizesAndBuffersAreCheckedBeforeMemoryIsTouched) {
  IPipeline* p = only_pipeline(kRecordScript);
  ASSERT_NE(p, nullptr);
  tag_TexSrcInfo info{};
  // A recognisable address lets the test check that load passed tex_buffer[0] through to the
  // source unchanged.
  info.tex_buffer[0] = 0xabc000;
  vornImage image{};
  BytesSource source;
  EXPECT_EQ(p->load(&source, &info, &image), 5);
  // The write to line_size[2] and the width of 33 must show up in the caller's own structures, not
  // in copies.
  EXPECT_EQ(info.line_size[2], 640u) << "the view writes the viewer's own record";
  EXPECT_EQ(image.width, 33u);
  EXPECT_EQ(source.last_address, 0xabc000u);
  // The last call to reach the source asked for 16 bytes; the 17-byte, negative-size and None
  // loads were refused before it.
  EXPECT_EQ(source.last_size, 16);
  // "load kept" reads 16 because the pointer taken from buf.data holds a reference to the buffer
  // object, so its memory outlives del buf.
  EXPECT_EQ(python_test::eval("dict(sys.modules['PYPipeline'].seen)"),
            "{'line_size[4]': 'IndexError', 'line_size[-1]': 'IndexError', 'tex_buffer[4]': 'IndexError', "
            "'image.data[9]': 'IndexError', 'buffer(-1)': 'ValueError', 'size': 16, 'load 17': 'ValueError', "
            "'load -1': 'ValueError', 'load None': 'ValueError', 'load 16': 16, 'load kept': 16, "
            "'load int': 'TypeError', 'tex array': 'IndexError', 'def_void': None}");
}

// This program has no GL context, so every GL call and Shader() must raise RuntimeError; the last
// check shows the message names the call.
TEST(ScriptModulesChecks, GLCallsWithoutAContextRaise) {
  const char* calls[] = {
      "TGL.glBindTexture(TGL.GL_TEXTURE_2D, 1)",
      "TGL.glTexParameteri(TGL.GL_TEXTURE_2D, TGL.GL_TEXTURE_MIN_FILTER, TGL.GL_LINEAR)",
      "TGL.glTexImage2D(TGL.GL_TEXTURE_2D, 0, TGL.GL_RGBA, 1, 1, 0, TGL.GL_RGBA, TGL.GL_UNSIGNED_BYTE, None)",
      "TGL.glTexSubImage2D(TGL.GL_TEXTURE_2D, 0, 0, 0, 1, 1, TGL.GL_RGBA, TGL.GL_UNSIGNED_BYTE, None)",
      "TGL.glActiveTexture(0x84C0)",
      "TGL.glBindVertexArray(1)",
      "TGL.glUseProgram(1)",
      "TGL.glDrawArrays(TGL.GL_TRIANGLE_FAN, 0, 4)",
      "PYRender.Shader()",
  };
  ASSERT_EQ(python_test::run("import PYRender, TGL"), "");
  for (const char* call : calls)
    EXPECT_THAT(python_test::run(call), StartsWith("<class 'RuntimeError'>: ")) << call;
  EXPECT_THAT(python_test::run("TGL.glUseProgram(1)"), HasSubstr("glUseProgram: no OpenGL context is current"));
}

// pixel_format_ names cover codes 0 to 15 except rgba32, which gives 15 names; the GL constants
// carry the standard enum values.
TEST(ScriptModulesConstants, CarryTheViewersValues) {
  ASSERT_EQ(python_test::run("import PYRender, TGL"), "");
  EXPECT_EQ(python_test::eval("(PYRender.pixel_format_bgra32, PYRender.pixel_format_nv12, "
                              "PYRender.pixel_format_unknown)"),
            "(15, 11, 0)");
  // Codes 0 to 15 but rgba32 are named; rgba32 is used as a number.
  EXPECT_EQ(python_test::eval("len([n for n in dir(PYRender) if n.startswith('pixel_format_')])"), "15");
  EXPECT_EQ(python_test::eval("hasattr(PYRender, 'pixel_format_rgba32')"), "False");
  EXPECT_EQ(python_test::eval("(TGL.GL_TEXTURE_2D, TGL.GL_RGBA, TGL.GL_TRIANGLE_FAN, TGL.GL_FRAGMENT_SHADER)"),
            "(3553, 6408, 6, 35632)");
}

}  // namespace
