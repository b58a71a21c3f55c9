/*
 * Implements IRenderStage on a VViewerRC and three shared GL contexts. current_ is the image
 * shown. incoming_ is a frame being prepared, and promote_incoming_image swaps it in. replaced_
 * holds the previously shown image from create_current_image until upload_current_image decides
 * whether the new one took. Painting draws current_ through its pixel-format pipeline into the
 * RGBA screen_ off screen, then draws screen_ on the window with the camera. The off-screen pass
 * runs only when screen_stale_ is set, the current image changed, or its texture is dirty.
 * Otherwise only placement and flips are copied.
 */
#include "viewer/app/gl_render_stage.h"

#include <GL/glew.h>

#include <utility>

#include "platform/debug_output.h"
#include "viewer/effect/effect_plugin.h"
#include "platform/gl/gl_context.h"
#include "platform/gl/gl_error.h"
#include "viewer/pipeline/pipeline_formats.h"
#include "viewer/pipeline/plane_upload.h"
#include "viewer/pipeline/render_pipeline.h"
#include "viewer/view/paint_plan.h"

namespace vorn {

GlRenderStage::GlRenderStage(bool is_using_float_texture, ScriptHooks scripts)
    : is_using_float_texture_(is_using_float_texture), scripts_(std::move(scripts)) {}

GlRenderStage::~GlRenderStage() { release(false); }

// The contexts are created in the order 2, 1, 0. The first failure returns -1 and leaves the ones
// already made. Success returns what binding context 2 returns.
int GlRenderStage::create_contexts(const platform::NativeGLWindow& window) {
  // The window draws with the third; all three share their objects.
  for (int i : {2, 1, 0})
    if (create_gl_context(render_context.contexts[i], window) < 0) return -1;
  return render_context.contexts[2].bind();
}

void GlRenderStage::check_gl_errors(unsigned line) { gl_check_error("MainDlg", line); }

void GlRenderStage::load_script_pipelines() {
  if (scripts_.load) scripts_.load(render_context);
}

void GlRenderStage::set_viewport(int x, int y, int width, int height) {
  render_context.set_viewport(x, y, width, height);
}

void GlRenderStage::create_screen_image() { screen_.reset(RenderImage::create()); }

// A new render context leaves no valid converted picture, so the next paint converts again.
int GlRenderStage::init_render_context() {
  screen_stale_ = true;
  return render_context.init(make_builtin_pipeline, is_using_float_texture_);
}

void GlRenderStage::register_effects() { register_effect_plugins(); }

// Nothing is done when nothing was made, so calling release again, as the destructor does, has no
// effect. The destructor passes false and leaves script pipelines alone.
void GlRenderStage::release(bool script_pipelines) {
  if (!render_context.is_ready() && !screen_ && !current_ && !incoming_) return;
  // The context is made current first because GL objects must be deleted while their own context
  // is current.
  if (render_context.is_ready()) render_context.make_current();
  VORN_GL_CHECK();
  // GL objects go while their context is current.
  screen_.reset();
  screen_stale_ = true;
  screen_source_ = nullptr;
  current_.reset();
  incoming_.reset();
  replaced_.reset();
  replacing_ = false;
  if (script_pipelines && scripts_.clear) scripts_.clear();
  render_context.release();
}

ImageSlot GlRenderStage::create_current_image() {
  render_context.make_current();
  // A new image not uploaded yet gives way; the one shown before still waits.
  if (!replacing_) replaced_ = std::move(current_);
  replacing_ = true;
  current_.reset(RenderImage::create());
  screen_stale_ = true;
  return image_slot(current_.get());
}

ImageSlot GlRenderStage::replace_incoming_image() {
  render_context.make_current();
  // Any earlier incoming image is dropped unpromoted.
  incoming_.reset(RenderImage::create());
  return image_slot(incoming_.get());
}

void GlRenderStage::upload_incoming_image() {
  if (!incoming_) return;
  // After the upload the plane pointers are nulled, so the image keeps no pointers into buffers
  // the source owns.
  incoming_->update(&render_context);
  // The frame's pixels go back to the media source after this call.
  for (uint8_t*& plane : incoming_->image.data) plane = nullptr;
}

void GlRenderStage::promote_incoming_image() {
  render_context.make_current();
  // Swap, then reset: the previously current image is destroyed and the incoming slot ends empty.
  std::swap(current_, incoming_);
  incoming_.reset();
  screen_stale_ = true;
}

bool GlRenderStage::has_pipeline(uint32_t pixel_format) {
  return render_context.find_pipeline(static_cast<int>(pixel_format)) != nullptr;
}

std::string GlRenderStage::check_planes(const tag_TexSrcInfo& info) {
  const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
  // An unknown format, or a context that is not ready or cannot be made current, gives an empty
  // text. So these cases are not refused here.
  if (d == nullptr || !render_context.is_ready() || render_context.make_current() < 0) return {};
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  static const uint8_t readable = 0;  // the planes are not read yet: only their shape is judged
  for (int i = 0; i < d->plane_count; ++i) {
    // Each plane is judged on its pitch and texture shape against the GL size limit. The first
    // failure is reported, for example "plane 1: ...".
    const PlaneTextureGeometry texture = pipeline_plane_texture(info.pixel_format, i, info.width, info.height);
    const std::string why = check_plane(info.line_size[i], texture, &readable, max_size);
    if (!why.empty()) return "plane " + std::to_string(i) + ": " + why;
  }
  return {};
}

bool GlRenderStage::upload_current_image(IDataTransfer* source, tag_TexSrcInfo& info) {
  IPipeline* pipeline = render_context.find_pipeline(static_cast<int>(info.pixel_format));
  bool made = false;
  render_context.make_current();
  // With no pipeline or no current image, made stays false and the restore below still runs.
  if (pipeline != nullptr && current_) {
    const int result = pipeline->upload2(&render_context, source, &info, &current_->tex);
    VORN_GL_CHECK();
    // A script pipeline answers 0 even when it failed; textures that do not name the format
    // were never made, and nothing would draw them.
    made = result >= 0 && current_->tex.tex_info.pixel_format == info.pixel_format;
  }
  screen_stale_ = true;
  // If the upload took, the old image is discarded. If it failed, the old image comes back, so the
  // window keeps its earlier picture. Without a pending create_current_image, nothing is restored.
  if (replacing_) {
    replacing_ = false;
    if (made) {
      replaced_.reset();
    } else {
      current_ = std::move(replaced_);
    }
  }
  return made;
}

// The list is rebuilt into registry_view_ on every call. The pointer returned stays valid until
// the next call. A null pipeline gives an empty pipeline name, and a null format name gives "".
const std::vector<FormatRegistryEntry>* GlRenderStage::format_registry() {
  if (!render_context.is_ready()) return nullptr;
  registry_view_.clear();
  for (const PipelineFormat& f : render_context.format_registry()) {
    FormatRegistryEntry e;
    if (f.pipeline != nullptr) e.pipeline_name = f.pipeline->name();
    e.format_name = f.name != nullptr ? f.name : "";
    e.code = static_cast<uint32_t>(f.id);
    registry_view_.push_back(std::move(e));
  }
  return &registry_view_;
}

void GlRenderStage::paint(const PaintRequest& request) {
  VORN_GL_CHECK();
  if (render_context.make_current() < 0) return;
  VORN_GL_CHECK();
  setup_window_camera(camera_, request.view_size);
  const bool has_layers = request.layers != nullptr && !request.layers->empty();
  // The path depends on the paint mode, the request code, whether a current image exists and
  // whether there are layers to draw.
  switch (choose_paint_path(request.paint_mode, request.code, current_ != nullptr, has_layers)) {
    case PaintPath::background_only:
      // The window's background from the start, so the user sees the viewer is alive.
      render_context.clear(PAINT_CLEAR_MASK, paint_clear_background);
      render_context.swap_buffers();
      VORN_GL_CHECK();
      return;
    // The off-screen conversion runs only for a stale screen, a new current image or a dirty
    // texture. Otherwise only placement and flips are copied and offscreen_passes_ does not grow.
    case PaintPath::current_image:
      // Pan, zoom, resize, flips and exposes move or mirror the kept picture only.
      if (screen_stale_ || screen_source_ != current_.get() || (current_->dirty & IMAGE_DIRTY_TEXTURE) != 0)
        ConvertCurrentImage(*current_, *screen_);
      else
        follow_source(*current_, *screen_);
      VORN_GL_CHECK();
      PresentScreenImage(*screen_, request);
      break;
    case PaintPath::transition_layers:
      DrawTransitionLayers(request);
      break;
    // This path draws nothing but still swaps buffers.
    case PaintPath::swap_only:
      break;
  }
  // Every path except background_only, which swaps and returns, reaches this swap.
  render_context.swap_buffers();
  VORN_GL_CHECK();
}

void GlRenderStage::ConvertCurrentImage(RenderImage& src, RenderImage& dst) {
  // The off-screen pass uses the unit-to-clip matrix without the camera, so the quad fills the
  // whole target.
  render_context.mvp_mat44 = multiply(render_context.identity, render_context.unit_to_clip);
  src.update(&render_context);
  const int width = static_cast<int>(src.image.width);
  const int height = static_cast<int>(src.image.height);
  // The target matches the source's pixel size: a 1920 x 1080 source gives a 1920 x 1080 RGBA
  // target and viewport.
  dst.alloc_target(vec2(static_cast<float>(src.image.width), static_cast<float>(src.image.height)));
  render_context.set_render_target(&dst);
  render_context.set_viewport(0, 0, width, height);
  render_context.clear(PAINT_CLEAR_MASK, paint_clear_black);
  RenderParam param{};
  param.current_vao_buffer = &render_context.unit_vao;
  // A format with no pipeline leaves the target cleared to black. It still counts as a pass and
  // marks the screen fresh.
  if (IPipeline* pipeline = render_context.find_pipeline(static_cast<int>(src.tex.tex_info.pixel_format)))
    render_texel_for_pixel(pipeline, &render_context, &src.tex, &param);
  // The default target is restored before the window pass runs.
  render_context.set_render_target(nullptr);
  ++offscreen_passes_;
  screen_stale_ = false;
  // The source is recorded so that a different current image, even an unchanged one, forces a new
  // conversion.
  screen_source_ = &src;
  follow_source(src, dst);
}

void GlRenderStage::follow_source(const RenderImage& src, RenderImage& dst) {
  // The window pass draws the picture where and how the image would be drawn.
  dst.dirty = vorn::IMAGE_DIRTY_POSITIONS | vorn::IMAGE_DIRTY_TEXCOORDS;
  dst.image = src.image;
  // The image description is copied, then its pixel format is set to RGBA and its plane pointers
  // are nulled, so dst never points at src's pixel memory.
  dst.image.pixel_format = pixel_format_rgba32;
  for (uint8_t*& plane : dst.image.data) plane = nullptr;
  dst.flip_horizontal = src.flip_horizontal;
  dst.flip_vertical = src.flip_vertical;
  // The off-screen pass copies rows in order, so the screen image keeps the source's row order.
  dst.rows_bottom_up = src.rows_bottom_up;
  for (int i = 0; i < 4; ++i) {
    dst.positions[i] = src.positions[i];
    dst.texcoords[i] = src.texcoords[i];
  }
}

void GlRenderStage::begin_window_pass(const PaintRequest& request) {
  render_context.set_render_target(nullptr);
  // The viewport covers the whole view. The camera matrix with view_offset applies the fit, zoom
  // and pan.
  render_context.set_viewport(0, 0, static_cast<int>(request.view_size.x), static_cast<int>(request.view_size.y));
  render_context.clear(PAINT_CLEAR_MASK, paint_clear_background);
  render_context.mvp_mat44 = window_mvp(camera_, request.view_offset);
}

void GlRenderStage::PresentScreenImage(RenderImage& screen, const PaintRequest& request) {
  begin_window_pass(request);
  // update runs before render, so the positions and texture coordinates marked dirty by
  // follow_source are applied first.
  screen.update(&render_context);
  screen.render(&render_context);
}

void GlRenderStage::DrawTransitionLayers(const PaintRequest& request) {
  begin_window_pass(request);
  // Each layer's image is updated through one callback and drawn through the other. draw_layers
  // decides the order.
  draw_layers(
      *request.layers, [this](const ImageSlot& s) { slot_image<RenderImage>(s)->update(&render_context); },
      [this](const ImageSlot& s) { slot_image<RenderImage>(s)->render(&render_context); });
}

}  // namespace vorn
