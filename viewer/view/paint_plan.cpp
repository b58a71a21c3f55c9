#include "viewer/view/paint_plan.h"

namespace vorn {

PaintPath choose_paint_path(uint32_t paint_mode, uint32_t code, bool has_current_image, bool has_layers) {
  if (!has_current_image) return PaintPath::background_only;
  if ((paint_mode == PAINT_TRANSITION_LAYERS || code == PAINT_TRANSITION_LAYERS) && has_layers) {
    return PaintPath::transition_layers;
  }
  if (paint_mode == PAINT_IMAGE) return PaintPath::current_image;
  return PaintPath::swap_only;
}

}  // namespace vorn
