// The main window's drawing on the GL core: three shared contexts on the window, the render
// context with its pipelines, the current, incoming and screen images, and the paint passes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "viewer/app/render_stage.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "viewer/math/camera.h"

namespace vorn {

class GlRenderStage final : public IRenderStage {
 public:
  // Script pipelines come from the scripting host when the program has one.
  struct ScriptHooks {
    std::function<void(VViewerRC&)> load;
    std::function<void()> clear;
  };

  explicit GlRenderStage(bool is_using_float_texture, ScriptHooks scripts = {});
  ~GlRenderStage() override;

  int create_contexts(const platform::NativeGLWindow& window) override;
  void check_gl_errors(unsigned line) override;
  void set_view_size(const vec2& size) override { render_context.view_size = size; }
  void load_script_pipelines() override;
  void set_viewport(int x, int y, int width, int height) override;
  void create_screen_image() override;
  int init_render_context() override;
  void register_effects() override;
  void release(bool script_pipelines) override;

  ImageSlot current_image() override { return image_slot(current_.get()); }
  ImageSlot incoming_image() override { return image_slot(incoming_.get()); }
  ImageSlot create_current_image() override;
  ImageSlot replace_incoming_image() override;
  void upload_incoming_image() override;
  void promote_incoming_image() override;

  bool has_pipeline(uint32_t pixel_format) override;
  std::string check_planes(const tag_TexSrcInfo& info) override;
  bool upload_current_image(IDataTransfer* source, tag_TexSrcInfo& info) override;
  const std::vector<FormatRegistryEntry>* format_registry() override;

  void paint(const PaintRequest& request) override;
  void make_current() override { render_context.make_current(); }

  void image_changed() override { screen_stale_ = true; }

  // The off-screen pass: src drawn through its pipeline into an RGBA picture of its size.
  void ConvertCurrentImage(RenderImage& src, RenderImage& dst);
  // Off-screen passes run so far: a paint runs one only when the picture it makes changed.
  uint64_t offscreen_passes() const { return offscreen_passes_; }
  // The window pass: the screen image on its quad, with flips, fit, zoom and pan.
  void PresentScreenImage(RenderImage& screen, const PaintRequest& request);
  void DrawTransitionLayers(const PaintRequest& request);

  VViewerRC render_context;

 private:
  void begin_window_pass(const PaintRequest& request);
  // dst takes src's place, flips and row order; its pixels stay.
  static void follow_source(const RenderImage& src, RenderImage& dst);

  bool is_using_float_texture_;
  ScriptHooks scripts_;
  Camera camera_;
  std::unique_ptr<RenderImage> screen_, current_, incoming_;
  // The image a new current image replaced, kept until the new one's upload decides.
  std::unique_ptr<RenderImage> replaced_;
  bool replacing_ = false;
  std::vector<FormatRegistryEntry> registry_view_;
  // The screen image holds the current image's picture only while this is false and
  // screen_source_ is the current image.
  bool screen_stale_ = true;
  const RenderImage* screen_source_ = nullptr;
  uint64_t offscreen_passes_ = 0;
};

}  // namespace vorn
