// The GL side of the main window as its logic sees it: the contexts, the render context and
// the images. The GL core implements it; tests put a recording double in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/tex_src_info.h"
#include "common/vorn_image.h"
#include "platform/native_window.h"
#include "viewer/dialog/tex_info_dlg.h"
#include "viewer/math/vec.h"
#include "viewer/view/image_slot.h"
#include "viewer/view/transition.h"

class IDataTransfer;

namespace vorn {

// One paint of the window, as the paint handler decided it.
struct PaintRequest {
  uint32_t paint_mode;
  uint32_t code;
  vec2 view_size;
  vec2 view_offset;
  const std::vector<TransitionLayer>* layers;
};

class IRenderStage {
 public:
  virtual ~IRenderStage() = default;

  // Initialisation pieces, called in the window's order.
  // The three shared contexts; negative when one could not be made.
  virtual int create_contexts(const platform::NativeGLWindow& window) = 0;
  virtual void check_gl_errors(unsigned line) = 0;
  virtual void set_view_size(const vec2& size) = 0;
  virtual void load_script_pipelines() = 0;
  virtual void set_viewport(int x, int y, int width, int height) = 0;
  virtual void create_screen_image() = 0;
  // Built-in pipelines, vertex data, frame buffer.
  virtual int init_render_context() = 0;
  virtual void register_effects() = 0;

  // Destroy: images, script pipelines (when loaded), render context and contexts.
  virtual void release(bool script_pipelines) = 0;

  // The images. Slots are empty when there is no image.
  virtual ImageSlot current_image() = 0;
  virtual ImageSlot incoming_image() = 0;
  // A new image in place of the current one. The image it replaces waits for the next
  // upload_current_image: destroyed when that succeeds, current again when it fails.
  virtual ImageSlot create_current_image() = 0;
  virtual ImageSlot replace_incoming_image() = 0;
  virtual void upload_incoming_image() = 0;
  virtual void promote_incoming_image() = 0;

  // True when a pipeline draws the format.
  virtual bool has_pipeline(uint32_t pixel_format) = 0;
  // Why the pipeline of info's format could not make textures of its planes (a plane larger
  // than the largest texture, a pitch shorter than a row), checked before anything is read;
  // empty when it can.
  virtual std::string check_planes(const tag_TexSrcInfo& info) = 0;
  // The pipeline of info's format reads the planes through source into the current image's
  // textures. False when no pipeline draws the format or the pipeline made no textures of
  // the planes; the image shown before create_current_image is then current again.
  virtual bool upload_current_image(IDataTransfer* source, tag_TexSrcInfo& info) = 0;
  // The render context's format registry (the description dialog's list); null before init.
  virtual const std::vector<FormatRegistryEntry>* format_registry() = 0;

  // What the current image's pipeline draws changed without a new upload (an option of it).
  virtual void image_changed() = 0;
  virtual void paint(const PaintRequest& request) = 0;
  // Makes the window's context current; the view then takes the new size.
  virtual void make_current() = 0;
};

}  // namespace vorn
