// The formats VornViewerDx lists in its texture-description combo, in combo order.
#pragma once

#include <array>
#include <cstdint>

namespace vorn_dx {

// Pairs the label shown in the texture-description combo with the numeric format code it stands
// for.
struct ComboFormat {
  const char* text;
  uint32_t code;
};

// Array order is the combo's order from the top: gray8 sits at index 12, so twelve Down presses
// from the first entry reach it.
inline constexpr std::array<ComboFormat, 13> combo_formats = {{{"bgra", 15},
                                                               {"rgba", 13},
                                                               {"bgr", 14},
                                                               {"rgb", 12},
                                                               {"yuva", 2},
                                                               {"yuv", 3},
                                                               {"yuyv", 8},
                                                               {"uyvy", 9},
                                                               {"yuv444p", 4},
                                                               {"yuv422p", 5},
                                                               {"yuv420p", 6},
                                                               {"yuv411p", 7},
                                                               {"gray8", 1}}};

// Scans all thirteen entries; true only for a code some entry carries, so codes such as 0, 10 and
// 11 give false. Being constexpr, it also works in compile-time checks.
constexpr bool is_combo_format(uint32_t code) {
  for (const auto& f : combo_formats) {
    if (f.code == code) return true;
  }
  return false;
}

}  // namespace vorn_dx
