// Every drawn pixel format through its built-in pipeline into an off-screen
// target, read back and held against the CPU reference.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/pixel_format.h"
#include "viewer/pipeline/pipeline_formats.h"
#include "platform/debug_output.h"
#include "platform/executable_path.h"
#include "platform/temp_dir_for_tests.h"
#include "render_pipeline.h"
#include "testing/pipeline_reference.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "platform/gl/testing/gl_test_support.h"
#include "viewer/loader/data_transfer.h"

namespace {

namespace ref = pipeline_reference;

// Bytes that end right where an unreadable page begins.
class guarded_bytes {
 public:
  // Rounds the size up to whole pages and maps one extra page, which is then made unreadable.
  // Example: 100 bytes with 4096-byte pages gives a 4096-byte body and 8192 bytes mapped.
  explicit guarded_bytes(size_t bytes) : bytes_(bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    body_ = (bytes + page - 1) / page * page;
    total_ = body_ + page;
    void* m = ::mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // If the mapping fails, base_ stays null, so data() returns null and the destructor unmaps
    // nothing.
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    ::mprotect(base_ + body_, page, PROT_NONE);
  }
  ~guarded_bytes() {
    if (base_) ::munmap(base_, total_);
  }
  // The object owns its mapping, so a copy would unmap the same pages twice.
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;
  // The data starts bytes_ before the guard page, so any read one byte past the end faults. In the
  // 100-byte example it starts 3996 bytes into the mapping.
  uint8_t* data() const { return base_ ? base_ + body_ - bytes_ : nullptr; }
  size_t size() const { return bytes_; }

 private:
  uint8_t* base_ = nullptr;
  size_t bytes_ = 0, body_ = 0, total_ = 0;
};

// Reads plain process memory, never past the regions it was told about.
class memory_source : public IDataTransfer {
 public:
  // Registers a readable range; load only serves addresses that fall inside one.
  void add(const uint8_t* data, size_t size) { regions_.push_back({data, size}); }
  // Zero-fills the whole destination first, so any bytes it cannot serve read as zero. It then
  // copies from the first region that holds the start address, stopping at that region's end, and
  // returns the number of bytes copied. It returns 0 when no region matches or size is not
  // positive.
  int64_t load(uint64_t address, void* destination, int64_t size) override {
    if (size <= 0) return 0;
    std::memset(destination, 0, static_cast<size_t>(size));
    for (const auto& r : regions_) {
      const auto begin = reinterpret_cast<uint64_t>(r.first);
      if (address < begin || address >= begin + r.second) continue;
      // Example: a 51-byte region with the read starting 40 bytes in and asking for 100 bytes
      // copies only 11.
      const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), begin + r.second - address);
      std::memcpy(destination, reinterpret_cast<const void*>(address), n);
      return static_cast<int64_t>(n);
    }
    return 0;
  }
  int release() override { return 0; }

 private:
  // Each pair is a region's start pointer and its length in bytes.
  std::vector<std::pair<const uint8_t*, size_t>> regions_;
};

// One image of a code: its planes filled with random samples, each plane ending
// right before a guard page (the last row holds only its pixels, no padding).
struct test_image {
  // Gives each plane a pitch of row + pad, but only (rows - 1) whole pitches plus one bare row of
  // memory. Example: 3 rows of 15 bytes with pad 3 take 18 x 2 + 15 = 51 bytes. Any read past the
  // last row's pixels therefore hits the guard page.
  test_image(uint32_t code, uint32_t w, uint32_t h, uint32_t pad, std::mt19937& rng) {
    const PixelFormatDesc& d = pixel_format_table[code];
    image = vornImage{};
    image.pixel_format = code;
    image.width = w;
    image.height = h;
    for (int i = 0; i < d.plane_count; ++i) {
      const PlaneTextureGeometry t = pipeline_plane_texture(code, i, w, h);
      // The row must cover both the texture's row and the format's natural row, so that neither
      // reading path can run into the guard page.
      const uint64_t row = std::max(t.row_bytes, pixel_format_plane(code, i, w, h).row_bytes);
      const uint64_t pitch = row + pad;
      // A plane with no rows gets no bytes at all.
      const uint64_t bytes = t.rows == 0 ? 0 : pitch * (t.rows - 1) + row;
      memory[i] = std::make_unique<guarded_bytes>(static_cast<size_t>(bytes));
      uint8_t* p = memory[i]->data();
      for (uint64_t b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(rng());
      // 10 bits in the low bits of each word, as such data holds.
      if (code >= 39 && code <= 53)
        for (uint64_t b = 1; b < bytes; b += 2) p[b] &= 0x03;
      // image describes the planes for upload, and info describes the same bytes by address for
      // upload2.
      image.data[i] = p;
      image.line_size[i] = static_cast<uint32_t>(pitch);
      info.tex_buffer[i] = reinterpret_cast<uint64_t>(p);
      info.line_size[i] = image.line_size[i];
      // Registering the plane lets memory_source serve the addresses upload2 asks for.
      source.add(p, static_cast<size_t>(bytes));
    }
    info.pixel_format = code;
    info.width = w;
    info.height = h;
  }
  // Hands the first three planes and their pitches to the CPU reference; unused entries stay null
  // and 0.
  ref::planes planes() const {
    return ref::planes{{image.data[0], image.data[1], image.data[2]},
                       {image.line_size[0], image.line_size[1], image.line_size[2]}};
  }

  // image feeds upload, while info and source feed upload2; memory owns the guarded plane bytes
  // that both of them point into.
  vornImage image;
  tag_TexSrcInfo info{};
  std::unique_ptr<guarded_bytes> memory[3];
  memory_source source;
};

// Formats a pixel as r,g,b,a for failure messages.
std::string describe(const ref::rgba8& p) {
  return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a);
}

// Counts the pixels off by more than `tolerance` levels and names the first few.
::testing::AssertionResult matches(const std::vector<ref::rgba8>& want, const std::vector<uint8_t>& got,
                                   uint32_t w, int tolerance = 2) {
  // got holds 4 bytes per pixel in RGBA order, and pixel i sits at (i % w, i / w). Every mismatch
  // is counted, but only the first four are named.
  int bad = 0;
  std::string first;
  for (size_t i = 0; i < want.size(); ++i) {
    const ref::rgba8 g{got[4 * i], got[4 * i + 1], got[4 * i + 2], got[4 * i + 3]};
    const ref::rgba8& e = want[i];
    const bool ok = std::abs(g.r - e.r) <= tolerance && std::abs(g.g - e.g) <= tolerance &&
                    std::abs(g.b - e.b) <= tolerance && std::abs(g.a - e.a) <= tolerance;
    if (!ok && ++bad <= 4)
      first += " (" + std::to_string(i % w) + "," + std::to_string(i / w) + ") want " + describe(e) + " got " +
               describe(g) + ";";
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " of " << want.size() << " pixels differ:" << first;
}

// One context, one render context with the built-in pipelines, for the whole program.
class PipelineRender : public ::testing::Test {
 protected:
  // With no display, or if the context cannot be made, rc_ stays null and SetUp fails each test
  // with the hint below instead of crashing.
  static void SetUpTestSuite() {
    if (!gl_test::test_display()) return;
    window_ = new gl_test::test_window(64, 64);
    context_ = new ogl_shared_context;
    if (create_gl_context(*context_, window_->native()) != 0) return;
    rc_ = new VViewerRC;
    // Registers the built-in pipelines through make_builtin_pipeline.
    rc_->init(&make_builtin_pipeline);
  }
  // rc_ goes first because its pipelines release GL objects while the context is still alive; the
  // window goes last.
  static void TearDownTestSuite() {
    delete rc_;  // its pipelines go with our context still current
    delete context_;
    delete window_;
    rc_ = nullptr;
    context_ = nullptr;
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(rc_, nullptr) << "no GL context: run under Xvfb (scripts/run-tests)";
    // Makes the shared context current before any GL call in the test.
    ASSERT_EQ(context_->bind(), 0);
    // Tests switch to float textures, so each test starts again from 8-bit RGBA.
    rc_->gl_tex_format = gl_tex_format_rgba;
    // Drains leftover GL errors so that a test's final glGetError reflects only its own calls.
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  // Draws `tex` through `pipeline` into a w x h RGBA target; its pixels, first row first.
  // `texel_for_pixel` draws as the off-screen pass does.
  static std::vector<uint8_t> draw(IPipeline* pipeline, TexImage& tex, uint32_t w, uint32_t h,
                                   RenderParam param = {}, bool texel_for_pixel = false) {
    // The target exists only for this call and is destroyed on return, after its pixels are read
    // back.
    std::unique_ptr<RenderImage> target(create_only<RenderImage>::create());
    target->alloc_target(vorn::vec2{static_cast<float>(w), static_cast<float>(h)});
    rc_->set_render_target(target.get());
    rc_->set_viewport(0, 0, static_cast<int>(w), static_cast<int>(h));
    // The quarter-grey clear reads back as 64 in every channel, so any pixel the quad fails to
    // cover shows up as a mismatch.
    const float grey[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    rc_->clear(GL_COLOR_BUFFER_BIT, grey);
    rc_->mvp_mat44 = unit_to_clip_matrix;
    // The pipeline draws the context's unit quad, which unit_to_clip_matrix stretches over the
    // whole viewport.
    param.current_vao_buffer = &rc_->unit_vao;
    if (texel_for_pixel)
      render_texel_for_pixel(pipeline, rc_, &tex, &param);
    else
      pipeline->render(rc_, &tex, &param);
    std::vector<uint8_t> pixels = gl_test::read_pixels(static_cast<int>(w), static_cast<int>(h));
    // Unbinds the target before it is destroyed, so later draws do not go into freed storage.
    rc_->set_render_target(nullptr);
    return pixels;
  }

  // Shared by every test in the program and created once in SetUpTestSuite.
  static gl_test::test_window* window_;
  static ogl_shared_context* context_;
  static VViewerRC* rc_;
};
gl_test::test_window* PipelineRender::window_ = nullptr;
ogl_shared_context* PipelineRender::context_ = nullptr;
VViewerRC* PipelineRender::rc_ = nullptr;

// ---- every format against the reference ----

struct size_case {
  uint32_t w, h, pad;  // pad: bytes a row beyond the widest of the row the texture needs and the natural pitch
};
// Odd and even sizes, tight rows, pitches that are no multiple of 4 (nor of a
// 16-bit sample), padded pitches, single rows and single pixels.
constexpr size_case kSizes[] = {{8, 6, 0}, {7, 5, 0}, {5, 3, 3}, {6, 4, 16}, {9, 2, 1}, {3, 1, 1}, {1, 1, 0}};

// One drawn code, paired with whether the planes are stored in float or 8-bit textures.
struct format_case {
  uint32_t code;
  bool float_textures;
};

// Each drawn code appears twice, once with 8-bit textures and once with float textures.
std::vector<format_case> all_drawn_formats() {
  std::vector<format_case> cases;
  for (const DrawnFormat& d : pipeline_formats())
    for (bool f : {false, true}) cases.push_back({d.code, f});
  return cases;
}

class EveryFormat : public PipelineRender, public ::testing::WithParamInterface<format_case> {};

TEST_P(EveryFormat, MatchesTheReferenceThroughBothUploads) {
  const format_case c = GetParam();
  // The texture format must be set before upload, because it decides each plane's internal format.
  rc_->gl_tex_format = c.float_textures ? gl_tex_format_rgba32f : gl_tex_format_rgba;
  IPipeline* pipeline = rc_->find_pipeline(static_cast<int>(c.code));
  ASSERT_NE(pipeline, nullptr);
  // Seeds from the code and the upload kind, so each case is repeatable and distinct; for example,
  // code 11 with float textures uses 11 x 7919 + 1 = 87110.
  std::mt19937 rng(c.code * 7919u + (c.float_textures ? 1u : 0u));
  for (const size_case& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " pad " + std::to_string(s.pad));
    // The image's planes end at guard pages, so an upload that reads past the last row's pixels
    // faults rather than passing.
    test_image img(c.code, s.w, s.h, s.pad, rng);
    const std::vector<ref::rgba8> want = ref::expected_rgba(c.code, s.w, s.h, img.planes());

    TexImage direct;
    // The direct upload reads the planes through image.data, and tex_info must keep the width and
    // pitch it was given.
    ASSERT_EQ(pipeline->upload(rc_, &img.image, &direct), 0);
    EXPECT_EQ(direct.tex_info.width, s.w);
    EXPECT_EQ(direct.tex_info.line_size[0], img.image.line_size[0]);
    EXPECT_TRUE(matches(want, draw(pipeline, direct, s.w, s.h), s.w)) << "upload";

    TexImage staged;
    // The staged upload reads the same bytes by address through the memory source, starting from
    // info.tex_buffer.
    ASSERT_EQ(pipeline->upload2(rc_, &img.source, &img.info, &staged), 0);
    EXPECT_TRUE(matches(want, draw(pipeline, staged, s.w, s.h), s.w)) << "upload2";

    // The off-screen pass reads whole texels, and leaves the units sampling as each texture says.
    EXPECT_TRUE(matches(want, draw(pipeline, staged, s.w, s.h, {}, true), s.w)) << "off-screen pass";
    for (GLenum unit = 0; unit < 3; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      GLint sampler = -1;
      glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
      EXPECT_EQ(sampler, 0) << "unit " << unit;
    }
    // Leaves texture unit 0 active, as the next draw expects.
    glActiveTexture(GL_TEXTURE0);
  }
  // Checked once after all sizes, so an error raised by any of the seven images fails the case.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Names each case after its format plus _8bit or _float.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(all_drawn_formats()),
                         [](const ::testing::TestParamInfo<format_case>& info) {
                           return std::string(pixel_format_name(info.param.code)) +
                                  (info.param.float_textures ? "_float" : "_8bit");
                         });

// ---- precision, flips, refusals ----

TEST_F(PipelineRender, TenBitSamplesKeepTheirPrecision) {
  // Every 10-bit level of a gray ramp, read back in floats: 8-bit storage would be off by up to 1/510.
  constexpr uint32_t w = 32, h = 32;
  // 1024 little-endian 16-bit samples, holding levels 0 to 1023 in order: every 10-bit value once.
  std::vector<uint8_t> plane(w * h * 2);
  for (uint32_t i = 0; i < w * h; ++i) {
    plane[2 * i] = static_cast<uint8_t>(i & 0xFF);
    plane[2 * i + 1] = static_cast<uint8_t>(i >> 8);
  }
  vornImage image{};
  image.data[0] = plane.data();
  image.line_size[0] = w * 2;
  image.width = w;
  image.height = h;
  image.pixel_format = pixel_format_gray8_10LE;
  IPipeline* pipeline = rc_->find_pipeline(pixel_format_gray8_10LE);
  TexImage tex;
  ASSERT_EQ(pipeline->upload(rc_, &image, &tex), 0);

  // Renders into its own RGBA32F framebuffer instead of calling draw(), whose read-back is 8-bit
  // and would hide the precision under test.
  gl_framebuffer fbo;
  GLuint target = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  glGenFramebuffers(1, &fbo.id);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo.id);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, w, h);
  rc_->mvp_mat44 = unit_to_clip_matrix;
  RenderParam param{};
  param.current_vao_buffer = &rc_->unit_vao;
  pipeline->render(rc_, &tex, &param);
  std::vector<float> got(w * h * 4);
  // Read back as floats, so a 10-bit level is not rounded to 8 bits on the way out.
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, got.data());
  // Returns to the default framebuffer before deleting the texture attached to the test's one.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &target);

  const ref::planes planes{{plane.data(), nullptr, nullptr}, {w * 2, 0, 0}};
  const std::vector<float> want = ref::expected_rgba_float(pixel_format_gray8_10LE, w, h, planes);
  // 1e-4 is well under one 10-bit step of about 1/1023, so each level must come out as itself.
  for (uint32_t i = 0; i < w * h; ++i) ASSERT_NEAR(got[4 * i], want[4 * i], 1e-4) << "level " << i;
}

TEST_F(PipelineRender, RgbFlipsOnlyWhenAskedTo) {
  // Two RGB pixels, red then blue, in a tight 6-byte row.
  const uint8_t pixels[2 * 3] = {255, 0, 0, 0, 0, 255};  // red, blue
  vornImage image{};
  image.data[0] = const_cast<uint8_t*>(pixels);
  image.line_size[0] = 6;
  image.width = 2;
  image.height = 1;
  image.pixel_format = pixel_format_rgb24;
  IPipeline* pipeline = rc_->find_pipeline(pixel_format_rgb24);
  TexImage tex;
  ASSERT_EQ(pipeline->upload(rc_, &image, &tex), 0);
  RenderParam flip{};
  flip.is_flip_horizontal = true;
  // is_flip_horizontal alone is ignored, so the first pixel stays red.
  EXPECT_EQ(draw(pipeline, tex, 2, 1, flip)[0], 255);  // flags alone do nothing
  flip.is_using_flip = true;
  // With is_using_flip set, the pixels swap: the first becomes blue, with 0 red and 255 blue.
  const std::vector<uint8_t> mirrored = draw(pipeline, tex, 2, 1, flip);
  EXPECT_EQ(mirrored[0], 0);
  EXPECT_EQ(mirrored[2], 255);
}

// The reference picture as drawn with the given flips.
std::vector<ref::rgba8> mirrored(const std::vector<ref::rgba8>& want, uint32_t w, uint32_t h, bool horizontal,
                                 bool vertical) {
  // Each output pixel takes the reference pixel at the mirrored column and/or row. With w = 8, a
  // horizontal flip sends x = 0 to 7 and x = 7 to 0.
  std::vector<ref::rgba8> out(want.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      out[size_t{y} * w + x] = want[size_t{vertical ? h - 1 - y : y} * w + (horizontal ? w - 1 - x : x)];
  return out;
}

TEST_F(PipelineRender, EveryPipelineFlipsAlikeAlsoAsATransitionLayer) {
  // One code of each pipeline; nv12 and yuv420 are the ones a folder transition showed unflipped.
  constexpr uint32_t w = 8, h = 6;
  std::mt19937 rng(20);
  // One code for each of the five pipelines, all drawn from a single random stream with a fixed
  // seed.
  for (uint32_t code : {pixel_format_nv12, pixel_format_yuv420, pixel_format_yuyv, pixel_format_gray8,
                        pixel_format_rgb24}) {
    test_image img(code, w, h, 0, rng);
    const std::vector<ref::rgba8> upright = ref::expected_rgba(code, w, h, img.planes());
    IPipeline* pipeline = rc_->find_pipeline(static_cast<int>(code));
    ASSERT_NE(pipeline, nullptr);
    // A transition layer is a render image drawn with its own quad and flips.
    std::unique_ptr<RenderImage> layer(create_only<RenderImage>::create());
    // Uploads straight into the layer's own TexImage; the layer also keeps a copy of the image
    // header.
    ASSERT_EQ(pipeline->upload(rc_, &img.image, &layer->tex), 0);
    layer->image = img.image;
    // The three flipped combinations; the unflipped picture is already covered by EveryFormat.
    constexpr std::pair<bool, bool> flips[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& [horizontal, vertical] : flips) {
      SCOPED_TRACE(std::string(pixel_format_name(code)) + (horizontal ? " horizontal" : "") +
                   (vertical ? " vertical" : ""));
      RenderParam flip{};
      flip.is_using_flip = true;
      flip.is_flip_horizontal = horizontal;
      flip.is_flip_vertical = vertical;
      const std::vector<ref::rgba8> want = mirrored(upright, w, h, horizontal, vertical);
      // First path: the pipeline draws with flips taken from RenderParam.
      EXPECT_TRUE(matches(want, draw(pipeline, layer->tex, w, h, flip), w)) << "pipeline";

      // Second path: the same flips are set on the layer, which draws itself into a fresh target.
      layer->flip_horizontal = horizontal;
      layer->flip_vertical = vertical;
      std::unique_ptr<RenderImage> target(create_only<RenderImage>::create());
      target->alloc_target(vorn::vec2{static_cast<float>(w), static_cast<float>(h)});
      rc_->set_render_target(target.get());
      rc_->set_viewport(0, 0, static_cast<int>(w), static_cast<int>(h));
      rc_->mvp_mat44 = unit_to_clip_matrix;
      ASSERT_EQ(layer->render(rc_), 0);
      // The layer's quad puts the first row at the top, which glReadPixels returns last.
      const std::vector<uint8_t> bottom_first = gl_test::read_pixels(static_cast<int>(w), static_cast<int>(h));
      rc_->set_render_target(nullptr);
      std::vector<uint8_t> top_first(bottom_first.size());
      // Reverses the row order so the read-back can be compared with the reference, first row
      // first.
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&top_first[size_t{y} * w * 4], &bottom_first[size_t{h - 1 - y} * w * 4], size_t{w} * 4);
      EXPECT_TRUE(matches(want, top_first, w)) << "transition layer";
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PipelineRender, MagnifiedYuvPicturesRepeatEachPixelAlsoInTexturesALinearPictureLeft) {
  // Three times the size of an odd-sized picture: every pixel a 3 x 3 block of its own colour,
  // chroma included. The luma texture first held a gray picture, which is sampled linearly.
  constexpr uint32_t w = 7, h = 5, scale = 3;
  std::mt19937 rng(33);
  IPipeline* gray = rc_->find_pipeline(pixel_format_gray8);
  for (uint32_t code : {pixel_format_nv12, pixel_format_yuv420, pixel_format_yuv422_10, pixel_format_uyvy}) {
    for (const bool float_textures : {false, true}) {
      SCOPED_TRACE(std::string(pixel_format_name(code)) + (float_textures ? " float" : " 8-bit"));
      rc_->gl_tex_format = float_textures ? gl_tex_format_rgba32f : gl_tex_format_rgba;
      test_image before(pixel_format_gray8, w, h, 0, rng);
      test_image img(code, w, h, 0, rng);
      IPipeline* pipeline = rc_->find_pipeline(static_cast<int>(code));
      ASSERT_NE(pipeline, nullptr);
      TexImage tex;
      // The nv12 or YUV upload goes into the same TexImage, so its luma plane reuses the texture
      // the gray picture set up.
      ASSERT_EQ(gray->upload(rc_, &before.image, &tex), 0);
      ASSERT_EQ(pipeline->upload(rc_, &img.image, &tex), 0);
      const std::vector<ref::rgba8> pixels = ref::expected_rgba(code, w, h, img.planes());
      std::vector<ref::rgba8> want;
      // Output pixel (x, y) expects reference pixel (x / 3, y / 3); for example, (20, 14) expects
      // (6, 4), the last pixel of the 7x5 picture.
      for (uint32_t y = 0; y < h * scale; ++y)
        for (uint32_t x = 0; x < w * scale; ++x) want.push_back(pixels[(y / scale) * w + x / scale]);
      EXPECT_TRUE(matches(want, draw(pipeline, tex, w * scale, h * scale), w * scale));
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PipelineRender, PlanesOfTheSameShapeAreWrittenIntoTheKeptTextures) {
  std::mt19937 rng(7);
  for (const bool float_textures : {false, true}) {
    rc_->gl_tex_format = float_textures ? gl_tex_format_rgba32f : gl_tex_format_rgba;
    IPipeline* pipeline = rc_->find_pipeline(pixel_format_nv12);
    // Same shape at pitch 0 pad and at pad 4; the wider image changes the texture size.
    test_image first(pixel_format_nv12, 16, 8, 0, rng);
    test_image second(pixel_format_nv12, 16, 8, 4, rng);
    test_image wider(pixel_format_nv12, 18, 8, 0, rng);
    TexImage tex;
    ASSERT_EQ(pipeline->upload(rc_, &first.image, &tex), 0);
    // storage_made counts each time a texture is given fresh storage; nv12 has two planes, so the
    // first upload makes 2.
    EXPECT_EQ(tex.storage_made, 2u);
    const GLuint luma = tex.gl_tex_src_array.at(0);
    const GLuint chroma = tex.gl_tex_src_array.at(1);

    // Another picture of the same shape, at another pitch and through the staged upload.
    ASSERT_EQ(pipeline->upload2(rc_, &second.source, &second.info, &tex), 0);
    EXPECT_EQ(tex.storage_made, 2u) << "no texture was given new storage";
    // The texture names must stay the same, so the new planes were written into the existing
    // textures.
    EXPECT_EQ(tex.gl_tex_src_array.at(0), luma);
    EXPECT_EQ(tex.gl_tex_src_array.at(1), chroma);
    EXPECT_TRUE(matches(ref::expected_rgba(pixel_format_nv12, 16, 8, second.planes()), draw(pipeline, tex, 16, 8),
                        16));

    ASSERT_EQ(pipeline->upload(rc_, &wider.image, &tex), 0);
    // Two more allocations, one for each plane, bring the count to 4.
    EXPECT_EQ(tex.storage_made, 4u) << "a new size needs new storage";
    EXPECT_TRUE(matches(ref::expected_rgba(pixel_format_nv12, 18, 8, wider.planes()), draw(pipeline, tex, 18, 8),
                        18));
  }
  // The float flag alone changes the internal format, so the storage too.
  TexImage tex;
  test_image img(pixel_format_gray8, 4, 4, 0, rng);
  IPipeline* gray = rc_->find_pipeline(pixel_format_gray8);
  rc_->gl_tex_format = gl_tex_format_rgba;
  ASSERT_EQ(gray->upload(rc_, &img.image, &tex), 0);
  rc_->gl_tex_format = gl_tex_format_rgba32f;
  ASSERT_EQ(gray->upload(rc_, &img.image, &tex), 0);
  // One allocation for each of the two internal formats, even though the picture is the same.
  EXPECT_EQ(tex.storage_made, 2u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PipelineRender, EachPlaneIsKeptInTheFormatOfItsChannelsAndPrecision) {
  struct format_case {
    uint32_t code;
    int plane;
    bool float_textures;
    GLint internal_format;
  };
  // 8-bit samples keep 8 bits per channel, and 10-bit samples are held in 16-bit normalized
  // textures. With float textures every plane is 32F, whatever its bit depth. The channel count
  // follows the plane: nv12 plane 1 holds two, RGB24 three.
  const format_case cases[] = {
      {pixel_format_nv12, 0, false, GL_R8},         {pixel_format_nv12, 1, false, GL_RG8},
      {pixel_format_yuv420, 2, false, GL_R8},       {pixel_format_bgra32, 0, false, GL_RGBA8},
      {pixel_format_rgb24, 0, false, GL_RGB8},      {pixel_format_nv12_10, 1, false, GL_RG16},
      {pixel_format_gray8_10LE, 0, false, GL_R16},  {pixel_format_yuyv_10, 0, false, GL_RGBA16},
      {pixel_format_nv12, 0, true, GL_R32F},        {pixel_format_nv12, 1, true, GL_RG32F},
      {pixel_format_bgra32, 0, true, GL_RGBA32F},   {pixel_format_nv12_10LE, 1, true, GL_RG32F},
  };
  std::mt19937 rng(3);
  for (const format_case& c : cases) {
    rc_->gl_tex_format = c.float_textures ? gl_tex_format_rgba32f : gl_tex_format_rgba;
    test_image img(c.code, 8, 4, 0, rng);
    TexImage tex;
    ASSERT_EQ(rc_->find_pipeline(static_cast<int>(c.code))->upload(rc_, &img.image, &tex), 0);
    // Binds the plane's texture so the query below reads its level 0.
    glBindTexture(GL_TEXTURE_2D, tex.gl_tex_src_array.at(static_cast<unsigned>(c.plane)));
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(format, c.internal_format) << pixel_format_name(c.code) << " plane " << c.plane
                                         << (c.float_textures ? " float" : "");
  }
}

TEST_F(PipelineRender, PlanesItCannotReadSafelyAreRefusedAndTheTextureKept) {
  IPipeline* rgb = rc_->find_pipeline(pixel_format_rgb24);
  uint8_t pixels[64] = {};
  vornImage image{};
  image.data[0] = pixels;
  image.width = 3;
  image.height = 2;
  image.line_size[0] = 9;
  image.pixel_format = pixel_format_rgb24;
  TexImage tex;
  // A valid upload first, so each refusal can be checked against the texture info it leaves
  // behind.
  ASSERT_EQ(rgb->upload(rc_, &image, &tex), 0);

  struct refusal {
    const char* what;
    uint32_t code, width, height, pitch;
    bool data;
    const char* message;
  };
  // A 3-pixel RGB24 row needs 9 bytes, so pitch 8 is short. 70000 texels is more than the largest
  // texture. A null plane has no data. nv12 belongs to another pipeline.
  const refusal cases[] = {
      {"short pitch", pixel_format_rgb24, 3, 2, 8, true, "rgb24 3x2 plane 0: pitch 8 is smaller than its row of 9 bytes"},
      {"too wide", pixel_format_rgb24, 70000, 1, 210000, true, "texels exceed the largest texture"},
      {"no data", pixel_format_rgb24, 3, 2, 9, false, "plane 0: no data"},
      {"other pipeline's code", pixel_format_nv12, 3, 2, 9, true, "pixel format 11 is not drawn by this pipeline"},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.what);
    vornImage bad = image;
    bad.pixel_format = r.code;
    bad.width = r.width;
    bad.height = r.height;
    bad.line_size[0] = r.pitch;
    // The 64-byte buffer covers a 3x2 image at pitch 9, which needs 18 bytes.
    bad.data[0] = r.data ? pixels : nullptr;
    // Collects the debug output written while it is alive, so the refusal message can be searched.
    platform::DebugCapture capture;
    EXPECT_EQ(rgb->upload(rc_, &bad, &tex), -1);
    EXPECT_NE(capture.text().find(r.message), std::string::npos) << capture.text();
    // A refused upload must leave the earlier RGB24 texture info untouched.
    EXPECT_EQ(tex.tex_info.width, 3u);
    EXPECT_EQ(tex.tex_info.line_size[0], 9u);
    EXPECT_EQ(tex.tex_info.pixel_format, static_cast<uint32_t>(pixel_format_rgb24));
  }

  // upload2 refuses before it reads anything.
  memory_source source;
  tag_TexSrcInfo info{};
  info.pixel_format = pixel_format_nv12;
  info.width = 5;
  info.height = 4;
  info.line_size[0] = 5;
  info.line_size[1] = 5;  // 3 chroma pairs need 6 bytes
  platform::DebugCapture capture;
  // The source holds no regions, so a refusal is the only way to get -1 without first loading
  // zero-filled planes.
  EXPECT_EQ(rc_->find_pipeline(pixel_format_nv12)->upload2(rc_, &source, &info, &tex), -1);
  EXPECT_NE(capture.text().find("nv12 5x4 plane 1: pitch 5 is smaller than its row of 6 bytes"), std::string::npos);
}

TEST_F(PipelineRender, TheQuadKeepsItsDepth) {
  // clip z = 2 z: the unit quad (z 0) is in view; a quad pushed to z 1 would be clipped away.
  const uint8_t green[3] = {0, 255, 0};
  vornImage image{};
  image.data[0] = const_cast<uint8_t*>(green);
  image.line_size[0] = 3;
  image.width = 1;
  image.height = 1;
  image.pixel_format = pixel_format_rgb24;
  IPipeline* pipeline = rc_->find_pipeline(pixel_format_rgb24);
  TexImage tex;
  ASSERT_EQ(pipeline->upload(rc_, &image, &tex), 0);
  std::unique_ptr<RenderImage> target(create_only<RenderImage>::create());
  target->alloc_target(vorn::vec2{4, 4});
  rc_->set_render_target(target.get());
  rc_->set_viewport(0, 0, 4, 4);
  const float black[4] = {0, 0, 0, 1};
  rc_->clear(GL_COLOR_BUFFER_BIT, black);
  rc_->mvp_mat44 = unit_to_clip_matrix;
  // Doubles the depth scale, which leaves the unit quad in view only if it stays at depth 0.
  rc_->mvp_mat44[10] = 2.0f;
  RenderParam param{};
  param.current_vao_buffer = &rc_->unit_vao;
  pipeline->render(rc_, &tex, &param);
  const std::vector<uint8_t> px = gl_test::read_pixels(4, 4);
  rc_->set_render_target(nullptr);
  // Pixel (1, 1) of the 4x4 target is index 5; its green channel must be 255.
  EXPECT_EQ(px[4 * 5 + 1], 255);
}

// Records what load asks for and fills exactly that many bytes.
class recording_source : public IDataTransfer {
 public:
  // Never reads memory: it fills the requested bytes with 0x5A and reports all of them loaded, so
  // the addresses passed in may be made up.
  int64_t load(uint64_t address, void* destination, int64_t size) override {
    requests.push_back({address, size});
    std::memset(destination, 0x5A, static_cast<size_t>(size));
    return size;
  }
  int release() override { return 0; }
  std::vector<std::pair<uint64_t, int64_t>> requests;
};

TEST_F(PipelineRender, LoadFillsEachPlaneWithItsOwnRowsOnly) {
  struct load_case {
    uint32_t code, w, h, pitch[3];
    int64_t sizes[3];
  };
  // Odd heights: a halved plane has (h + 1) / 2 rows, never half of pitch x h bytes.
  const load_case cases[] = {{pixel_format_nv12, 5, 5, {7, 7, 0}, {35, 21, 0}},
                             {pixel_format_yuv420_10, 7, 5, {15, 8, 8}, {75, 24, 24}},
                             {pixel_format_yuv411, 9, 3, {9, 3, 3}, {27, 9, 9}},
                             {pixel_format_uyvy, 3, 3, {7, 0, 0}, {21, 0, 0}}};
  for (const load_case& c : cases) {
    SCOPED_TRACE(pixel_format_name(c.code));
    const int planes = pixel_format_table[c.code].plane_count;
    vornImage destination{};
    destination.pixel_format = c.code;
    destination.width = c.w;
    destination.height = c.h;
    tag_TexSrcInfo info{};
    std::unique_ptr<guarded_bytes> memory[3];
    for (int i = 0; i < planes; ++i) {
      // Each destination plane is exactly the expected size and ends at a guard page, so a larger
      // load faults.
      memory[i] = std::make_unique<guarded_bytes>(static_cast<size_t>(c.sizes[i]));
      destination.data[i] = memory[i]->data();
      destination.line_size[i] = c.pitch[i];
      // Made-up source addresses 0x1000, 0x2000 and 0x3000; the requests are only compared with
      // them.
      info.tex_buffer[i] = 0x1000u * (static_cast<unsigned>(i) + 1);
    }
    recording_source source;
    EXPECT_EQ(rc_->find_pipeline(static_cast<int>(c.code))->load(&source, &info, &destination), 0);
    // Exactly one load per plane, at the plane's own address and for its own size.
    ASSERT_EQ(source.requests.size(), static_cast<size_t>(planes));
    for (int i = 0; i < planes; ++i) {
      EXPECT_EQ(source.requests[i].first, info.tex_buffer[i]);
      EXPECT_EQ(source.requests[i].second, c.sizes[i]) << "plane " << i;
    }
  }
}

// ---- registry, names, options ----

TEST_F(PipelineRender, RegistryListsTheFortyTwoFormatsInPipelineOrder) {
  const std::vector<PipelineFormat>& reg = rc_->format_registry();
  const std::vector<std::string> want = {
      "bgra32", "bgra32_10", "bgra32_10LE", "rgba32", "rgba32_10", "rgba32_10LE", "bgr24", "bgr24_10", "bgr24_10LE",
      "rgb24", "rgb24_10", "rgb24_10LE",
      "yuv444", "yuv444_10", "yuv444_10LE", "yuv422", "yuv422_10", "yuv422_10LE", "yuv420", "yuv420_10",
      "yuv420_10LE", "yuv411", "yuv411_10", "yuv411_10LE",
      "yuv", "yuv_10", "yuv_10LE", "yuva", "yuva_10", "yuva_10LE", "yuyv", "yuyv_10", "yuyv_10LE", "uyvy",
      "uyvy_10", "uyvy_10LE",
      "nv12", "nv12_10", "nv12_10LE",
      "gray8", "gray8_10", "gray8_10LE"};
  ASSERT_EQ(reg.size(), want.size());
  // Registry order is rgb, planar YUV, packed YUV, nv12, gray8; firsts marks where each group
  // starts, with 42 closing the last.
  const IPipeline* owners[] = {rc_->pipeline_rgb, rc_->pipeline_yuv_planner, rc_->pipeline_yuv, rc_->pipeline_nv12,
                               rc_->pipeline_gray8};
  const size_t firsts[] = {0, 12, 24, 36, 39, 42};
  for (size_t i = 0; i < reg.size(); ++i) {
    EXPECT_EQ(reg[i].name, want[i]) << i;
    // Each name must map back to the id the registry gives it.
    EXPECT_EQ(pixel_format_from_name(want[i]), static_cast<uint32_t>(reg[i].id)) << want[i];
    size_t group = 0;
    while (i >= firsts[group + 1]) ++group;
    EXPECT_EQ(reg[i].pipeline, owners[group]) << want[i];
  }
  EXPECT_EQ(rc_->find_pipeline(pixel_format_yv12), nullptr);
  // Neither yv12 nor code 0 has a pipeline.
  EXPECT_EQ(rc_->find_pipeline(0), nullptr);
}

TEST_F(PipelineRender, NamesAndSupportTablesAreShared) {
  RenderPipline* all[] = {rc_->screen_pipeline, rc_->pipeline_rgb, rc_->pipeline_yuv, rc_->pipeline_nv12,
                          rc_->pipeline_yuv_planner, rc_->pipeline_gray8};
  for (RenderPipline* p : all) EXPECT_STREQ(p->name(), "cxx");
  const pipeline_support_table* table = rc_->pipeline_rgb->get_support_table();
  // The same pointer is returned, so both pipelines share one support table object.
  EXPECT_EQ(rc_->screen_pipeline->get_support_table(), table);
  EXPECT_EQ(rc_->pipeline_rgb->get_support_table()->size(), 12u);
}

TEST_F(PipelineRender, Gray8ChannelOptionsToggleAndNeverAllGoOff) {
  // A separate gray8 pipeline, so toggling its options leaves the shared context's one alone; it
  // is freed through release, not delete.
  std::unique_ptr<RenderPipline, void (*)(RenderPipline*)> gray(make_builtin_pipeline(builtin_pipeline::gray8, {}),
                                                               [](RenderPipline* p) { p->release(); });
  PipelineOption* options = nullptr;
  // Four options, ids 51000 to 51003 labelled r, g, b and a, with only r checked at first.
  ASSERT_EQ(gray->options(&options), 4);
  const wchar_t* labels[] = {L"r", L"g", L"b", L"a"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(options[i].id, 51000u + static_cast<unsigned>(i));
    EXPECT_STREQ(options[i].label, labels[i]);
    EXPECT_EQ(options[i].is_checked, i == 0 ? 1u : 0u);
  }
  auto checked = [&] {
    std::string s;
    for (int i = 0; i < 4; ++i) s += options[i].is_checked ? '1' : '0';
    return s;
  };
  struct step {
    int id, result;
    const char* after;
  };
  // Ids toggle their channel. Any toggle that would leave no channel checked returns -1 and leaves
  // only r checked, even from 0001. Ids 50999 and 51004 return 0 and change nothing.
  const step steps[] = {{51000, -1, "1000"}, {51001, 0, "1100"}, {51000, 0, "0100"}, {51003, 0, "0101"},
                        {51001, 0, "0001"},  {51003, -1, "1000"}, {50999, 0, "1000"}, {51004, 0, "1000"}};
  for (const step& s : steps) {
    EXPECT_EQ(gray->command(s.id), s.result) << s.id;
    EXPECT_EQ(checked(), s.after) << s.id;
  }

  for (RenderPipline* p : {rc_->pipeline_rgb, rc_->pipeline_yuv, rc_->pipeline_nv12, rc_->pipeline_yuv_planner}) {
    // A sentinel value proves that a pipeline without options does not write the pointer.
    PipelineOption* untouched = reinterpret_cast<PipelineOption*>(0x1);
    EXPECT_EQ(p->options(&untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<PipelineOption*>(0x1));
    EXPECT_EQ(p->command(51000), 0);
  }
}

// ---- shader sources ----

// A fragment text that paints one colour, to tell which file a pipeline compiled.
std::string solid_fragment(const char* rgb) {
  // A GLSL 150 fragment shader that ignores its texture and writes one constant colour.
  return std::string("#version 150\nout vec4 frag_color;\nvoid main() { frag_color = vec4(") + rgb + ", 1.0); }\n";
}

TEST_F(PipelineRender, ShaderFilesAreSearchedInListOrderBeforeTheBuiltinTexts) {
  // Three folders, each holding the same shader path: one green, one red and one empty.
  platform::testing::TempDir green, red, empty;
  green.write("glsl_shader/paint.rgb.frag", solid_fragment("0.0, 1.0, 0.0"));
  red.write("glsl_shader/paint.rgb.frag", solid_fragment("1.0, 0.0, 0.0"));
  empty.write("glsl_shader/paint.rgb.frag", "");
  const uint8_t blue[3] = {0, 0, 255};
  vornImage image{};
  image.data[0] = const_cast<uint8_t*>(blue);
  image.line_size[0] = 3;
  image.width = 1;
  image.height = 1;
  image.pixel_format = pixel_format_rgb24;

  struct order {
    std::vector<std::string> folders;
    uint8_t r, g, b;
  };
  // The first folder that holds the file wins. An empty file, or no folders at all, falls back to
  // the built-in text, which draws the image's own blue pixel.
  const order orders[] = {{{green.path(), red.path()}, 0, 255, 0},
                          {{red.path(), green.path()}, 255, 0, 0},
                          {{empty.path(), red.path()}, 0, 0, 255},  // an empty file found first: built-in text
                          {{}, 0, 0, 255}};
  for (const order& o : orders) {
    // A new RGB pipeline for each search order, so no order reuses shaders compiled for another.
    std::unique_ptr<RenderPipline, void (*)(RenderPipline*)> rgb(make_builtin_pipeline(builtin_pipeline::rgb, o.folders),
                                                                [](RenderPipline* p) { p->release(); });
    TexImage tex;
    ASSERT_EQ(rgb->upload(rc_, &image, &tex), 0);
    const std::vector<uint8_t> px = draw(rgb.get(), tex, 1, 1);
    EXPECT_EQ(px[0], o.r);
    EXPECT_EQ(px[1], o.g);
    EXPECT_EQ(px[2], o.b);
  }
}

TEST_F(PipelineRender, ShippedShaderFilesDrawLikeTheBuiltinTexts) {
  // The build tree holds glsl_shader/ beside tests/.
  const std::vector<std::string> folders = {platform::ResolveBesideExecutable("..")};
  // Fails early with the folder in the message if the shipped shaders are not where they are
  // expected.
  ASSERT_EQ(::access((folders[0] + "/glsl_shader/paint.yuv_p.frag").c_str(), R_OK), 0) << folders[0];
  std::mt19937 rng(5);
  for (uint32_t code : {pixel_format_bgr24_10, pixel_format_gray8, pixel_format_uyvy_10LE, pixel_format_nv12,
                        pixel_format_yuv411_10}) {
    SCOPED_TRACE(pixel_format_name(code));
    const builtin_pipeline kinds[] = {builtin_pipeline::rgb, builtin_pipeline::gray8, builtin_pipeline::yuv,
                                      builtin_pipeline::nv12, builtin_pipeline::yuv_planar};
    const PipelineKind families[] = {PipelineKind::rgb, PipelineKind::gray8, PipelineKind::yuv_packed,
                                     PipelineKind::nv12, PipelineKind::yuv_planar};
    // Maps the code's family to the builtin pipeline that draws it; RGB is the starting value
    // before the search.
    builtin_pipeline kind = builtin_pipeline::rgb;
    for (int i = 0; i < 5; ++i)
      if (families[i] == pipeline_format(code)->kind) kind = kinds[i];
    std::unique_ptr<RenderPipline, void (*)(RenderPipline*)> p(make_builtin_pipeline(kind, folders),
                                                              [](RenderPipline* q) { q->release(); });
    // An odd 9x5 size with 2 bytes of padding, so the shipped shaders also face odd widths and
    // pitches that are not tight.
    test_image img(code, 9, 5, 2, rng);
    TexImage tex;
    ASSERT_EQ(p->upload(rc_, &img.image, &tex), 0);
    EXPECT_TRUE(matches(ref::expected_rgba(code, 9, 5, img.planes()), draw(p.get(), tex, 9, 5), 9));
  }
}

}  // namespace
