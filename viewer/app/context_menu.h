// The main window's context menu, built afresh at every right click from the window's
// state and the processes running at that moment, and what a chosen id does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/gui_front.h"
#include "platform/process/process_list.h"

namespace vorn {

// What the menu shows of the window.
struct ContextMenuState {
  int32_t fit_mode;  // the current image's mode, else the window's
  bool flip_vertical;
  bool flip_horizontal;
  uint32_t process_id;  // 0 for none
};

// "%s : %d": executable name and process id.
std::string process_item_text(const platform::ProcessEntry& entry);

platform::gui::Menu build_context_menu(const ContextMenuState& state, const std::vector<platform::ProcessEntry>& processes);

// The item with this id at any depth, or null.
const platform::gui::MenuItem* find_menu_item(const platform::gui::Menu& menu, uint32_t id);

// What a chosen id asks for.
struct MenuChoice {
  enum class Kind : uint8_t { none, process, fit_mode, pipeline_option, command };
  Kind kind = Kind::none;
  uint32_t value = 0;  // process: list index; fit_mode: the mode; pipeline_option: index; command: id
};
MenuChoice classify_menu_choice(uint32_t id, size_t process_count, size_t pipeline_option_count);

}  // namespace vorn
