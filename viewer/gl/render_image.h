// A drawable picture: the record of its planes, the textures they are uploaded
// into and a quad of its own, drawn through the pipeline of its pixel format.
#pragma once

#include <cstdint>

#include "common/tex_src_info.h"
#include "common/vorn_image.h"
#include "platform/gl/gl_holders.h"
#include "viewer/gl/image_state.h"
#include "viewer/math/vec.h"

class VViewerRC;

namespace vorn {
struct no_copy {
  no_copy() = default;
  no_copy(const no_copy&) = delete;
  no_copy& operator=(const no_copy&) = delete;
};
}  // namespace vorn

// The only way to make a T: a new heap object the caller owns.
template <class T>
struct create_only {
  static T* create() { return new T(); }

 protected:
  create_only() = default;
};

class IRender {
 public:
  // Brings the GPU copies (vertex buffers, textures) up to date.
  virtual int update(VViewerRC* rc) = 0;
  virtual int render(VViewerRC* rc) = 0;

 protected:
  ~IRender() = default;
};

// The textures of one image, one per plane; texture i goes on unit i.
class TexImage : vorn::no_copy {
 public:
  TexImage();  // a context must be current
  glTex2DArray gl_tex_src_array;
  tag_TexSrcInfo tex_info;
  // Textures given new storage so far; an upload of the same shape writes in place.
  uint32_t storage_made = 0;
};

class RenderImage : public IRender, vorn::no_copy, public create_only<RenderImage> {
 public:

  ~RenderImage();
  int update(VViewerRC* rc) override;
  int render(VViewerRC* rc) override;
  // Makes texture 0 an empty 8-bit RGBA target of `size` (truncated to whole
  // pixels). -1, with nothing changed, for a size no texture can have.
  int alloc_target(const vorn::vec2& size);
  int release_gl();
  int init_buffers();

  vornImage image;  // plane pointers borrowed, valid only while an upload runs
  vorn::vec4 positions[4];
  vorn::vec2 texcoords[4];
  bool flip_horizontal = false;
  bool flip_vertical = false;
  // The planes hold the picture's bottom row first (image files, folder frames): the quad's
  // t coordinates are sent swapped, so every pass that draws this image shows it upright.
  // The user's flips still apply on top.
  bool rows_bottom_up = false;
  int fit_mode = vorn::FIT_AUTO;
  uint32_t dirty = vorn::IMAGE_DIRTY_POSITIONS | vorn::IMAGE_DIRTY_TEXCOORDS | vorn::IMAGE_DIRTY_TEXTURE;
  TexImage tex;
  glVtxObj vao;
  gl_buffer texcoord_buffer;
  gl_buffer position_buffer;

 private:
  friend struct create_only<RenderImage>;
  RenderImage();
  void upload_texcoords();

  bool buffer_rows_bottom_up_ = false;  // the row order the texcoord buffer was last filled for
};
