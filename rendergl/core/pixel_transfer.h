// Pixels travel between host memory and textures through pixel-buffer objects: four
// buffers made together on first need and reused, each store re-specified only when a
// transfer is larger than any before.
#pragma once

#include <cstdint>

#include "platform/gl/gl_holders.h"

class PixelBufferSet {
 public:
  static constexpr int capacity = 4;

  bool created() const { return count != 0; }
  // Makes the four buffers the first time; a context of the share group must be current.
  void create();
  void release();

  // Binds buffer i to `target` and makes its store hold at least `size` bytes: a larger
  // transfer re-specifies it (from `data`, or empty), a smaller one overwrites the first
  // `size` bytes (when `data` is given). The buffer stays bound. False when the GL refused.
  bool stage(int i, unsigned target, const void* data, uint64_t size, unsigned usage);

  int count = 0;
  gl_buffer buffers[capacity];
  uint64_t sizes[capacity] = {};
};

// One plane's transfer into level 0 of the 2D texture that is bound.
struct PlaneTransfer {
  int width = 0;   // texels
  int height = 0;  // rows
  unsigned format = 0;  // GL format and type of the source
  unsigned type = 0;
  const void* data = nullptr;
  uint64_t pitch = 0;  // bytes per source row; 0 for rows without padding
};

// Bytes of one source texel of a GL format and type.
uint64_t texel_bytes(unsigned format, unsigned type);

// Bytes per source row that a transfer reads: its pitch, or the packed row for pitch 0.
// 0 when the pitch is shorter than one row of texels (the GL would read the wrong rows).
uint64_t transfer_row_bytes(const PlaneTransfer& t);

// Copies the plane through buffer i of `set`; every pitch that holds a whole row is
// honoured, whatever its alignment. The unpack state is left at the GL's defaults.
// False for a pitch shorter than a row (nothing sent) and after a GL error.
bool upload_plane(PixelBufferSet& set, int i, const PlaneTransfer& t);

// Reads level 0 of `texture` as BGRA bytes through buffer 0 of `set` into `destination`,
// `width` x 4 bytes a row for `height` rows, first texture row first. 0; -1, with nothing
// written, when the size is not the texture's or the buffer cannot be mapped.
int read_back_bgra(PixelBufferSet& set, unsigned texture, void* destination, int width, int height);
