// Placing an image quad on the plane z = -1 in view units (y up; x spans
// -view_half_width..view_half_width, y -view_half_height..view_half_height).
#pragma once

#include "viewer/math/vec.h"
#include "viewer/view/fit_mode.h"
#include "viewer/view/image_slot.h"

namespace vorn {

// Process-wide extents of the visible plane, 1 at start; every accepted resize
// sets them from the client size.
extern float view_half_width;
extern float view_half_height;

// view_half_height = 1, view_half_width = width / height. A size with a zero
// side leaves them alone (returns false): a minimised window has no aspect.
bool set_view_extent(const vec2& view_size);

// Fits an image of image_size pixels into a window of view_size pixels.
void fit_quad(vec4 positions[4], int mode, const vec2& view_size, const vec2& image_size);

// Fits an image into an arbitrary quad p (corner order as above) that stands for
// the whole window. Modes outside 1001..1005 leave positions untouched.
void fit_into_quad(vec4 positions[4], int mode, const vec4 p[4], const vec2& view_size, const vec2& image_size);

// Gives a fresh image its record, row order, dirty bits, Auto fit, flips and fitted quad.
void describe_image(const ImageSlot& image, const vornImage& record, RowOrder rows, bool flip_horizontal,
                    bool flip_vertical, const vec2& view_size, uint32_t dirty);

}  // namespace vorn
