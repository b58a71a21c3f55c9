// What one paint of the main window draws, decided without GL: the window pass,
// the transition layers or, before any image, the background alone; and the fixed
// camera and pan the window pass draws with.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/math/camera.h"
#include "viewer/math/matrix4.h"
#include "viewer/view/transition.h"
#include "viewer/view/view_sinks.h"

namespace vorn {

// Colour, depth and stencil.
inline constexpr unsigned PAINT_CLEAR_MASK = 0x4500;
// The off-screen target before its pass.
inline constexpr float paint_clear_black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
// The window around an image, and the whole window before any image.
inline constexpr float paint_clear_background[4] = {0.1f, 0.2f, 0.3f, 1.0f};

enum class PaintPath {
  background_only,    // no current image: clear to the background, swap
  current_image,      // off-screen pass, then the window pass; swap
  transition_layers,  // the running transition's layers; swap
  swap_only,          // a paint mode that draws nothing: swap
};

PaintPath choose_paint_path(uint32_t paint_mode, uint32_t code, bool has_current_image, bool has_layers);

// Updates every quad's image in layer order, then renders them from the last
// layer to the first: with "front" first and "back" second the incoming image is
// drawn first and the outgoing one over it.
template <class Update, class Render>
void draw_layers(const std::vector<TransitionLayer>& layers, Update update, Render render) {
  for (const TransitionLayer& layer : layers)
    for (const TransitionQuad& quad : layer.quads)
      if (quad.image) update(quad.image);
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
    for (const TransitionQuad& quad : layer->quads)
      if (quad.image) render(quad.image);
}

// The window pass: the plane z = -1 fills the window (x in [-w/h, w/h], y in [-1, 1])
// and the pan moves the picture by 2 * offset in device units. The camera sits at the
// origin with unit axes, fov 90 degrees, near 1, far 500.
void setup_window_camera(Camera& camera, const vec2& view_size);
Matrix4 pan_matrix(const vec2& view_offset);
// multiply(multiply(view, projection), pan): view first, pan last.
Matrix4 window_mvp(Camera& camera, const vec2& view_offset);

}  // namespace vorn
