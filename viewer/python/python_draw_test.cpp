// The shipped script module draws through the viewer's render context: its
// pipelines are found after the built-in ones and a frame reads back with the
// channels where the format puts them.
#include <GL/glew.h>
#include <boost/python.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/debug_output.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "platform/gl/testing/gl_test_support.h"
#include "viewer/loader/data_transfer.h"
#include "viewer/pipeline/render_pipeline.h"
#include "viewer/python/python_host.h"
#include "viewer/python/testing/python_test_support.h"

namespace {

// Set by HostEnvironment before any test runs; fixtures use it to load and clear script pipelines.
PythonHost* g_host = nullptr;

// Creates one PythonHost for the whole test program, searching the test script folder, so the
// interpreter starts once before every fixture and is finalised after all of them.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PythonHostSettings settings;
    settings.search_path = {VORN_TEST_PYCODE_DIR};
    host_ = std::make_unique<PythonHost>(settings);
    g_host = host_.get();
  }
  // Destroying the host finalises the interpreter it started.
  void TearDown() override { host_.reset(); }

 private:
  std::unique_ptr<PythonHost> host_;
};
// gtest takes ownership of the environment; the pointer is kept only so that registration runs
// during static initialisation.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// A plane source over one block of the test's bytes at address 0x1000.
class MemorySource : public IDataTransfer {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // The destination is zeroed first, so any bytes outside the block read as zero; the result is
  // the count actually copied. Example: with 32 bytes, address 0x1010 and size 32, the offset is
  // 16, n = min(32, 16) = 16, and the last 16 bytes stay zero.
  int64_t load(uint64_t address, void* destination, int64_t size) override {
    if (size <= 0) return 0;
    std::memset(destination, 0, static_cast<size_t>(size));
    // Addresses below the base, or at or past the block's end, copy nothing.
    if (address < 0x1000 || address - 0x1000 >= bytes_.size()) return 0;
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(size), bytes_.size() - (address - 0x1000));
    std::memcpy(destination, bytes_.data() + (address - 0x1000), n);
    return static_cast<int64_t>(n);
  }
  int release() override { return 0; }

 private:
  std::vector<uint8_t> bytes_;
};

// A row holds 3 × 4 = 12 pixel bytes of its 16.
constexpr int kWidth = 3, kHeight = 2, kPitch = 16;  // one pixel of padding per row

// Pixel (x, y) has red 40x+10, green 100+50y, blue 200+20x, alpha 77, laid out in `order`.
std::vector<uint8_t> packed_image(const char* order) {
  // The 0xee fill marks each row's padding bytes 12 to 15, which a correct upload must skip.
  std::vector<uint8_t> bytes(kPitch * kHeight, 0xee);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c) {
        const char channel = order[c];
        // Example: pixel (2, 1) gets red 90, green 150, blue 240; in "argb" order its first byte
        // is the alpha, 77.
        const uint8_t v = channel == 'r' ? 40 * x + 10 : channel == 'g' ? 100 + 50 * y : channel == 'b' ? 200 + 20 * x : 77;
        bytes[y * kPitch + x * 4 + c] = v;
      }
  return bytes;
}

// Tightly packed RGBA rows with alpha 255, not the source's 77, so a draw matches only if the
// drawn alpha does not come from the source byte.
std::vector<uint8_t> expected_rgba() {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      rgba.insert(rgba.end(), {uint8_t(40 * x + 10), uint8_t(100 + 50 * y), uint8_t(200 + 20 * x), 255});
  return rgba;
}

class ScriptPipelineDraw : public gl_test::GLTest {
 protected:
  void SetUp() override {
    gl_test::GLTest::SetUp();
    // Without a GL context there is nothing to set up.
    if (HasFatalFailure()) return;
    rc = std::make_unique<VViewerRC>();
    // The built-in pipelines are made first, so the script ones are appended after them.
    ASSERT_EQ(rc->init(&make_builtin_pipeline), 0);
    platform::DebugCapture capture;
    // Exactly one script pipeline must load; any debugger output is shown on failure.
    ASSERT_EQ(g_host->LoadPipelines(rc.get()), 1) << capture.text();
    EXPECT_EQ(capture.text(), "");
    // An off-screen target of the image's size.
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // A null data pointer leaves the texture's contents undefined until the clear in draw().
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  void TearDown() override {
    // The pipelines are dropped before rc is released, since the context's extra list still names
    // them.
    g_host->ClearPipelines();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    rc.reset();
    gl_test::GLTest::TearDown();
  }

  // Draws `texture` through its format's pipeline into the target; its pixels.
  std::vector<uint8_t> draw(IPipeline* pipeline, TexImage& texture) {
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // The unit transform, with a zero RenderParam apart from the VAO, makes the unit quad cover
    // the whole viewport.
    rc->mvp_mat44 = rc->unit_to_clip;
    RenderParam param{};
    param.current_vao_buffer = &rc->unit_vao;
    EXPECT_EQ(pipeline->render(rc.get(), &texture, &param), 0);
    return gl_test::read_pixels(kWidth, kHeight);
  }

  std::unique_ptr<VViewerRC> rc;
  GLuint target = 0, fbo = 0;
};

// The registry ends with argb32 (code 54) and abgr32; codes 54 and 55 both resolve to the one
// script pipeline, while code 15 still resolves to the built-in RGB pipeline.
TEST_F(ScriptPipelineDraw, ScriptFormatsComeAfterTheBuiltInOnesAndBuiltInCodesStayBuiltIn) {
  const std::vector<PipelineFormat>& registry = rc->format_registry();
  ASSERT_GE(registry.size(), 2u);
  EXPECT_STREQ(registry[registry.size() - 2].name, "argb32");
  EXPECT_EQ(registry[registry.size() - 2].id, 54);
  EXPECT_STREQ(registry.back().name, "abgr32");
  EXPECT_EQ(rc->find_pipeline(54), g_host->pipelines[0]);
  EXPECT_EQ(rc->find_pipeline(55), g_host->pipelines[0]);
  EXPECT_EQ(rc->find_pipeline(15), static_cast<IPipeline*>(rc->pipeline_rgb));
  EXPECT_STREQ(g_host->pipelines[0]->name(), "py.swizzle");
}

TEST_F(ScriptPipelineDraw, AFrameFromAPlaneSourceReadsBackWithItsChannelsInPlace) {
  struct Case {
    int code;
    const char* order;
  };
  // Both byte orders must read back as the same RGBA pixels.
  for (const Case c : {Case{54, "argb"}, Case{55, "abgr"}}) {
    SCOPED_TRACE(c.code);
    MemorySource source(packed_image(c.order));
    tag_TexSrcInfo info{};
    info.pixel_format = static_cast<uint32_t>(c.code);
    info.width = kWidth;
    info.height = kHeight;
    info.line_size[0] = kPitch;
    // The base address that MemorySource serves.
    info.tex_buffer[0] = 0x1000;
    TexImage texture;
    IPipeline* pipeline = rc->find_pipeline(c.code);
    ASSERT_NE(pipeline, nullptr);
    platform::DebugCapture capture;
    EXPECT_EQ(pipeline->upload2(rc.get(), &source, &info, &texture), 0);
    // The source's row pitch must reach the texture unchanged.
    EXPECT_EQ(texture.tex_info.line_size[0], static_cast<uint32_t>(kPitch));
    EXPECT_EQ(draw(pipeline, texture), expected_rgba());
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// Every source address is set to 0x1234 first, so the check after upload shows that upload()
// zeroes each one.
TEST_F(ScriptPipelineDraw, UploadFromAnImageDrawsItAndClearsTheSourceAddresses) {
  std::vector<uint8_t> bytes = packed_image("argb");
  vornImage image{};
  image.data[0] = bytes.data();
  image.line_size[0] = kPitch;
  image.width = image.width_max = kWidth;
  image.height = image.height_max = kHeight;
  image.pixel_format = 54;
  TexImage texture;
  for (uint64_t& address : texture.tex_info.tex_buffer) address = 0x1234;
  IPipeline* pipeline = rc->find_pipeline(54);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(pipeline->upload(rc.get(), &image, &texture), 0);
  for (uint64_t address : texture.tex_info.tex_buffer) EXPECT_EQ(address, 0u);
  EXPECT_EQ(draw(pipeline, texture), expected_rgba());
}

// The buffer holds 4 × 4 × 2 = 32 bytes, exactly a 4×2 RGBA image, so the first upload succeeds;
// 4×3 needs 48 bytes and 5×2 needs 40, and both must raise ValueError.
TEST_F(ScriptPipelineDraw, AnUploadLargerThanItsBufferIsRefusedBeforeGLReadsIt) {
  ASSERT_EQ(python_test::run("import PYRender, TGL\n"
                             "buf = PYRender.TexBuffer(4 * 4 * 2)\n"
                             "TGL.glBindTexture(TGL.GL_TEXTURE_2D, 0)\n"
                             "TGL.glTexImage2D(TGL.GL_TEXTURE_2D, 0, TGL.GL_RGBA, 4, 2, 0, TGL.GL_RGBA, "
                             "TGL.GL_UNSIGNED_BYTE, buf.data)\n"),
            "");
  EXPECT_THAT(python_test::run("TGL.glTexImage2D(TGL.GL_TEXTURE_2D, 0, TGL.GL_RGBA, 4, 3, 0, TGL.GL_RGBA, "
                               "TGL.GL_UNSIGNED_BYTE, buf.data)"),
              ::testing::StartsWith("<class 'ValueError'>: glTexImage2D: 48 bytes do not fit in the 32 bytes"));
  EXPECT_THAT(python_test::run("TGL.glTexSubImage2D(TGL.GL_TEXTURE_2D, 0, 0, 0, 5, 2, TGL.GL_RGBA, "
                               "TGL.GL_UNSIGNED_BYTE, buf.data)"),
              ::testing::StartsWith("<class 'ValueError'>: glTexSubImage2D: "));
  // buf outlives each run() call, as its use in the later calls shows, so it is deleted here.
  python_test::run("del buf");
}

}  // namespace
