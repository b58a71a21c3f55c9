// What the render context, the render images and every render pipeline (the
// built-in ones and the script ones) agree on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gl/gl_holders.h"

class VViewerRC;
class TexImage;
class IDataTransfer;
struct tag_TexSrcInfo;
struct vornImage;

// One row of a pipeline's support table: a pixel-format name and its code.
struct pipeline_support_entry {
  const char* name;
  int32_t code;
};
using pipeline_support_table = std::vector<pipeline_support_entry>;

// The per-draw record of IPipeline::render; a new record is all zero.
struct RenderParam {
  glVtxObj* current_vao_buffer;  // attribute 0 positions, attribute 1 texture coordinates
  bool is_using_flip;
  bool is_flip_horizontal;
  bool is_flip_vertical;
};
// Scripts see the record field by field.
static_assert(offsetof(RenderParam, current_vao_buffer) == 0);
static_assert(offsetof(RenderParam, is_using_flip) == 8);
static_assert(offsetof(RenderParam, is_flip_horizontal) == 9);
static_assert(offsetof(RenderParam, is_flip_vertical) == 10);
static_assert(sizeof(RenderParam) == 16);

// A render pipeline. Objects are not deleted through this interface.
class IPipeline {
 public:
  // Rows of (format name, code); owned by the pipeline, valid while it lives.
  virtual const pipeline_support_table* get_support_table() = 0;
  virtual const char* name() = 0;
  // Reads each plane of `destination` from `source`; the planes must exist.
  virtual int load(IDataTransfer* source, tag_TexSrcInfo* info, vornImage* destination) = 0;
  // Defines the textures of `texture` from the planes of `image`.
  virtual int upload(VViewerRC* context, vornImage* image, TexImage* texture) = 0;
  // Reads the planes from `source` into staging memory and defines the textures from it.
  virtual int upload2(VViewerRC* context, IDataTransfer* source, tag_TexSrcInfo* info, TexImage* texture) = 0;
  // Draws param->current_vao_buffer with the textures of `texture`.
  virtual int render(VViewerRC* context, TexImage* texture, RenderParam* param) = 0;

 protected:
  ~IPipeline() = default;
};

// One option of a pipeline's menu.
struct PipelineOption {
  uint64_t id;  // command id, 51000 onwards
  const wchar_t* label;
  uint64_t is_checked;  // 0 or 1
};
static_assert(sizeof(PipelineOption) == 24);
static_assert(offsetof(PipelineOption, label) == 8);
static_assert(offsetof(PipelineOption, is_checked) == 16);

// Base of the built-in pipelines.
class RenderPipline : public IPipeline {
 public:
  const char* name() override { return "cxx"; }
  // The number of option records; *out is set to the first only when there are any.
  virtual int options(PipelineOption** out) = 0;
  virtual int command(int id) = 0;
  // Destroys the pipeline, its program included; 0.
  virtual int release() = 0;

 protected:
  virtual ~RenderPipline() = default;
};

// An owning byte buffer that only grows: staging memory for planes and shader texts.
struct TexBuffer {
  TexBuffer() = default;
  ~TexBuffer() { resize(0); }
  TexBuffer(const TexBuffer&) = delete;
  TexBuffer& operator=(const TexBuffer&) = delete;

  // 0 frees the bytes; a larger size replaces the block without copying it
  // (the new bytes are not initialised); a smaller one changes nothing.
  // -1, with the buffer empty, when the size does not fit in 32 bits or
  // cannot be allocated.
  int resize(uint64_t n);

  // Bytes of `rows` rows of `line_size` bytes, without 32-bit overflow.
  static constexpr uint64_t plane_bytes(uint32_t line_size, uint32_t rows) {
    return static_cast<uint64_t>(line_size) * rows;
  }

  uint8_t* data = nullptr;
  uint32_t size = 0;
};
