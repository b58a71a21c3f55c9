// Placing an image quad on the plane z = -1 in view units (y up; x spans
// -view_half_width..view_half_width, y -view_half_height..view_half_height), the fit-mode
// ids (also the "Adp" menu ids) with their labels, and the wheel's zoom factors.
#pragma once

#include <array>
#include <cstdint>

#include "viewer/gl/image_state.h"
#include "viewer/math/vec.h"
#include "viewer/view/image_slot.h"

namespace vorn {

inline constexpr int32_t fit_mode_first = FIT_NONE;
inline constexpr int32_t fit_mode_last = FIT_STRETCH;

constexpr bool is_fit_mode(int32_t mode) { return mode >= fit_mode_first && mode <= fit_mode_last; }

// Menu label of a mode, or null outside 1001..1005.
constexpr const char* fit_mode_label(int32_t mode) {
  constexpr const char* labels[] = {"None", "Auto", "Vertical", "Horizontal", "Stretch"};
  return is_fit_mode(mode) ? labels[mode - fit_mode_first] : nullptr;
}

// Indexed by the absolute wheel step; a negative step divides by the factor.
inline constexpr int zoom_step_limit = 24;
inline constexpr std::array<float, zoom_step_limit + 1> zoom_factors = {
    1.0f, 1.2f, 1.5f, 1.7f, 1.8f, 2.0f, 2.5f, 3.0f, 3.5f, 5.0f, 6.0f, 7.0f, 8.0f,
    9.0f, 10.0f, 12.0f, 15.0f, 17.0f, 20.0f, 25.0f, 30.0f, 35.0f, 40.0f, 45.0f, 50.0f};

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
