// A render stage without GL: images are plain records, and every call is logged; uploads
// read the planes through the source as a pipeline does.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/pixel_format.h"
#include "viewer/app/render_stage.h"
#include "viewer/loader/data_transfer.h"
#include "viewer/view/test_image.h"

namespace vorn::testing {

// Records calls instead of drawing; tests set the public fields before driving it and inspect them
// after.
class RecordingStage final : public IRenderStage {
 public:
  struct Upload {
    tag_TexSrcInfo info;
    std::vector<std::vector<uint8_t>> planes;
  };

  // Call names in call order, compared by tests against the expected sequence.
  std::vector<std::string> log;
  std::unique_ptr<FakeImage> current, incoming;
  // The formats has_pipeline accepts; their numbers match the registry below.
  std::set<uint32_t> drawn = {1, 6, 11, 13, 14, 15};
  int texture_limit = 16384;
  bool refuse_uploads = false;  // the pipeline refuses what it is given
  std::vector<FormatRegistryEntry> registry = {
      {"cxx", "rgba32", 13}, {"cxx", "bgr24", 14}, {"cxx", "bgra32", 15},
      {"cxx", "nv12", 11},   {"cxx", "gray8", 1},  {"cxx", "yuv420", 6},
  };
  std::vector<Upload> uploads;
  // Returned as is by create_contexts, so tests choose whether creating contexts succeeds.
  int contexts_result = 0;
  int created_images = 0;

  int create_contexts(const platform::NativeGLWindow&) override {
    log.push_back("contexts");
    return contexts_result;
  }
  void check_gl_errors(unsigned) override {}
  void set_view_size(const vec2&) override { log.push_back("view_size"); }
  void load_script_pipelines() override { log.push_back("script_pipelines"); }
  void set_viewport(int, int, int, int) override { log.push_back("viewport"); }
  void create_screen_image() override { log.push_back("screen_image"); }
  int init_render_context() override {
    log.push_back("render_context");
    return 0;
  }
  void register_effects() override { log.push_back("effects"); }
  // Drops every image and ends any pending replacement, so a later create_current_image stashes
  // afresh.
  void release(bool script_pipelines) override {
    log.push_back(script_pipelines ? "release+scripts" : "release");
    current.reset();
    incoming.reset();
    replaced.reset();
    replacing = false;
  }

  ImageSlot current_image() override { return image_slot(current.get()); }
  ImageSlot incoming_image() override { return image_slot(incoming.get()); }
  // Only the first call of a replacement stashes the old current image; a second call before the
  // upload drops the first new image and keeps the original stash.
  ImageSlot create_current_image() override {
    ++created_images;
    log.push_back("create_current");
    if (!replacing) replaced = std::move(current);
    replacing = true;
    current = std::make_unique<FakeImage>();
    return image_slot(current.get());
  }
  ImageSlot replace_incoming_image() override {
    incoming = std::make_unique<FakeImage>();
    return image_slot(incoming.get());
  }
  // Keeps only plane 0: line_size[0] times height bytes from data[0], then clears every data
  // pointer so nothing can reach the frame afterwards.
  void upload_incoming_image() override {
    log.push_back("upload_incoming");
    // The frame is valid only now: the record's pointers must not be kept.
    Upload u{};
    u.info.pixel_format = incoming->image.pixel_format;
    u.info.width = incoming->image.width;
    u.info.height = incoming->image.height;
    u.info.line_size[0] = incoming->image.line_size[0];
    const uint8_t* p = incoming->image.data[0];
    u.planes.emplace_back(p, p + size_t{incoming->image.line_size[0]} * incoming->image.height);
    incoming_uploads.push_back(std::move(u));
    for (uint8_t*& d : incoming->image.data) d = nullptr;
  }
  void promote_incoming_image() override {
    log.push_back("promote");
    current = std::move(incoming);
  }
  bool has_pipeline(uint32_t pixel_format) override { return drawn.count(pixel_format) != 0; }
  // The double's rule: no plane wider or taller than texture_limit, no pitch below its row.
  std::string check_planes(const tag_TexSrcInfo& info) override {
    // An unknown format has no description, so the loop does not run and the planes pass.
    const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
    for (int i = 0; d != nullptr && i < d->plane_count; ++i) {
      const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
      const uint64_t limit = static_cast<uint64_t>(texture_limit);
      // Texel counts and rows are both checked against the same limit, widened to 64 bits before
      // comparing.
      if (g.elements > limit || g.rows > limit)
        return "plane " + std::to_string(i) + ": " + std::to_string(g.elements) + " x " + std::to_string(g.rows) + " texels exceed the largest texture (" +
               std::to_string(texture_limit) + ")";
      if (info.line_size[i] < g.row_bytes)
        return "plane " + std::to_string(i) + ": pitch " + std::to_string(info.line_size[i]) + " is smaller than its row of " +
               std::to_string(g.row_bytes) + " bytes";
    }
    return {};
  }
  // Reads each plane as line_size[i] times its rows from tex_buffer[i], padding included; load's
  // result is ignored, so the zero-filled buffer keeps zeros where nothing was read.
  bool upload_current_image(IDataTransfer* source, tag_TexSrcInfo& info) override {
    log.push_back("upload_current");
    Upload u{info, {}};
    const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
    for (int i = 0; d != nullptr && i < d->plane_count; ++i) {
      const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
      std::vector<uint8_t> plane(size_t{info.line_size[i]} * g.rows);
      source->load(info.tex_buffer[i], plane.data(), static_cast<int64_t>(plane.size()));
      u.planes.push_back(std::move(plane));
    }
    uploads.push_back(std::move(u));
    // A refused upload brings back the image that was replaced; an accepted one discards it.
    if (replacing) {
      replacing = false;
      if (refuse_uploads) current = std::move(replaced);
      replaced.reset();
    }
    return !refuse_uploads;
  }
  const std::vector<FormatRegistryEntry>* format_registry() override { return &registry; }
  void image_changed() override { log.push_back("image_changed"); }
  void paint(const PaintRequest& r) override { log.push_back("paint:" + std::to_string(r.code)); }
  void make_current() override {}

  // Frames copied by upload_incoming_image, kept apart from uploads read through a source.
  std::vector<Upload> incoming_uploads;
  // The image a new current image replaced, until the upload decides.
  std::unique_ptr<FakeImage> replaced;
  // True from the first create_current_image until upload_current_image settles the replacement.
  bool replacing = false;
};

}  // namespace vorn::testing
