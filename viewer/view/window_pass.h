// The fixed camera and pan of the window pass: the plane z = -1 fills the window
// (x in [-w/h, w/h], y in [-1, 1]) and the pan moves the picture by 2 * offset
// in device units.
#pragma once

#include "viewer/math/camera.h"
#include "viewer/math/matrix4.h"

namespace vorn {

// Position at the origin, unit axes, fov 90 degrees, near 1, far 500.
void setup_window_camera(Camera& camera, const vec2& view_size);
Matrix4 pan_matrix(const vec2& view_offset);
// multiply(multiply(view, projection), pan): view first, pan last.
Matrix4 window_mvp(Camera& camera, const vec2& view_offset);

}  // namespace vorn
