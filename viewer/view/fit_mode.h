// Fit-mode ids (also the "Adp" menu ids) with their labels, and the wheel's zoom factors.
#pragma once

#include <array>
#include <cstdint>

#include "viewer/gl/image_state.h"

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

}  // namespace vorn
