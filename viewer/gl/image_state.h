// Values a render image keeps and the view geometry reads and writes without GL: the
// fit-mode ids (also the "Adp" menu ids) and the dirty bits.
#pragma once

#include <cstdint>

namespace vorn {

enum FitMode : int32_t {
  FIT_NONE = 1001,        // one image pixel per window pixel
  FIT_AUTO = 1002,        // Vertical below aspect 1, Horizontal above
  FIT_VERTICAL = 1003,    // full height
  FIT_HORIZONTAL = 1004,  // full width
  FIT_STRETCH = 1005,     // whole window
};

// What changed since a render image was last drawn.
enum ImageDirty : uint32_t {
  IMAGE_DIRTY_POSITIONS = 1,
  IMAGE_DIRTY_TEXCOORDS = 2,
  IMAGE_DIRTY_TEXTURE = 4,
};

}  // namespace vorn
