// The window's render stage on a real context: the full-size off-screen pass runs only
// when the picture it makes changed, not for every paint.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/pixel_format.h"
#include "viewer/app/gl_render_stage.h"
#include "platform/gl/testing/gl_test_support.h"
#include "viewer/loader/data_transfer.h"
#include "viewer/view/view_sinks.h"

namespace {

// Planes read straight from this process.
class own_memory : public IDataTransfer {
 public:
  int64_t load(uint64_t address, void* destination, int64_t size) override {
    if (size <= 0) return 0;
    std::memcpy(destination, reinterpret_cast<const void*>(address), static_cast<size_t>(size));
    return size;
  }
  int release() override { return 0; }
};

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gl_test::test_display(), nullptr) << "no X display: run under Xvfb (scripts/run-tests)";
    ASSERT_EQ(stage.create_contexts(window.native()), 0);
    stage.create_screen_image();
    ASSERT_EQ(stage.init_render_context(), 0);
  }

  // A new current image, described as a 16 x 8 nv12 picture.
  vorn::ImageSlot new_image() {
    const vorn::ImageSlot slot = stage.create_current_image();
    slot.record->pixel_format = pixel_format_nv12;
    slot.record->width = 16;
    slot.record->height = 8;
    return slot;
  }

  // A new 16 x 8 nv12 picture, every byte `value`, into the current image.
  bool upload(uint8_t value) {
    std::fill(luma.begin(), luma.end(), value);
    std::fill(chroma.begin(), chroma.end(), value);
    tag_TexSrcInfo info{};
    info.pixel_format = pixel_format_nv12;
    info.width = 16;
    info.height = 8;
    info.line_size[0] = info.line_size[1] = 16;
    info.tex_buffer[0] = reinterpret_cast<uint64_t>(luma.data());
    info.tex_buffer[1] = reinterpret_cast<uint64_t>(chroma.data());
    return stage.upload_current_image(&source, info);
  }

  void paint(vorn::vec2 size, vorn::vec2 offset) {
    stage.paint(vorn::PaintRequest{vorn::PAINT_IMAGE, vorn::PAINT_CURRENT_IMAGE, size, offset, nullptr});
  }

  gl_test::test_window window{64, 64};
  vorn::GlRenderStage stage{false};
  own_memory source;
  std::vector<uint8_t> luma = std::vector<uint8_t>(16 * 8), chroma = std::vector<uint8_t>(16 * 4);
};

TEST_F(StageTest, OnlyANewPictureRunsTheOffScreenPass) {
  const vorn::ImageSlot current = new_image();
  ASSERT_TRUE(upload(0x40));
  paint({64, 64}, {0, 0});
  EXPECT_EQ(stage.offscreen_passes(), 1u);

  // Pan, zoom (the view moves the quad), resize, flips and exposes draw the kept picture.
  paint({64, 64}, {5, -3});
  for (int i = 0; i < 4; ++i) current.positions[i] = current.positions[i] * 2.0f;
  *current.dirty = vorn::IMAGE_DIRTY_POSITIONS;
  paint({64, 64}, {5, -3});
  paint({48, 40}, {0, 0});
  *current.flip_horizontal = *current.flip_vertical = true;
  paint({48, 40}, {0, 0});
  EXPECT_EQ(stage.offscreen_passes(), 1u) << "no paint since the upload changed the picture";

  // A new picture of the same shape: one pass, into the textures it already had.
  const RenderImage& image = *vorn::slot_image<RenderImage>(current);
  const uint32_t storage = image.tex.storage_made;
  ASSERT_TRUE(upload(0x80));
  paint({48, 40}, {0, 0});
  paint({48, 40}, {1, 1});
  EXPECT_EQ(stage.offscreen_passes(), 2u);
  EXPECT_EQ(image.tex.storage_made, storage);

  // A pipeline option draws the same textures differently.
  stage.image_changed();
  paint({48, 40}, {1, 1});
  EXPECT_EQ(stage.offscreen_passes(), 3u);

  // Another image in its place.
  new_image();
  ASSERT_TRUE(upload(0x20));
  paint({48, 40}, {1, 1});
  paint({48, 40}, {2, 2});
  EXPECT_EQ(stage.offscreen_passes(), 4u);
}

// Answers 0 as a script pipeline does after its upload2 raised, and makes no textures.
class silent_pipeline final : public IPipeline {
 public:
  const pipeline_support_table* get_support_table() override { return &table_; }
  const char* name() override { return "silent"; }
  int load(IDataTransfer*, tag_TexSrcInfo*, vornImage*) override { return 0; }
  int upload(VViewerRC*, vornImage*, TexImage*) override { return 0; }
  int upload2(VViewerRC*, IDataTransfer*, tag_TexSrcInfo*, TexImage*) override { return 0; }
  int render(VViewerRC*, TexImage*, RenderParam*) override { return 0; }

 private:
  pipeline_support_table table_ = {{"silent.argb32", 54}};
};

// An upload the pipeline refuses while it reads leaves the picture shown before current,
// textures and all, and the window draws it as before.
TEST_F(StageTest, RefusedUploadsKeepThePictureShown) {
  silent_pipeline silent;
  stage.render_context.extra_pipelines.push_back(&silent);
  stage.render_context.registry.clear();
  const std::vector<uint8_t> wide(20000, 0x11);
  struct Case {
    const char* label;
    tag_TexSrcInfo info;
  };
  auto gray = [](uint32_t width, uint32_t height, uint32_t pitch, const void* planes) {
    tag_TexSrcInfo info{};
    info.pixel_format = pixel_format_gray8;
    info.width = width;
    info.height = height;
    info.line_size[0] = pitch;
    info.tex_buffer[0] = reinterpret_cast<uint64_t>(planes);
    return info;
  };
  tag_TexSrcInfo script{};
  script.pixel_format = 54;
  script.width = 4;
  script.height = 4;
  script.line_size[0] = 16;
  const Case cases[] = {
      {"staging_not_allocated", gray(1, 70000, 70000, wide.data())},  // 4.9 GB of staging
      {"larger_than_any_texture", gray(20000, 1, 20000, wide.data())},
      {"script_pipeline_made_no_textures", script},
  };

  const vorn::ImageSlot shown = new_image();
  ASSERT_TRUE(upload(0x40));
  paint({64, 64}, {0, 0});
  const std::vector<uint8_t> picture = gl_test::read_pixels(64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    stage.create_current_image();
    tag_TexSrcInfo info = c.info;
    EXPECT_FALSE(stage.upload_current_image(&source, info));
    ASSERT_TRUE(stage.current_image());
    EXPECT_EQ(stage.current_image().record, shown.record) << "the picture shown was replaced";
    EXPECT_EQ(vorn::slot_image<RenderImage>(stage.current_image())->tex.tex_info.pixel_format,
              static_cast<uint32_t>(pixel_format_nv12));
    paint({64, 64}, {0, 0});
    EXPECT_EQ(gl_test::read_pixels(64, 64), picture);
  }

  // With nothing shown before, a refused upload leaves no image at all.
  vorn::GlRenderStage fresh{false};
  ASSERT_EQ(fresh.create_contexts(window.native()), 0);
  ASSERT_EQ(fresh.init_render_context(), 0);
  fresh.create_current_image();
  tag_TexSrcInfo info = cases[1].info;
  EXPECT_FALSE(fresh.upload_current_image(&source, info));
  EXPECT_FALSE(fresh.current_image());
  fresh.release(false);
  stage.make_current();
}

}  // namespace
