/*
 * Builds the context menu as a tree of MenuItem values and turns a chosen id back into a request.
 * Fit items use the fit-mode values themselves as ids. Process items use ID_PROCESS_FIRST plus
 * their index in the list. For that reason, classify_menu_choice must get the size of the same
 * list the menu was built from, or an index may name a different process. find_menu_item searches
 * a built tree to any depth.
 */
#include "viewer/app/context_menu.h"

#include "viewer/app/command_ids.h"
#include "viewer/view/fit.h"

namespace vorn {

using platform::gui::Menu;
using platform::gui::MenuItem;

// Each item is checked before its own submenu, then the search moves to the next item. Separators
// never match, whatever id they hold.
const MenuItem* find_menu_item(const Menu& menu, uint32_t id) {
  for (const MenuItem& item : menu) {
    if (item.kind != MenuItem::Kind::Separator && item.id == id) return &item;
    if (const MenuItem* inner = find_menu_item(item.submenu, id)) return inner;
  }
  return nullptr;
}

std::string process_item_text(const platform::ProcessEntry& entry) {
  // The id is cast to int32_t, so it prints as a signed number, the way "%d" would.
  return entry.name + " : " + std::to_string(static_cast<int32_t>(entry.process_id));
}

Menu build_context_menu(const ContextMenuState& state, const std::vector<platform::ProcessEntry>& processes) {
  Menu fit;
  // There is one item per mode, from fit_mode_first to fit_mode_last inclusive. Only the mode
  // equal to state.fit_mode is checked.
  for (int32_t mode = fit_mode_first; mode <= fit_mode_last; ++mode)
    fit.push_back(MenuItem::Item(static_cast<uint32_t>(mode), fit_mode_label(mode), mode == state.fit_mode));

  Menu process_items;
  process_items.reserve(processes.size());
  // The process at index i gets id ID_PROCESS_FIRST + i, so the third process gets 80002. Only the
  // first 3000 entries stay below ID_PROCESS_END. Later ones get ids that classify_menu_choice
  // does not read as processes.
  for (size_t i = 0; i < processes.size(); ++i)
    process_items.push_back(MenuItem::Item(ID_PROCESS_FIRST + static_cast<uint32_t>(i), process_item_text(processes[i]),
                                           processes[i].process_id == state.process_id));

  // SaveRawData is greyed when the process id, read as signed, is below 1. That covers 0, which
  // means no process.
  return Menu{
      MenuItem::Item(ID_VERTICAL_FLIP, "VerticalFlip", state.flip_vertical),
      MenuItem::Item(ID_HORIZONTAL_FLIP, "HorizontalFlip", state.flip_horizontal),
      MenuItem::Submenu(ID_ADAPT, "Adp", std::move(fit)),
      MenuItem::Separator(),
      MenuItem::Item(ID_RESET_OFFSET, "Reset Offset"),
      MenuItem::Item(ID_REFRESH, "Refresh"),
      MenuItem::Item(ID_TEXTURE_INFO, "TextureInfo"),
      MenuItem::Separator(),
      MenuItem::Item(ID_LOAD_FROM_FILE, "LoadFromFile"),
      MenuItem::Submenu(ID_LOAD_FROM_PROCESS, "LoadFromProcess", std::move(process_items)),
      MenuItem::Item(ID_LOAD_FROM_FOLDER, "LoadFromFolder"),
      MenuItem::Item(ID_LOAD_FROM_IMAGE, "LoadFromImage"),
      MenuItem::Separator(),
      // Their pipeline submenus are never built, so both stay greyed.
      MenuItem::Item(ID_CONVERT_PIPELINE, "ConvertPipline", false, true),
      MenuItem::Item(ID_RENDER_PIPELINE, "RenderPipeline", false, true),
      MenuItem::Separator(),
      MenuItem::Item(ID_SAVE_RAW_DATA, "SaveRawData", false, static_cast<int32_t>(state.process_id) < 1),
      MenuItem::Item(ID_SAVE_TO_PNG, "SaveToPng"),
      MenuItem::Item(ID_SAVE_TO_RAW_FILE, "SaveToRawFile"),
      MenuItem::Separator(),
      MenuItem::Item(ID_EXIT, "Exit"),
  };
}
MenuChoice classify_menu_choice(uint32_t id, size_t process_count, size_t pipeline_option_count) {
  // Id 0 is treated as no choice.
  if (id == 0) return {};
  if (id >= ID_PROCESS_FIRST && id < ID_PROCESS_END) {
    // An entry past the id range cannot be told apart from a command; one past the list
    // names no process.
    const uint32_t index = id - ID_PROCESS_FIRST;
    // With two processes, 80001 gives index 1. 80002 gives index 2, which is not below 2, so the
    // result is none.
    if (index < process_count) return {MenuChoice::Kind::process, index};
    return {};
  }
  // Fit modes are tested before the pipeline and command ranges, so a mode value is never read as
  // a command.
  if (is_fit_mode(static_cast<int32_t>(id))) return {MenuChoice::Kind::fit_mode, id};
  // The >= test comes first, so the subtraction cannot wrap. With 11 options, 51003 gives index 3.
  if (id >= ID_PIPELINE_OPTION_FIRST && id - ID_PIPELINE_OPTION_FIRST < pipeline_option_count)
    return {MenuChoice::Kind::pipeline_option, id - ID_PIPELINE_OPTION_FIRST};
  // Only 16 bits of an id travel in a command message.
  if (id > 0xFFFF) return {};
  // Every other id of 16 bits or less, including ids outside the menu command range, comes back as
  // a command.
  return {MenuChoice::Kind::command, id};
}

}  // namespace vorn
