// The render context and render images, drawn through a small pipeline of the test's own.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "platform/gl/shader.h"
#include "platform/gl/testing/gl_test_support.h"

namespace {

// Serves the codes of its table; counts what it is asked to do.
class table_pipeline : public RenderPipline {
 public:
  // The rows are moved in; the table lives as long as the pipeline, as the registry's name
  // pointers need.
  explicit table_pipeline(pipeline_support_table rows) : table_(std::move(rows)) {}
  const pipeline_support_table* get_support_table() override { return &table_; }
  int load(IDataTransfer*, tag_TexSrcInfo*, vornImage*) override { return 0; }
  int upload(VViewerRC*, vornImage*, TexImage*) override {
    ++uploads;
    return 0;
  }
  int upload2(VViewerRC*, IDataTransfer*, tag_TexSrcInfo*, TexImage*) override { return 0; }
  int render(VViewerRC*, TexImage*, RenderParam* param) override {
    ++renders;
    // Keeps a copy of the record, so the test can check it after the draw.
    last_param = *param;
    return 0;
  }
  int options(PipelineOption**) override { return 0; }
  int command(int) override { return 0; }
  // Deletes itself, so only heap instances may reach release; a test that uses stack pipelines
  // must clear rc's pointers first.
  int release() override {
    delete this;
    return 0;
  }
  int uploads = 0;
  int renders = 0;
  RenderParam last_param{};

 private:
  pipeline_support_table table_;
};

// Draws one RGBA8 plane as it is.
class rgba_pipeline : public table_pipeline {
 public:
  // Serves only code 13.
  rgba_pipeline() : table_pipeline({{"rgba32", 13}}) {
    const char* vs =
        "#version 150\nuniform mat4 unifm_mvp_mat;\nin vec4 attr_vertex;\nin vec2 attr_texcoord;\n"
        "out vec2 v_texcoord;\n"
        "void main() { gl_Position = unifm_mvp_mat * attr_vertex; v_texcoord = attr_texcoord; }\n";
    const char* fs =
        "#version 150\nuniform sampler2D tex;\nin vec2 v_texcoord;\nout vec4 colour;\n"
        "void main() { colour = texture(tex, v_texcoord); }\n";
    // Compiling here needs a current context: make_test_pipeline is called from rc.init, after
    // SetUp makes contexts[2] current.
    program_.set_shader(GL_VERTEX_SHADER, vs, static_cast<unsigned>(std::strlen(vs)));
    program_.set_shader(GL_FRAGMENT_SHADER, fs, static_cast<unsigned>(std::strlen(fs)));
    // Locations are bound before the link to match the vertex arrays: attribute 0 for positions,
    // attribute 1 for texture coordinates.
    program_.bind_attrib_location(0, "attr_vertex");
    program_.bind_attrib_location(1, "attr_texcoord");
    program_.link();
  }
  int upload(VViewerRC* rc, vornImage* image, TexImage* texture) override {
    table_pipeline::upload(rc, image, texture);
    // Records the plane's geometry in tex_info, as a real upload would.
    texture->tex_info.pixel_format = image->pixel_format;
    texture->tex_info.width = image->width;
    texture->tex_info.height = image->height;
    texture->tex_info.line_size[0] = image->line_size[0];
    glBindTexture(GL_TEXTURE_2D, texture->gl_tex_src_array.at(0));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Row length is given in pixels: a 24-byte pitch gives 6, so the fifth pixel's padding after
    // each row of 5 is skipped.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image->line_size[0] / 4));
    // The internal format follows rc->gl_tex_format, so an 8-bit or float texture is made from the
    // same bytes.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(rc->gl_tex_format), static_cast<GLsizei>(image->width),
                 static_cast<GLsizei>(image->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, image->data[0]);
    // Reset, so that later uploads on this context do not read with this pitch.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 0;
  }
  int render(VViewerRC* rc, TexImage* texture, RenderParam* param) override {
    table_pipeline::render(rc, texture, param);
    gl_detail::binder_slot program_scope;
    // The program is bound before its uniforms are set, because the uniforms go to the bound
    // program.
    gl_detail::make_shader_binder(program_scope, program_);
    gl_detail::binder_slot texture_scope;
    gl_detail::make_texture_binder(texture_scope, texture->gl_tex_src_array, 0);
    // Draws whatever vertex array the image handed in, with rc->mvp_mat44 placing it.
    glBindVertexArray(param->current_vao_buffer->id);
    program_.set_uniform_matrix4fv("unifm_mvp_mat", 1, GL_FALSE, rc->mvp_mat44.data());
    program_.set_uniform1i("tex", 0);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glBindVertexArray(0);
    return 0;
  }

 private:
  shader program_;
};

// Only rgb and gray8 are made; init accepts null for every other kind.
RenderPipline* make_test_pipeline(builtin_pipeline kind) {
  switch (kind) {
    case builtin_pipeline::rgb:
      return new rgba_pipeline;
    case builtin_pipeline::gray8:
      return new table_pipeline({{"gray8", 1}, {"rgb24", 12}});
    default:
      return nullptr;
  }
}

class RenderContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every GL test needs a display; without one the test stops here.
    ASSERT_NE(gl_test::test_display(), nullptr) << "no X display: run under Xvfb (scripts/run-tests)";
    // Records the window-class reference count, so TearDown can check that release gives back
    // every reference the contexts took.
    refs_before = render_wnd_class().refs;
    // Contexts are made from 2 down to 0; contexts[2] is the one make_current, is_ready and init
    // use.
    for (int i = 2; i >= 0; --i) ASSERT_EQ(create_gl_context(rc.contexts[i], window.native()), 0);
    ASSERT_EQ(rc.make_current(), 0);
    ASSERT_TRUE(rc.is_ready());
    ASSERT_EQ(rc.init(make_test_pipeline), 0);
  }
  void TearDown() override {
    rc.release();
    EXPECT_FALSE(rc.is_ready());
    EXPECT_EQ(render_wnd_class().refs, refs_before);
  }
  // Valid only after init has made the pipeline through make_test_pipeline.
  rgba_pipeline& rgb() { return *static_cast<rgba_pipeline*>(rc.pipeline_rgb); }

  gl_test::test_window window{64, 64};
  VViewerRC rc;
  int refs_before = 0;
};

// -1 stays if the query writes nothing.
GLint get_int(GLenum name) {
  GLint v = -1;
  glGetIntegerv(name, &v);
  return v;
}

TEST_F(RenderContextTest, RenderImageDrawnOffScreenReadsBackItsPixels) {
  constexpr int w = 5, h = 3;
  // Each 5-pixel row has 20 bytes of colour and 4 bytes of 0xEE padding; the padding would show up
  // in the pixels if the pitch were ignored.
  constexpr uint32_t pitch = 24;  // padded rows
  std::vector<uint8_t> plane(pitch * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &plane[y * pitch + x * 4];
      // Channels vary with x, with y and with both (x * y + 3), so a swapped, shifted or mirrored
      // pixel shows.
      p[0] = static_cast<uint8_t>(40 * x + 1);
      p[1] = static_cast<uint8_t>(70 * y + 2);
      p[2] = static_cast<uint8_t>(x * y + 3);
      p[3] = 255;
    }
  std::unique_ptr<RenderImage> source(create_only<RenderImage>::create());
  source->image.data[0] = plane.data();
  source->image.line_size[0] = pitch;
  source->image.width = w;
  source->image.height = h;
  source->image.pixel_format = 13;
  ASSERT_EQ(source->update(&rc), 0);
  // An image updated from its new state has no dirty bit left, and its one upload went through the
  // rgb pipeline.
  EXPECT_EQ(source->dirty, 0u);
  EXPECT_EQ(rgb().uploads, 1);
  // The plane is local and only borrowed for the upload, so the pointer is cleared before it can
  // outlive it.
  source->image.data[0] = nullptr;  // the planes were only borrowed for the upload

  std::unique_ptr<RenderImage> target(create_only<RenderImage>::create());
  ASSERT_EQ(target->alloc_target(vorn::vec2(w, h)), 0);
  ASSERT_EQ(rc.set_render_target(target.get()), 0);
  rc.set_viewport(0, 0, w, h);
  const float black[4] = {0, 0, 0, 0};
  rc.clear(GL_COLOR_BUFFER_BIT, black);
  // With unit_to_clip the unit quad fills the 5 by 3 target, one texel to each pixel.
  rc.mvp_mat44 = rc.unit_to_clip;
  ASSERT_EQ(source->render(&rc), 0);
  const std::vector<uint8_t> pixels = gl_test::read_pixels(w, h);
  ASSERT_EQ(rc.set_render_target(nullptr), 0);
  EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);

  // The first row of the picture is at the top of the quad, that is the last
  // row that glReadPixels returns.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(0, std::memcmp(&pixels[((h - 1 - y) * w + x) * 4], &plane[y * pitch + x * 4], 4))
          << "pixel " << x << "," << y;
  // The image draws its own vertex array, with the flip flag set.
  EXPECT_EQ(rgb().last_param.current_vao_buffer, &source->vao);
  EXPECT_TRUE(rgb().last_param.is_using_flip);
}

TEST_F(RenderContextTest, BottomUpRowsAreDrawnWithTheLastRowAtTheTop) {
  // Rows of distinct colours, so that any row order but the right one shows.
  constexpr int w = 4, h = 5;
  constexpr uint32_t pitch = w * 4;
  // Unpadded rows: pitch equals width times 4.
  std::vector<uint8_t> plane(pitch * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &plane[y * pitch + x * 4];
      // Red and blue depend only on y, so each row has its own colour.
      p[0] = static_cast<uint8_t>(50 * y + 10);
      p[1] = static_cast<uint8_t>(30 * x + 5);
      p[2] = static_cast<uint8_t>(200 - 40 * y);
      p[3] = 255;
    }
  std::unique_ptr<RenderImage> source(create_only<RenderImage>::create());
  // A new image starts top-down.
  EXPECT_FALSE(source->rows_bottom_up) << "planes are top-down unless a source says otherwise";
  source->image.data[0] = plane.data();
  source->image.line_size[0] = pitch;
  source->image.width = w;
  source->image.height = h;
  source->image.pixel_format = 13;
  source->rows_bottom_up = true;
  ASSERT_EQ(source->update(&rc), 0);
  source->image.data[0] = nullptr;

  std::unique_ptr<RenderImage> target(create_only<RenderImage>::create());
  ASSERT_EQ(target->alloc_target(vorn::vec2(w, h)), 0);
  const auto draw = [&] {
    EXPECT_EQ(rc.set_render_target(target.get()), 0);
    rc.set_viewport(0, 0, w, h);
    const float black[4] = {0, 0, 0, 0};
    rc.clear(GL_COLOR_BUFFER_BIT, black);
    rc.mvp_mat44 = rc.unit_to_clip;
    EXPECT_EQ(source->render(&rc), 0);
    std::vector<uint8_t> pixels = gl_test::read_pixels(w, h);
    EXPECT_EQ(rc.set_render_target(nullptr), 0);
    return pixels;
  };
  // glReadPixels returns the bottom row first: with bottom-up planes that is the first row.
  std::vector<uint8_t> pixels = draw();
  // With bottom-up rows, row y of the plane appears at read-back row y.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(0, std::memcmp(&pixels[(y * w + x) * 4], &plane[y * pitch + x * 4], 4)) << "pixel " << x << "," << y;

  // Back to top-down without a dirty bit: the row order alone brings the buffer up to date.
  source->rows_bottom_up = false;
  // update without a dirty bit still rewrites the vertex data when only the row order has changed.
  ASSERT_EQ(source->update(&rc), 0);
  pixels = draw();
  // Top-down again: row y of the plane is at read-back row h - 1 - y.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(0, std::memcmp(&pixels[((h - 1 - y) * w + x) * 4], &plane[y * pitch + x * 4], 4))
          << "pixel " << x << "," << y;
  EXPECT_EQ(rgb().uploads, 1) << "the row order never uploads the planes again";
}

TEST_F(RenderContextTest, DirtyBitsChooseWhatUpdateRewrites) {
  std::unique_ptr<RenderImage> image(create_only<RenderImage>::create());
  // A new image has all three dirty bits set, and FIT_AUTO as its fit mode.
  EXPECT_EQ(image->dirty, 7u);
  EXPECT_EQ(image->fit_mode, 1002);
  // update clears the bits and succeeds even though no pipeline serves 99, so the loop below
  // starts from a clean image.
  image->image.pixel_format = 99;  // no upload yet: nothing serves 99
  ASSERT_EQ(image->update(&rc), 0);

  // Reads a buffer back from GL, so the test sees what update wrote, not the CPU-side arrays.
  auto buffer_contents = [](const gl_buffer& buffer, size_t bytes) {
    std::vector<float> values(bytes / sizeof(float));
    glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), values.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return values;
  };

  struct step {
    uint32_t dirty;
    bool positions, texcoords, upload;
  };
  // Dirty 1 rewrites only the positions, 2 only the texture coordinates, 3 both, 4 only
  // re-uploads, and 0 nothing.
  for (const step& s : {step{1, true, false, false}, step{2, false, true, false}, step{3, true, true, false},
                        step{4, false, false, true}, step{0, false, false, false}}) {
    // Code 13 sends the upload of bit 4 to the rgb test pipeline, which counts it.
    image->image.pixel_format = 13;
    const int uploads = rgb().uploads;
    const auto old_positions = buffer_contents(image->position_buffer, sizeof image->positions);
    const auto old_texcoords = buffer_contents(image->texcoord_buffer, sizeof image->texcoords);
    // Both arrays change on every step, so any rewrite changes the buffer's contents, and a buffer
    // that stays equal was not written.
    for (auto& p : image->positions) p.x += 1.0f;
    for (auto& t : image->texcoords) t.y += 1.0f;
    image->dirty = s.dirty;
    ASSERT_EQ(image->update(&rc), 0);
    EXPECT_EQ(image->dirty, 0u);
    const auto positions = buffer_contents(image->position_buffer, sizeof image->positions);
    const auto texcoords = buffer_contents(image->texcoord_buffer, sizeof image->texcoords);
    EXPECT_EQ(positions != old_positions, s.positions) << s.dirty;
    if (s.positions) {
      EXPECT_EQ(0, std::memcmp(positions.data(), image->positions, sizeof image->positions));
    }
    EXPECT_EQ(texcoords != old_texcoords, s.texcoords) << s.dirty;
    EXPECT_EQ(rgb().uploads - uploads, s.upload ? 1 : 0) << s.dirty;
  }
}

TEST_F(RenderContextTest, FormatWithoutPipelineUploadsAndDrawsNothing) {
  std::unique_ptr<RenderImage> image(create_only<RenderImage>::create());
  // No pipeline in this context serves 54: update and render both answer 0 and clear the bits,
  // without calling any pipeline.
  image->image.pixel_format = 54;
  EXPECT_EQ(image->update(&rc), 0);
  EXPECT_EQ(image->dirty, 0u);
  EXPECT_EQ(image->render(&rc), 0);
  EXPECT_EQ(rgb().uploads, 0);
  EXPECT_EQ(rgb().renders, 0);
}

TEST_F(RenderContextTest, AllocTargetMakesAnEmptyRgbaTexture) {
  std::unique_ptr<RenderImage> image(create_only<RenderImage>::create());
  // Sizes are truncated: 640.7 by 480.2 gives 640 by 480, with 640 × 4 = 2560 bytes per row.
  ASSERT_EQ(image->alloc_target(vorn::vec2(640.7f, 480.2f)), 0);
  EXPECT_EQ(image->tex.tex_info.width, 640u);
  EXPECT_EQ(image->tex.tex_info.height, 480u);
  EXPECT_EQ(image->tex.tex_info.line_size[0], 2560u);
  glBindTexture(GL_TEXTURE_2D, image->tex.gl_tex_src_array.at(0));
  GLint w = 0, h = 0, red_bits = 0, alpha_bits = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &red_bits);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha_bits);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // 8-bit channels follow from the default gl_tex_format, RGBA.
  EXPECT_EQ(red_bits, 8);
  EXPECT_EQ(alpha_bits, 8);
}

TEST_F(RenderContextTest, AllocTargetRefusesSizesNoTextureCanHave) {
  std::unique_ptr<RenderImage> image(create_only<RenderImage>::create());
  ASSERT_EQ(image->alloc_target(vorn::vec2(8, 8)), 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Negative, NaN, too large (1e9) and infinite sizes are each refused with -1, and the earlier 8
  // by 8 texture, with 32-byte rows, stays.
  for (vorn::vec2 size : {vorn::vec2(-1, 8), vorn::vec2(8, nan), vorn::vec2(1e9f, 8),
                          vorn::vec2(std::numeric_limits<float>::infinity(), 1)}) {
    EXPECT_EQ(image->alloc_target(size), -1);
    EXPECT_EQ(image->tex.tex_info.width, 8u);
    EXPECT_EQ(image->tex.tex_info.line_size[0], 32u);
  }
  // No GL error is raised: the sizes are refused before any GL call.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RenderContextTest, IncompleteTargetIsReported) {
  // A new image's first texture has no storage, so the frame buffer cannot be complete.
  std::unique_ptr<RenderImage> image(create_only<RenderImage>::create());  // texture 0 has no storage
  platform::DebugCapture capture;
  EXPECT_EQ(rc.set_render_target(image.get()), -1);
  EXPECT_NE(capture.text().find("render target incomplete"), std::string::npos);
  // Goes back to the window's frame buffer, which the failed call left in place of it.
  rc.set_render_target(nullptr);
}

TEST_F(RenderContextTest, ClearSetsTheColourOnlyWithTheColourBit) {
  const float red[4] = {1, 0, 0, 1};
  const float green[4] = {0, 1, 0, 1};
  // Both masks include the colour bit. Only the call with a colour changes the clear colour, and a
  // null colour keeps red.
  rc.clear(0x4500, red);
  rc.clear(0x4500, nullptr);
  GLfloat colour[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  EXPECT_EQ(0, std::memcmp(colour, red, sizeof colour));
  // This mask lacks the colour bit, so green is ignored and red stays.
  rc.clear(0x0100, green);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  EXPECT_EQ(0, std::memcmp(colour, red, sizeof colour));
}

TEST_F(RenderContextTest, InitBuildsMatricesAndTheUnitQuad) {
  EXPECT_EQ(rc.unit_to_clip, unit_to_clip_matrix);
  EXPECT_EQ(rc.identity, vorn::Matrix4::identity());
  // Without a float request, init picks the RGBA format.
  EXPECT_EQ(rc.gl_tex_format, 0x1908u);
  EXPECT_NE(rc.unit_vao.id, 0u);
  EXPECT_NE(rc.fbo_target.id, 0u);
  GLint size = 0, enabled = 0;
  glBindVertexArray(rc.unit_vao.id);
  // The unit quad's vertex array holds four floats per position and an enabled two-float texture
  // coordinate.
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  EXPECT_EQ(size, 4);
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  EXPECT_EQ(size, 2);
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 1);
  glBindVertexArray(0);
}

// ---- the format registry, without GL ----

TEST(FormatRegistry, BuiltInPipelinesComeFirstAndTheRegistryIsBuiltOnce) {
  // The registry needs no GL: nothing is initialised here, and pipelines are set by hand.
  VViewerRC rc;
  table_pipeline rgb({{"rgb24", 12}, {"bgra32", 15}});
  table_pipeline gray({{"gray8", 1}});
  table_pipeline script({{"rgb24", 12}, {"packed32a", 54}});
  table_pipeline late({{"packed32b", 55}});
  rc.pipeline_rgb = &rgb;
  rc.pipeline_gray8 = &gray;
  rc.extra_pipelines.push_back(&script);

  // The registry is built on this first call: rgb's 12 and 15, gray's 1, then the script's 12 and
  // 54, five entries in all. Code 12 resolves to rgb because it comes first.
  EXPECT_EQ(rc.find_pipeline(12), &rgb);
  EXPECT_EQ(rc.find_pipeline(54), &script);
  EXPECT_EQ(rc.find_pipeline(1), &gray);
  EXPECT_EQ(rc.find_pipeline(0), nullptr);
  EXPECT_EQ(rc.find_pipeline(56), nullptr);
  const std::vector<PipelineFormat>& reg = rc.format_registry();
  ASSERT_EQ(reg.size(), 5u);
  EXPECT_STREQ(reg[1].name, "bgra32");
  // The name is the table's own pointer, not a copy.
  EXPECT_EQ(reg[1].name, (*rgb.get_support_table())[1].name);  // points into the table
  EXPECT_EQ(reg[2].pipeline, &gray);

  rc.extra_pipelines.push_back(&late);
  // Added after the build, so 55 is never found and the size stays 5.
  EXPECT_EQ(rc.find_pipeline(55), nullptr);
  EXPECT_EQ(rc.format_registry().size(), 5u);
  // Cleared so that rc's destructor does not call release, which deletes its object, on these
  // stack objects.
  rc.pipeline_rgb = rc.pipeline_gray8 = nullptr;  // not owned here
}

TEST(TexBufferTest, GrowsOnlyAndRefusesSizesPast32Bits) {
  TexBuffer b;
  EXPECT_EQ(b.resize(0), 0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.resize(16), 0);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.size, 16u);
  uint8_t* block = b.data;
  // A smaller size keeps both the block and its size.
  EXPECT_EQ(b.resize(8), 0);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 16u);
  // 70000 × 70000 = 4.9e9 bytes is more than 32 bits can hold, so resize answers -1 and leaves the
  // buffer freed.
  EXPECT_EQ(b.resize(TexBuffer::plane_bytes(70000, 70000)), -1);  // 4.9e9 bytes
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  // The product is taken in 64 bits: 0xFFFFFFFF × 2 does not wrap to 0xFFFFFFFE.
  EXPECT_EQ(TexBuffer::plane_bytes(0xFFFFFFFFu, 2), 0x1FFFFFFFEull);
}

}  // namespace
