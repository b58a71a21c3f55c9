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

}  // namespace
