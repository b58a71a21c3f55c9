// The current plug-in on one context: textures through pixel buffers, programs,
// vertex buffers drawn into the window, descriptors and refused input.
// gtest first: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/format_planes.h"
#include "platform/debug_output.h"
#include "platform/temp_dir_for_tests.h"
#include "plugin_test_support.h"
#include "rendergl/core/glsl_shader.h"
#include "rendergl/current/gl_render_context.h"
#include "rendergl/current/gl_vertex_buffer.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

using plugin_test::expected_bgra;
using plugin_test::pattern;
using plugin_test::source;
using plugin_test::texture_bgra;
using plugin_test::texture_size;

// One context for the whole program; every test checks that it raised no GL error.
class RenderGL : public ::testing::Test {
 protected:
  // Runs once for every fixture derived from RenderGL: one 64 x 64 window and one context serve
  // all their tests. A failed create leaves rc null, which SetUp then reports in each test instead
  // of failing here.
  static void SetUpTestSuite() {
    window = new gl_test::test_window(64, 64);
    rc = GLRenderContext::create({gl_test::test_display(), window->id()});
  }
  // The context is released before the window it draws into is deleted.
  static void TearDownTestSuite() {
    DestroyContext();
    delete window;
    window = nullptr;
  }
  static void DestroyContext() {
    // Nulling rc afterwards lets TearDown skip its checks once the context is gone.
    if (rc) rc->Release();
    rc = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(rc, nullptr) << "no context: run under Xvfb (scripts/run-tests)";
    // A test can leave another context current, as ObjectsReleasedWhileAnotherContextIsCurrent
    // does, so each test starts by making rc current again.
    rc->MakeCurrent();
    // glGetError returns and clears one flag per call, so this loop drains every error left by
    // earlier tests before this one is judged.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    if (!rc) return;
    rc->MakeCurrent();
    // Any GL error the test raised and did not read fails it here.
    const GLenum pending = glGetError();
    EXPECT_EQ(pending, static_cast<GLenum>(GL_NO_ERROR));
    // The plug-in reports GL errors to the debug output as glError lines; tests that raise some on
    // purpose clear `debug` before they end.
    EXPECT_EQ(debug.text().find("glError"), std::string::npos) << debug.text();
  }
  // Valid only for textures made by this plug-in's context; i picks the GL texture of plane i.
  static unsigned name(Texture* t, unsigned i) { return static_cast<GLTexture2D*>(t)->names.at(i); }

  static gl_test::test_window* window;
  static GLRenderContext* rc;
  // A new fixture is made for each test, so this holds the debug output of the current test alone.
  platform::DebugCapture debug;
};
gl_test::test_window* RenderGL::window = nullptr;
GLRenderContext* RenderGL::rc = nullptr;

// ---- textures through pixel buffers, read back byte for byte ----

struct UploadCase {
  int format, width, height;
  int pad;  // bytes past each row; -1 passes no pitches (rows packed)
};

// The shapes every format is sent in.
constexpr UploadCase shapes[] = {
    {0, 5, 3, 0},   // odd: rows of 5, 15 or 10 bytes, not 4-aligned
    {0, 5, 3, 3},   // a pitch wider than the row by an odd amount
    {0, 6, 4, -1},  // no pitches: packed rows
    {0, 64, 48, 0},
};

// Each plane as the host lays it out, and what its texture must hold.
struct HostPlane {
  // texels is the GL texture's width, which can differ from the pixel width; row_bytes is the
  // packed size of one host row.
  int texels, rows;
  std::size_t row_bytes;
  source layout;
};
// Gives the expected planes for each format. For format 8 at 6 x 4, for example, 12 host bytes a
// row hold 3 BGRA texels, so the texture is 3 x 4. Formats 4 to 7 fall to the default and take
// three one-channel planes from format_plane_layout, such as the 640 x 480, 320 x 240 and 320 x
// 240 that TexturesWithoutPixelsGetTheirSizes expects for format 6.
std::vector<HostPlane> host_planes(int format, int w, int h) {
  const FormatPlaneLayout l = format_plane_layout(static_cast<uint32_t>(format), static_cast<uint32_t>(w),
                                                  static_cast<uint32_t>(h));
  switch (format) {
    case 1: return {{w, h, std::size_t(w), source::red}};
    // These come back byte for byte, whatever channel order their names suggest.
    case 2: case 13: case 15: return {{w, h, std::size_t(4 * w), source::bgra}};
    // Three bytes a pixel, expected back with R and B swapped and an opaque alpha.
    case 3: case 12: case 14: return {{w, h, std::size_t(3 * w), source::rgb}};
    case 8: case 9: return {{w / 2, h, std::size_t(2 * w), source::bgra}};
    default: {
      std::vector<HostPlane> out;
      for (int i = 0; i < 3; ++i)
        out.push_back({int(l.widths[i]), int(l.rows[i]), std::size_t(l.pitches[i]), source::red});
      return out;
    }
  }
}

// Sends each plane with the case's padding and checks every plane's size and bytes directly from
// the GL. It then reads plane 0 back through the plug-in into a buffer with a 16-byte guard at its
// end.
void upload_and_read_back(GLRenderContext* rc, const UploadCase& c) {
  // The same as RenderGL::name, repeated here because this is a free function.
  auto name = [](Texture* t, unsigned i) { return static_cast<GLTexture2D*>(t)->names.at(i); };
  const std::vector<HostPlane> planes = host_planes(c.format, c.width, c.height);
  std::vector<std::vector<uint8_t>> data;
  std::vector<void*> pointers;
  std::vector<int> pitches;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    // A pad of -1 counts as 0 here. Format 15 at 5 x 3 with pad 3, for example, gives row_bytes
    // 20, a pitch of 23 and 69 bytes of plane data.
    const std::size_t pitch = planes[i].row_bytes + std::size_t(std::max(c.pad, 0));
    // Seeds differ by format and plane (42 for plane 2 of format 4), so planes swapped by the
    // plug-in would show up.
    data.push_back(pattern(pitch * std::size_t(planes[i].rows), unsigned(c.format * 10 + i)));
    pointers.push_back(data.back().data());
    pitches.push_back(int(pitch));
  }
  // Without pitches the plug-in must assume packed rows; the pitches vector still holds the packed
  // values that the expected bytes are built from.
  Texture* t = rc->CreateTexture(c.width, c.height, c.format, pointers.data(), c.pad < 0 ? nullptr : pitches.data());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->GetPlaneCount(), int(planes.size()));
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const HostPlane& p = planes[i];
    EXPECT_EQ(texture_size(name(t, unsigned(i))), std::make_pair(p.texels, p.rows)) << "plane " << i;
    EXPECT_EQ(texture_bgra(name(t, unsigned(i))),
              expected_bgra(data[i].data(), p.texels, p.rows, std::size_t(pitches[i]), p.layout))
        << "plane " << i;
  }

  // The plug-in's own read-back of plane 0, with a guard past the caller's buffer.
  const HostPlane& p0 = planes[0];
  // The read-back has four bytes a texel: format 8 at 6 x 4 gives 3 x 4 x 4 = 48 bytes.
  const std::size_t bytes = std::size_t(p0.texels) * std::size_t(p0.rows) * 4;
  std::vector<uint8_t> out(bytes + 16, 0xEE);
  void* dst[1] = {out.data()};
  EXPECT_EQ(rc->ReadTexture(t, dst, nullptr, c.format, p0.texels, p0.rows), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(bytes)),
            expected_bgra(data[0].data(), p0.texels, p0.rows, std::size_t(pitches[0]), p0.layout));
  // The guard must be untouched, so nothing was written past the size asked for.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + std::ptrdiff_t(bytes), out.end()), std::vector<uint8_t>(16, 0xEE));
  t->Release();
}

class Uploads : public RenderGL, public ::testing::WithParamInterface<int> {};

TEST_P(Uploads, EveryPlaneReadsBackAsItWasSent) {
  // Each shape is copied and given this suite's format before it is sent.
  for (UploadCase c : shapes) {
    c.format = GetParam();
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " pad " + std::to_string(c.pad));
    upload_and_read_back(rc, c);
  }
}

// Codes 10 and 11 are left out because they have no layout and make no texture, as
// FormatsWithoutALayoutOrNegativeSizesMakeNoTexture expects.
INSTANTIATE_TEST_SUITE_P(Formats, Uploads, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15),
                         [](const auto& info) { return "format" + std::to_string(info.param); });

TEST_F(RenderGL, TexturesWithoutPixelsGetTheirSizes) {
  // Null planes still give each plane its storage.
  Texture* t = rc->CreateTexture(640, 480, 6, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->GetPlaneCount(), 3);
  EXPECT_EQ(texture_size(name(t, 0)), std::make_pair(640, 480));
  EXPECT_EQ(texture_size(name(t, 1)), std::make_pair(320, 240));
  EXPECT_EQ(texture_size(name(t, 2)), std::make_pair(320, 240));
  const TextureDesc* d = t->GetDesc();
  EXPECT_EQ(d->min_filter, 1);
  EXPECT_EQ(d->mag_filter, 1);
  t->Release();

  t = rc->CreateTexture(640, 480, 8, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  // Format 8 packs two pixels into a texel, so 640 pixels make 320 texels.
  EXPECT_EQ(texture_size(name(t, 0)), std::make_pair(320, 480));
  t->Release();

  // A texture with no planes until its first update; UpdateTexture with format 15 and no pixels
  // gives it one plane.
  Texture* empty = rc->CreateEmptyTexture();
  EXPECT_EQ(empty->GetPlaneCount(), 0);
  EXPECT_EQ(rc->UpdateTexture(empty, nullptr, nullptr, 15, 2, 2), 0);
  EXPECT_EQ(empty->GetPlaneCount(), 1);
  empty->Release();
}

TEST_F(RenderGL, PixelBuffersAreMadeOnceAndGrowOnlyForLargerTransfers) {
  // Released first so that the checks below do not depend on buffers left by earlier tests.
  rc->upload_buffers.release();
  Texture* t = rc->CreateTexture(16, 16, 15, nullptr, nullptr);
  EXPECT_FALSE(rc->upload_buffers.created()) << "no pixels, no buffers";

  std::vector<uint8_t> big = pattern(32 * 32 * 4, 1);
  void* planes[1] = {big.data()};
  // The first upload with pixels makes the set: four buffers, the first sized for 16 x 16 x 4 =
  // 1024 bytes. Only the first 1024 bytes of `big` are read, since the rows are packed.
  ASSERT_EQ(rc->UpdateTexture(t, planes, nullptr, 15, 16, 16), 0);
  ASSERT_EQ(rc->upload_buffers.count, 4);
  const unsigned first = rc->upload_buffers.buffers[0].id;
  EXPECT_EQ(rc->upload_buffers.sizes[0], 1024u);
  // 8 x 8 needs only 256 bytes, which fits in the existing store.
  ASSERT_EQ(rc->UpdateTexture(t, planes, nullptr, 15, 8, 8), 0);
  EXPECT_EQ(rc->upload_buffers.sizes[0], 1024u) << "a smaller transfer keeps the store";
  // 32 x 32 needs 4096 bytes: the store grows but keeps its GL name.
  ASSERT_EQ(rc->UpdateTexture(t, planes, nullptr, 15, 32, 32), 0);
  EXPECT_EQ(rc->upload_buffers.sizes[0], 4096u);
  EXPECT_EQ(rc->upload_buffers.buffers[0].id, first);
  // A row of 32 BGRA texels is 128 bytes.
  EXPECT_EQ(texture_bgra(name(t, 0)), expected_bgra(big.data(), 32, 32, 128, source::bgra));
  t->Release();
}

// ---- refused input loses nothing ----

TEST_F(RenderGL, FormatsWithoutALayoutOrNegativeSizesMakeNoTexture) {
  // Codes without a layout: 10 and 11 inside the range, and 0, 16, 23, 55 and -1 outside it.
  for (int f : {0, 10, 11, 16, 23, 55, -1}) EXPECT_EQ(rc->CreateTexture(4, 4, f, nullptr, nullptr), nullptr) << f;
  EXPECT_EQ(rc->CreateTexture(-4, 4, 15, nullptr, nullptr), nullptr);
  EXPECT_EQ(rc->CreateTexture(4, -1, 6, nullptr, nullptr), nullptr);
}

// Makes a 4 x 4 one-channel texture; its GL name and bytes are compared after all the refused
// calls below.
TEST_F(RenderGL, RefusedUpdatesLeaveTheTextureAsItWas) {
  std::vector<uint8_t> pixels = pattern(4 * 4, 7);
  void* planes[1] = {pixels.data()};
  const int pitches[1] = {4};
  Texture* t = rc->CreateTexture(4, 4, 1, planes, pitches);
  ASSERT_NE(t, nullptr);
  const unsigned before_name = name(t, 0);
  const std::vector<uint8_t> before = texture_bgra(before_name);

  // Large enough that no refusal can come from too few bytes, with three plane pointers so that a
  // three-plane format would not read past the array.
  std::vector<uint8_t> other = pattern(64 * 64 * 4, 8);
  void* other_planes[3] = {other.data(), other.data(), other.data()};
  // Shorter than the 4-byte rows of format 1 at width 4.
  const int short_pitch[3] = {3, 3, 3};
  TexturePlane record{};
  record.width = 4;
  record.height = 4;
  record.layout = texture_layout_red;
  record.data = other.data();
  const TextureDesc linear = linear_texture_desc();
  TexturePlane bad_layout = record;
  bad_layout.layout = 9;
  TexturePlane negative = record;
  negative.height = -2;
  TexturePlane five[5] = {record, record, record, record, record};

  // Refusals through UpdateTexture: formats 11 and 0 have no layout, followed by a negative width,
  // a short pitch and a null texture.
  EXPECT_EQ(rc->UpdateTexture(t, other_planes, nullptr, 11, 4, 4), -1);
  EXPECT_EQ(rc->UpdateTexture(t, other_planes, nullptr, 0, 4, 4), -1);
  EXPECT_EQ(rc->UpdateTexture(t, other_planes, nullptr, 1, -4, 4), -1);
  EXPECT_EQ(rc->UpdateTexture(t, other_planes, short_pitch, 1, 4, 4), -1);
  EXPECT_EQ(rc->UpdateTexture(nullptr, other_planes, nullptr, 1, 4, 4), -1);
  // Refusals through records: no desc, five records when four is the most (see
  // UploadsTheGLRefusesFail), layout 9, a negative height, and a null array with a count of 2.
  EXPECT_EQ(t->Upload(nullptr, &record, 1), -1);
  EXPECT_EQ(t->Upload(&linear, five, 5), -1);
  EXPECT_EQ(t->Upload(&linear, &bad_layout, 1), -1);
  EXPECT_EQ(t->Upload(&linear, &negative, 1), -1);
  EXPECT_EQ(t->Upload(&linear, nullptr, 2), -1);

  // After all of these the texture keeps its one plane, its name and its contents.
  EXPECT_EQ(t->GetPlaneCount(), 1);
  EXPECT_EQ(name(t, 0), before_name);
  EXPECT_EQ(texture_bgra(name(t, 0)), before);
  t->Release();
}

// Each refusal below leaves the 64-byte buffer untouched and writes the read-back message to the
// debug output.
TEST_F(RenderGL, ReadTextureRefusesWhatItCannotReadAndWritesNothing) {
  std::vector<uint8_t> out(64, 0xEE);
  void* dst[1] = {out.data()};
  void* no_dst[1] = {nullptr};
  // An empty texture has no plane to read.
  Texture* empty = rc->CreateEmptyTexture();
  Texture* t = rc->CreateTexture(2, 2, 15, nullptr, nullptr);
  EXPECT_EQ(rc->ReadTexture(nullptr, dst, nullptr, 15, 2, 2), -1);
  EXPECT_EQ(rc->ReadTexture(empty, dst, nullptr, 15, 2, 2), -1);
  EXPECT_EQ(rc->ReadTexture(t, nullptr, nullptr, 15, 2, 2), -1);
  // A destination array whose first entry is null is refused like a null array.
  EXPECT_EQ(rc->ReadTexture(t, no_dst, nullptr, 15, 2, 2), -1);
  EXPECT_EQ(rc->ReadTexture(t, dst, nullptr, 15, -2, 2), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
  EXPECT_NE(debug.text().find("nothing to read back"), std::string::npos);
  empty->Release();
  t->Release();
}

// The caller's width and height size its buffer: a texture of another size is refused
// rather than cut to it or written past it.
TEST_F(RenderGL, ReadBackOfAnotherSizeWritesNothing) {
  // The 8 x 4 texture is asked for smaller, larger, one-row-short, one-column-short and empty
  // sizes. The 240-byte buffer covers 10 x 6 x 4, the largest request, so a write past a request
  // would show up as changed bytes rather than running off the vector.
  std::vector<uint8_t> pixels = pattern(8 * 4 * 4, 3);
  void* planes[1] = {pixels.data()};
  Texture* t = rc->CreateTexture(8, 4, 15, planes, nullptr);
  ASSERT_NE(t, nullptr);
  for (auto [w, h] : {std::pair{4, 2}, {10, 6}, {8, 3}, {7, 4}, {0, 0}}) {
    std::vector<uint8_t> out(10 * 6 * 4, 0xEE);
    void* dst[1] = {out.data()};
    EXPECT_EQ(rc->ReadTexture(t, dst, nullptr, 15, w, h), -1) << w << " x " << h;
    EXPECT_EQ(out, std::vector<uint8_t>(10 * 6 * 4, 0xEE)) << w << " x " << h;
  }
  // The message gives the requested size first, then the texture's own size.
  EXPECT_NE(debug.text().find("texture read-back: 4 x 2 asked of a 8 x 4 texture"), std::string::npos)
      << debug.text();

  std::vector<uint8_t> out(8 * 4 * 4);
  void* dst[1] = {out.data()};
  // The matching size reads back, at 32 bytes a row.
  ASSERT_EQ(rc->ReadTexture(t, dst, nullptr, 15, 8, 4), 0);
  EXPECT_EQ(out, expected_bgra(pixels.data(), 8, 4, 32, source::bgra));
  t->Release();
}

// Records that pass the checks but that the GL refuses fail the upload with its message.
TEST_F(RenderGL, UploadsTheGLRefusesFail) {
  // These records pass the plug-in's own checks and fail in the GL. Each failure must leave both
  // the GL's message and the plug-in's prefix in the debug output.
  Texture* t = rc->CreateEmptyTexture();
  const TextureDesc linear = linear_texture_desc();
  // One BGRA row of 70000 texels, so the first case has all its pixels.
  std::vector<uint8_t> pixels(70000 * 4, 0x40);
  struct Case {
    const char* what;
    TexturePlane record;
    const char* message;
  };
  // The 565 case fails under the GL's rules because packed 5-6-5 types go only with an RGB format;
  // type 99 is refused by the plug-in with its own message instead.
  const Case cases[] = {
      {"wider than the GL's limit", {70000, 1, texture_layout_bgra, texture_type_unsigned_byte, pixels.data(), 0, 0},
       "glError: invalid value"},
      {"no pixels, wider than the limit", {70000, 1, texture_layout_bgra, texture_type_unsigned_byte, nullptr, 0, 0},
       "glError: invalid value"},
      {"unknown data type", {4, 4, texture_layout_bgra, 99, pixels.data(), 0, 0}, "unknown data type"},
      {"RGBA with a 565 type", {4, 4, texture_layout_rgba, texture_type_unsigned_short_565, pixels.data(), 0, 0},
       "glError: invalid operation"},
  };
  for (const Case& c : cases) {
    debug.clear();
    EXPECT_EQ(t->Upload(&linear, &c.record, 1), -1) << c.what;
    EXPECT_NE(debug.text().find(c.message), std::string::npos) << c.what << ": " << debug.text();
    EXPECT_NE(debug.text().find("VornRenderGL: texture upload"), std::string::npos) << c.what << ": " << debug.text();
  }
  TexturePlane good{2, 2, texture_layout_bgra, texture_type_unsigned_byte, pixels.data(), 8, 0};
  TexturePlane five[5] = {good, good, good, good, good};
  // Counts of 0, -1 and 5 are refused; a count of 4 is accepted and gives four planes.
  for (int count : {0, -1, 5}) EXPECT_EQ(t->Upload(&linear, five, count), -1) << count;
  EXPECT_EQ(t->Upload(&linear, five, 4), 0);
  EXPECT_EQ(t->GetPlaneCount(), 4);
  debug.clear();  // the GL errors above were expected
  t->Release();
}

// ---- programs ----

constexpr const char* vertex_text =
    "#version 150\nin vec2 pos;\nin vec2 uv;\nout vec2 v_uv;\n"
    "void main() { v_uv = uv; gl_Position = vec4(pos, 0.0, 1.0); }\n";
// The tex, tint and scale uniforms sampled here are the ones the uniform and drawing tests set.
constexpr const char* fragment_text =
    "#version 150\nuniform sampler2D tex;\nuniform vec4 tint;\nuniform float scale;\n"
    "in vec2 v_uv;\nout vec4 colour;\n"
    "void main() { colour = texture(tex, v_uv) * tint * scale; }\n";

// A stage given as GLSL text.
ShaderStage source_stage(const char* text) { return ShaderStage{shader_stage_source, 0, text, nullptr}; }

class Programs : public RenderGL {
 protected:
  void SetUp() override {
    RenderGL::SetUp();
    // Each test gets a new shader from the shared context.
    shader = static_cast<GLSLShader*>(rc->CreateShader());
  }
  void TearDown() override {
    // The shader is unused and released before the base TearDown checks for GL errors.
    shader->Unuse();
    shader->Release();
    RenderGL::TearDown();
  }
  // Compile and link reports go to stderr as well as to the debug output; capturing stderr lets
  // tests count them.
  int Build(std::vector<ShaderStage> stages) {
    testing::internal::CaptureStderr();
    const int r = shader->Build(stages.data(), int(stages.size()));
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  static int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    // Each search starts one past the last hit, so overlapping hits are counted too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  GLSLShader* shader = nullptr;
  std::string err;
};

TEST_F(Programs, EachCompileIsReportedAndTheProgramLinks) {
  // Two stages give two compile reports on stderr and two in the debug output.
  EXPECT_EQ(Build({source_stage(vertex_text), source_stage(fragment_text)}), 0);
  EXPECT_TRUE(shader->program.linked);
  EXPECT_EQ(count_of(err, "shader compile: sucess\n"), 2);
  EXPECT_EQ(count_of(debug.text(), "shader compile: sucess\n"), 2);
}

TEST_F(Programs, StagesComeFromFilesAndOnlyTheFirstTwoCount) {
  // Stages come from files written to a temporary directory. The third entry is not GLSL, but no
  // error is printed because only the first two entries are compiled.
  platform::testing::TempDir dir;
  const std::string vs = dir.write("v.glsl", vertex_text);
  const std::string fs = dir.write("f.glsl", fragment_text);
  ShaderStage file_v{shader_stage_file, 0, vs.c_str(), nullptr};
  ShaderStage file_f{shader_stage_file, 0, fs.c_str(), nullptr};
  EXPECT_EQ(Build({file_v, file_f, source_stage("this is not GLSL")}), 0);
  EXPECT_TRUE(shader->program.linked);
  EXPECT_EQ(count_of(err, "shader compile: sucess\n"), 2);
  EXPECT_EQ(err.find("error[shader]"), std::string::npos);
}

TEST_F(Programs, OneEntryCompilesTheVertexStageOnly) {
  // One entry compiles the vertex stage alone, and Build still returns 0.
  EXPECT_EQ(Build({source_stage(vertex_text)}), 0);
  EXPECT_EQ(count_of(err, "shader compile: sucess\n"), 1);
}

TEST_F(Programs, FailuresArePrintedAndAFailedLinkFailsTheBuild) {
  // Stages that compile but do not fit together: the link log is printed to both outputs.
  const char* wants_other = "#version 150\nin vec3 v_uv;\nout vec4 c;\nvoid main() { c = vec4(v_uv, 1.0); }\n";
  // wants_other reads v_uv as a vec3 while the vertex stage writes a vec2, so both stages compile
  // and the link fails.
  EXPECT_EQ(Build({source_stage(vertex_text), source_stage(wants_other)}), -1);
  EXPECT_FALSE(shader->program.linked);
  EXPECT_NE(err.find("error[shader] : "), std::string::npos) << err;
  EXPECT_NE(debug.text().find("error[shader] : link failed: "), std::string::npos) << debug.text();
  EXPECT_NE(debug.text().find("v_uv"), std::string::npos) << "the log names the mismatch: " << debug.text();

  // A stage that does not compile prints its log to both outputs; a missing file is skipped.
  shader->DetachAll();
  // Only the messages from the second attempt are judged below.
  debug.clear();
  ShaderStage missing{shader_stage_file, 0, "/nonexistent/f.glsl", nullptr};
  // A stage that fails to compile, plus a file that does not exist and is skipped.
  EXPECT_EQ(Build({source_stage("#version 150\nvoid main() { nonsense; }\n"), missing}), -1);
  EXPECT_FALSE(shader->program.linked);
  EXPECT_NE(err.find("error[shader] : "), std::string::npos);
  EXPECT_NE(debug.text().find("error[shader] : "), std::string::npos);
  // Use on an unlinked program leaves no program current.
  shader->Use();
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0) << "an unlinked program is not made current";
}

TEST_F(Programs, UniformsLandInTheProgramOrAreRefused) {
  ASSERT_EQ(Build({source_stage(vertex_text), source_stage(fragment_text)}), 0);
  shader->Use();
  const GLuint p = shader->program.id();
  // The arguments are name, component count, up to four values and location; a location of -1
  // makes the call look the name up.
  EXPECT_EQ(shader->SetUniformFloat("scale", 1, 2.5f, 0, 0, 0, -1), 0);
  EXPECT_EQ(shader->SetUniformFloat("tint", 4, 0.25f, 0.5f, 0.75f, 1.0f, -1), 0);
  GLfloat scale = 0, tint[4] = {};
  // Read back through the GL to show that the values landed in the program.
  glGetUniformfv(p, shader->GetUniformLocation("scale"), &scale);
  glGetUniformfv(p, shader->GetUniformLocation("tint"), tint);
  EXPECT_EQ(scale, 2.5f);
  EXPECT_EQ(tint[2], 0.75f);
  ASSERT_EQ(shader->program.uniform_cache.size(), 2u) << "each name is looked up once";

  // An explicit location is used as it is.
  const int tint_at = shader->GetUniformLocation("tint");
  const float values[4] = {1, 2, 3, 4};
  // Four values at tint's location, with the name ignored, so tint becomes 1, 2, 3, 4.
  EXPECT_EQ(shader->SetUniformFloatArray("ignored", 4, values, 1, tint_at), 0);
  glGetUniformfv(p, tint_at, tint);
  EXPECT_EQ(tint[3], 4.0f);

  // Refusals: no such uniform, no values, shapes that do not exist set nothing.
  EXPECT_EQ(shader->SetUniformFloat("no_such", 1, 1, 0, 0, 0, -1), -1);
  EXPECT_EQ(shader->SetUniformInt(nullptr, 1, 1, 0, 0, 0, -1), -1);
  EXPECT_EQ(shader->SetUniformFloatArray("scale", 1, nullptr, 1, -1), -1);
  // A count of 7 returns 0 but sets nothing; scale is still 2.5 at the end.
  EXPECT_EQ(shader->SetUniformFloat("scale", 7, 9, 9, 9, 9, -1), 0);
  const float m[25] = {9};
  // A 5 x 5 matrix likewise changes nothing, and tint keeps the 1 from the array call.
  EXPECT_EQ(shader->SetUniformMatrix("tint", 5, false, m, 1, -1), 0);
  glGetUniformfv(p, tint_at, tint);
  EXPECT_EQ(tint[0], 1.0f);
  glGetUniformfv(p, shader->GetUniformLocation("scale"), &scale);
  EXPECT_EQ(scale, 2.5f);

  // After DetachAll nothing is current until the next build, and the cache is empty.
  shader->DetachAll();
  EXPECT_TRUE(shader->program.uniform_cache.empty());
  shader->Unuse();
  shader->Use();
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

TEST_F(Programs, GLErrorsAreReportedWithThePluginsSourceFile) {
  // In a compatibility context, binding a name never generated creates it instead of raising an
  // error. The test takes GL_CLAMP_TO_EDGE as the sign of a core context and expects the error
  // only there.
  glBindTexture(GL_TEXTURE_2D, 0xFFFFFFu);  // never generated: an invalid operation in a core context
  const bool core = rc->gl.clamp_mode == GL_CLAMP_TO_EDGE;
  // CheckError reports the error but still returns 0.
  EXPECT_EQ(shader->CheckError(), 0);
  const std::string text = debug.text();
  if (core) {
    EXPECT_EQ(count_of(text, "glError: invalid operation"), 1) << text;
    EXPECT_NE(text.find("caught at glsl_shader.cpp:"), std::string::npos) << text;
  }
  debug.clear();
  // Unbinds any texture a compatibility context created for that name.
  glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- a program draws a vertex buffer into the window ----

TEST_F(Programs, TexturedQuadFromAVertexBufferReadsBackItsTexels) {
  // The 16 x 8 viewport puts one fragment on each texel, so sampling returns the texels exactly,
  // and drawn rows match texture rows counted from the bottom up.
  constexpr int w = 16, h = 8;
  std::vector<uint8_t> pixels = pattern(w * h * 4, 11);
  Texture* t = rc->CreateEmptyTexture();
  TextureDesc nearest{};
  TexturePlane plane{w, h, texture_layout_bgra, texture_type_unsigned_byte, pixels.data(), w * 4, 0};
  ASSERT_EQ(t->Upload(&nearest, &plane, 1), 0);

  // Four strip vertices of x, y, u, v floats: 16 bytes each, with uv at byte 8.
  const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  // The fields are kind, data type, components, stride, offset and unit, as the layout in
  // EveryAttributeKindDraws shows; kinds 10 and 11 feed generic attributes 0 and 1, bound to pos
  // and uv below.
  const VertexAttribute layout[] = {{10, 6, 2, 16, 0, 0}, {11, 6, 2, 16, 8, 0}};
  VertexBuffer* vb = rc->CreateVertexBuffer();
  vb->SetLayout(layout, 2, 0);
  ASSERT_EQ(vb->SetData(quad, sizeof quad), 0);
  EXPECT_EQ(vb->GetVertexCount(), 4);

  // Bound before Build because attribute locations take effect at link time.
  shader->BindAttribLocation(0, "pos");
  shader->BindAttribLocation(1, "uv");
  ASSERT_EQ(Build({source_stage(vertex_text), source_stage(fragment_text)}), 0);
  shader->Use();
  EXPECT_EQ(shader->SetUniformInt("tex", 1, 0, 0, 0, 0, -1), 0);
  EXPECT_EQ(shader->SetUniformFloat("scale", 1, 1, 0, 0, 0, -1), 0);
  EXPECT_EQ(shader->SetUniformFloat("tint", 4, 0, 1, 1, 1, -1), 0);  // red off

  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  rc->SetViewport(0, 0, 64, 64);
  // The whole window is cleared grey first, then the viewport shrinks to the texture's size.
  rc->Clear(grey);
  rc->SetViewport(0, 0, w, h);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, name(t, 0));
  vb->Bind();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, vb->GetVertexCount());
  vb->Unbind();

  std::vector<uint8_t> drawn(w * h * 4);
  // Alignment 1 keeps the read packed whatever the width.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, drawn.data());
  for (int i = 0; i < w * h; ++i) {
    ASSERT_EQ(drawn[i * 4 + 0], pixels[i * 4 + 0]) << "texel " << i;  // blue
    ASSERT_EQ(drawn[i * 4 + 1], pixels[i * 4 + 1]) << "texel " << i;  // green
    ASSERT_EQ(drawn[i * 4 + 2], 0) << "texel " << i;                  // red, tinted away
  }
  // Outside the quad the clear colour stays.
  uint8_t outside[4] = {};
  glReadPixels(40, 40, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, outside);
  // Grey 0.5 is 127.5 as a byte, so both 127 and 128 pass.
  EXPECT_NEAR(outside[2], 128, 1);

  glBindTexture(GL_TEXTURE_2D, 0);
  vb->Release();
  t->Release();
}

// ---- vertex buffers ----

TEST_F(RenderGL, VertexBufferTargetsSizesAndMappings) {
  auto* vb = static_cast<GLVertexBuffer*>(rc->CreateVertexBuffer());
  // With no layout there are no vertices.
  EXPECT_EQ(vb->GetVertexCount(), 0) << "no layout";
  // A layout made only of a kind-4 attribute turns the buffer into an element array; the
  // two-attribute layout below, with kind 4 as one of its two, makes it array data again.
  const VertexAttribute indices = {4, 5, 1, 4, 0, 0};
  vb->SetLayout(&indices, 1, 0);
  EXPECT_EQ(vb->target, unsigned(GL_ELEMENT_ARRAY_BUFFER));
  const VertexAttribute two[] = {{10, 6, 3, 24, 0, 0}, {4, 5, 1, 24, 12, 0}};
  vb->SetLayout(two, 2, 1);
  EXPECT_EQ(vb->target, unsigned(GL_ARRAY_BUFFER));

  std::vector<uint8_t> data = pattern(96, 4);
  // 96 bytes at a 24-byte stride give 4 vertices.
  ASSERT_EQ(vb->SetData(data.data(), 96), 0);
  EXPECT_EQ(vb->GetSize(), 96);
  EXPECT_EQ(vb->GetVertexCount(), 4);

  const void* read = vb->Map(0);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(0, std::memcmp(read, data.data(), 96));
  // Unmap returns non-zero on success.
  EXPECT_NE(vb->Unmap(), 0);

  // Discard: a new store of the same size with the dynamic hint.
  auto* write = static_cast<uint8_t*>(vb->Map(2));
  ASSERT_NE(write, nullptr);
  GLint usage = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
  EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
  // Fills the whole discarded store, then maps again to check that the store kept it.
  std::memset(write, 0x5A, 96);
  EXPECT_NE(vb->Unmap(), 0);
  read = vb->Map(0);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(read)[95], 0x5A);
  vb->Unmap();

  // Access code 3 is refused.
  EXPECT_EQ(vb->Map(3), nullptr);
  EXPECT_EQ(vb->SetData(data.data(), -1), -1);
  EXPECT_EQ(vb->GetSize(), 96) << "a refused size keeps the data";
  // A stride of 0 gives a vertex count of 0.
  const VertexAttribute no_stride = {10, 6, 3, 0, 0, 0};
  vb->SetLayout(&no_stride, 1, 0);
  EXPECT_EQ(vb->GetVertexCount(), 0);
  EXPECT_EQ(vb->Reserved9(), 0);
  // Unbinds what the buffer's own calls left bound, so later tests start clean.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  vb->Release();
}

TEST_F(RenderGL, GenericAttributeKindsEnableTheirIndexes) {
  // Kinds from 10 up are generic: 12 enables index 2 and 17 enables index 7, while kinds 7, 30 and
  // -3 are expected not to enable index 0. Bind enables each index, and Unbind disables it again.
  VertexBuffer* vb = rc->CreateVertexBuffer();
  const VertexAttribute layout[] = {
      {12, 6, 2, 16, 0, 0}, {7, 6, 2, 16, 8, 0}, {17, 6, 2, 16, 8, 0}, {30, 6, 2, 16, 0, 0}, {-3, 6, 2, 16, 0, 0}};
  vb->SetLayout(layout, 5, 0);
  const float data[8] = {};
  vb->SetData(data, sizeof data);
  auto enabled = [](GLuint index) {
    GLint on = 0;
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
    return on != 0;
  };
  vb->Bind();
  EXPECT_TRUE(enabled(2));
  EXPECT_TRUE(enabled(7));
  EXPECT_FALSE(enabled(0));
  GLint offset_of_7 = 0;
  // The stride of index 7 is the layout's 16.
  glGetVertexAttribiv(7, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &offset_of_7);
  EXPECT_EQ(offset_of_7, 16);
  vb->Unbind();
  EXPECT_FALSE(enabled(2));
  EXPECT_FALSE(enabled(7));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  vb->Release();
}

// Every attribute kind draws on the context the plug-in makes: the fixed-function kinds
// reach a shader at their fixed generic places.
constexpr const char* attribute_vertex_text =
    "#version 150\nin vec2 pos;\nin vec4 v;\nout vec4 c;\n"
    "void main() { c = v; gl_Position = vec4(pos, 0.0, 1.0); }\n";
constexpr const char* attribute_fragment_text = "#version 150\nin vec4 c;\nout vec4 colour;\nvoid main() { colour = c; }\n";

struct KindCase {
  // Kind, data type, components and unit go into the layout; location is where the shader must
  // receive that kind.
  int kind, data_type, components, unit;
  GLuint location;
  std::vector<uint8_t> value;  // the attribute's bytes in every vertex
  float expected[4];           // what the shader sees
};

std::vector<uint8_t> float_bytes(std::initializer_list<float> values) {
  // Copies the native bytes of each float, counting four bytes to a float.
  std::vector<uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// Draws a quad over the whole window and returns its BGRA colour at the centre.
std::array<uint8_t, 4> centre_pixel() {
  // Reads the BGRA pixel at (32, 32), the centre of the 64 x 64 window, from the back buffer; it
  // draws nothing itself.
  std::array<uint8_t, 4> px{};
  glReadBuffer(GL_BACK);
  glReadPixels(32, 32, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

TEST_F(Programs, EveryAttributeKindDraws) {
  // Each case fills the window with the attribute's value as its colour. Components not given read
  // as 0, 0, 0, 1, so a three-float normal has alpha 1 and a one-float index gives (0.5, 0, 0, 1);
  // byte colours are normalised, so 128 reads as 128 / 255. Texture coordinates of unit n reach
  // location 8 + n, so unit 3 goes to location 11.
  const KindCase cases[] = {
      {1, 6, 3, 0, 2, float_bytes({0.25f, 0.5f, 0.75f}), {0.25f, 0.5f, 0.75f, 1}},   // normal
      {2, 1, 4, 0, 3, {255, 0, 128, 64}, {1, 0, 128 / 255.f, 64 / 255.f}},             // colour
      {3, 1, 3, 0, 4, {0, 255, 51}, {0, 1, 0.2f, 1}},                                  // secondary colour
      {4, 6, 1, 0, 5, float_bytes({0.5f}), {0.5f, 0, 0, 1}},                           // colour index
      {5, 6, 2, 0, 8, float_bytes({0.25f, 1}), {0.25f, 1, 0, 1}},                      // texture unit 0
      {5, 6, 2, 3, 11, float_bytes({1, 0.75f}), {1, 0.75f, 0, 1}},                     // texture unit 3
      {6, 1, 1, 0, 6, {1}, {1, 0, 0, 1}},                                              // edge flag
      {13, 6, 4, 0, 3, float_bytes({0, 0.5f, 1, 1}), {0, 0.5f, 1, 1}},                 // generic 3
  };
  const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  rc->SetViewport(0, 0, 64, 64);
  for (const KindCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " unit " + std::to_string(c.unit));
    // Leaves room for the position at byte 0 and up to 16 bytes of attribute at byte 8.
    constexpr int stride = 24;
    std::vector<uint8_t> vertices(4 * stride, 0);
    for (int v = 0; v < 4; ++v) {
      std::memcpy(&vertices[v * stride], corners[v], 8);
      std::memcpy(&vertices[v * stride + 8], c.value.data(), c.value.size());
    }
    const VertexAttribute layout[] = {{0, 6, 2, stride, 0, 0}, {c.kind, c.data_type, c.components, stride, 8, c.unit}};
    VertexBuffer* vb = rc->CreateVertexBuffer();
    vb->SetLayout(layout, 2, 0);
    ASSERT_EQ(vb->SetData(vertices.data(), int(vertices.size())), 0);

    // Rebuilt for every kind so that v can be bound to that kind's location.
    shader->DetachAll();
    shader->BindAttribLocation(0, "pos");
    shader->BindAttribLocation(int(c.location), "v");
    ASSERT_EQ(Build({source_stage(attribute_vertex_text), source_stage(attribute_fragment_text)}), 0) << err;
    shader->Use();
    rc->Clear(std::array<float, 4>{0, 0, 0, 0}.data());
    // Nothing is bound on the array target, so the draw can only use what Bind sets up.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    vb->Bind();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    vb->Unbind();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::array<uint8_t, 4> px = centre_pixel();
    const int order[4] = {2, 1, 0, 3};  // BGRA bytes of r, g, b, a
    // A tolerance of about one byte covers rounding.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(px[order[i]], c.expected[i] * 255, 1.01) << "channel " << i;
    vb->Release();
  }
}

// Bind sources its own buffer, whichever was bound last; an index list becomes the
// element array of the draw.
TEST_F(Programs, BindDrawsItsOwnBufferAndIndexLists) {
  // Each vertex is 12 bytes: two floats of position, then the colour bytes red, green, 0 and 255.
  auto quad_of = [](uint8_t red, uint8_t green) {
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    std::vector<uint8_t> out(4 * 12, 0);
    for (int v = 0; v < 4; ++v) {
      std::memcpy(&out[v * 12], corners[v], 8);
      out[v * 12 + 8] = red;
      out[v * 12 + 9] = green;
      out[v * 12 + 11] = 255;
    }
    return out;
  };
  const VertexAttribute layout[] = {{0, 6, 2, 12, 0, 0}, {2, 1, 4, 12, 8, 0}};
  VertexBuffer* a = rc->CreateVertexBuffer();
  VertexBuffer* b = rc->CreateVertexBuffer();
  a->SetLayout(layout, 2, 0);
  b->SetLayout(layout, 2, 0);
  const std::vector<uint8_t> red = quad_of(255, 0), green = quad_of(0, 255);
  ASSERT_EQ(a->SetData(red.data(), int(red.size())), 0);
  ASSERT_EQ(b->SetData(green.data(), int(green.size())), 0);  // leaves b bound

  // Kind 4 alone with stride 2 makes an index list, drawn below as 16-bit entries.
  const VertexAttribute index_kind = {4, 3, 1, 2, 0, 0};
  VertexBuffer* indices = rc->CreateVertexBuffer();
  indices->SetLayout(&index_kind, 1, 0);
  // Two triangles covering the same square the strip covers.
  const uint16_t triangles[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(indices->SetData(triangles, sizeof triangles), 0);
  // Unbound here, so the draw sees the indices only if indices->Bind binds them.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

  shader->BindAttribLocation(0, "pos");
  shader->BindAttribLocation(3, "v");
  ASSERT_EQ(Build({source_stage(attribute_vertex_text), source_stage(attribute_fragment_text)}), 0) << err;
  shader->Use();
  rc->SetViewport(0, 0, 64, 64);
  // With a blue clear, an undrawn centre would read 255, 0, 0, 255 in BGRA.
  rc->Clear(std::array<float, 4>{0, 0, 1, 1}.data());
  // b is still bound from its SetData, so red at the centre shows that a->Bind used its own
  // buffer.
  a->Bind();
  indices->Bind();
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  indices->Unbind();
  a->Unbind();
  EXPECT_EQ(centre_pixel(), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "buffer a's red, drawn through the indices";

  // A null colour keeps the blue clear colour.
  rc->Clear(nullptr);
  b->Bind();
  // Both binding points are cleared after Bind; green at the centre shows that b's attribute
  // sources were fixed in Bind and need no buffer bound at draw time.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  b->Unbind();
  EXPECT_EQ(centre_pixel(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  for (VertexBuffer* vb : {a, b, indices}) vb->Release();
}

// ---- descriptors, targets, streams, reserved slots ----

TEST_F(RenderGL, SixDescriptorsInRegistrationOrder) {
  // Formats and names in the order the plug-in registers them.
  ASSERT_EQ(rc->GetBufferDescriptorCount(), 6);
  BufferDescriptor** list = rc->GetBufferDescriptors();
  ASSERT_NE(list, nullptr);
  const int formats[6] = {13, 15, 12, 14, 1, 5};
  const wchar_t* names[6] = {L"cxx.rgba", L"cxx.bgra", L"cxx.rgb", L"cxx.bgr", L"cxx.gray8", L"cxx.yuv422"};
  // Bytes a row at width 10: four each for RGBA and BGRA, three for RGB and BGR, and one for gray
  // and for plane 0 of yuv422.
  const int pitch_of_10[6] = {40, 40, 30, 30, 10, 10};
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(list[i], nullptr);
    EXPECT_EQ(list[i]->GetFormat(), formats[i]);
    EXPECT_EQ(std::wstring(list[i]->GetName()), names[i]);
    EXPECT_EQ(list[i]->GetUserData(), nullptr);
    EXPECT_EQ(list[i]->GetPlanePitch(10, 0), pitch_of_10[i]);
  }
  // One-plane descriptors give plane 0 for any index.
  EXPECT_EQ(list[2]->GetPlanePitch(10, 2), 30);
  EXPECT_EQ(list[0]->GetPlaneCount(), 1);
  // 0x40000000 times 4 overflows an int, so the pitch is held at 0x7FFFFFFF.
  EXPECT_EQ(list[0]->GetPlanePitch(0x40000000, 0), 0x7FFFFFFF) << "saturates, never wraps";

  BufferDescriptor* yuv = list[5];
  EXPECT_EQ(yuv->GetPlaneCount(), 3);
  // At width 641 the two chroma planes are 320 wide, half rounded down, and keep all 480 rows;
  // plane 3 does not exist and gives 0 for every measure.
  const int expected[4][3] = {{641, 641, 480}, {320, 320, 480}, {320, 320, 480}, {0, 0, 0}};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(yuv->GetPlaneWidth(641, p), expected[p][0]) << p;
    EXPECT_EQ(yuv->GetPlanePitch(641, p), expected[p][1]) << p;
    EXPECT_EQ(yuv->GetPlaneHeight(480, p), expected[p][2]) << p;
  }
}

TEST_F(RenderGL, TargetsStreamsAndReservedSlotsDoNothing) {
  RenderTargetWindow* target = rc->CreateRenderTargetWindow();
  // SetWindow stores the id as given, even one the server never made.
  EXPECT_EQ(target->SetWindow({gl_test::test_display(), 0x1234}), 0);
  EXPECT_EQ(static_cast<GLRenderTargetWindow*>(target)->window.window, 0x1234u);
  EXPECT_EQ(target->Reserved1() + target->Reserved2(), 0);
  EXPECT_EQ(target->Release(), 0);
  RenderTargetTexture* tt = rc->CreateRenderTargetTexture();
  EXPECT_EQ(tt->Reserved4(), 0);
  tt->Release();
  PrimitiveStream* s = rc->CreatePrimitiveStream();
  EXPECT_EQ(s->GetCount(), 0);
  EXPECT_EQ(s->Reserved1() + s->Reserved4() + s->Reserved8(), 0);
  s->Release();
  // Every reserved slot returns 0.
  EXPECT_EQ(rc->Reserved7() + rc->Reserved8() + rc->Reserved11() + rc->Reserved21() + rc->Reserved22() +
                rc->Reserved23(),
            0);
  // Making and releasing these objects leaves the descriptor list as it was.
  EXPECT_EQ(rc->GetBufferDescriptorCount(), 6);
}

TEST_F(RenderGL, ContextsAreNotMadeWithoutAWindow) {
  // Window id 0 and an id the server does not know are each refused with their own message.
  EXPECT_EQ(GLRenderContext::create({gl_test::test_display(), 0}), nullptr);
  EXPECT_NE(debug.text().find("VornRenderGL: no window to draw into"), std::string::npos);
  // A window id the server does not know.
  EXPECT_EQ(GLRenderContext::create({gl_test::test_display(), 0x3FFFFFFFul}), nullptr);
  EXPECT_NE(debug.text().find("VornRenderGL: no OpenGL context on window"), std::string::npos);
}

// A host may release objects, and a whole context, while another plug-in context is
// current: each goes from the GL and the host's context stays current and usable.
TEST_F(RenderGL, ObjectsReleasedWhileAnotherContextIsCurrent) {
  // The two contexts share their GL objects, so names made in mine can be checked from other.
  gl_test::test_window other_window(32, 32);
  GLRenderContext* other = GLRenderContext::create({gl_test::test_display(), other_window.id()});
  ASSERT_NE(other, nullptr);
  GLRenderContext* mine = GLRenderContext::create({gl_test::test_display(), window->id()});
  ASSERT_NE(mine, nullptr);

  std::vector<uint8_t> pixels = pattern(4 * 4 * 4, 21);
  void* planes[1] = {pixels.data()};
  Texture* t = mine->CreateTexture(4, 4, 15, planes, nullptr);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> out(4 * 4 * 4);
  void* dst[1] = {out.data()};
  ASSERT_EQ(mine->ReadTexture(t, dst, nullptr, 15, 4, 4), 0);  // makes the read-back buffers too
  auto* shader = static_cast<GLSLShader*>(mine->CreateShader());
  auto* vb = static_cast<GLVertexBuffer*>(mine->CreateVertexBuffer());
  ASSERT_EQ(vb->SetData(pixels.data(), 16), 0);
  // The names are recorded before the releases so they can be tested afterwards.
  const GLuint texture = name(t, 0), program = shader->program.id(), buffer = vb->buffer.id;
  // The first upload and read-back buffers, made by the upload and read-back above.
  const GLuint upload = mine->upload_buffers.buffers[0].id, readback = mine->readback_buffers.buffers[0].id;
  ASSERT_TRUE(glIsTexture(texture) && glIsProgram(program) && glIsBuffer(buffer));

  // The host's context here is other's, and every release below happens while it is current.
  other->MakeCurrent();
  const GLXContext host = glXGetCurrentContext();
  EXPECT_EQ(t->Release(), 0);
  EXPECT_EQ(shader->Release(), 0);
  EXPECT_EQ(vb->Release(), 0);
  EXPECT_EQ(mine->Release(), 0);
  EXPECT_EQ(glXGetCurrentContext(), host) << "the host's context stays current";
  // The contexts share their objects: the other one sees them gone.
  EXPECT_FALSE(glIsTexture(texture));
  EXPECT_FALSE(glIsProgram(program));
  EXPECT_FALSE(glIsBuffer(buffer));
  EXPECT_FALSE(glIsBuffer(upload));
  EXPECT_FALSE(glIsBuffer(readback));
  Texture* still = other->CreateTexture(2, 2, 15, planes, nullptr);
  EXPECT_NE(still, nullptr);
  if (still) still->Release();
  // other still makes textures, with no GL error, after mine is gone.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  other->Release();
}

TEST_F(RenderGL, MakeCurrentAndDoneCurrent) {
  // After DoneCurrent no context is current on this thread.
  EXPECT_EQ(rc->DoneCurrent(), 0);
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
  EXPECT_EQ(rc->MakeCurrent(), 0);
  EXPECT_EQ(glXGetCurrentContext(), rc->gl.context.context);
  // SwapBuffers is expected to return non-zero, unlike the 0 returned by MakeCurrent and
  // DoneCurrent.
  EXPECT_NE(rc->SwapBuffers(), 0);
}

}  // namespace
