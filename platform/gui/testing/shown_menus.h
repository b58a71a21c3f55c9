// For tests that drive a program's popup menus by keys: what the menus on the screen show, as the
// GTK front publishes it on each menu's window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::gui::testing {

// The items keys walk (no separators, no greyed items), in order, of each popup menu mapped on
// the display of $DISPLAY; empty when none is, or the display cannot be opened.
std::vector<std::vector<std::string>> ShownMenus();

// The place, among the items keys walk, of the first item of a shown menu whose label ends in
// suffix (the number of Down keys from that menu's first item); none when no shown menu has it.
std::optional<int> ShownItemPlace(const std::string& suffix);

}  // namespace platform::gui::testing
