/*
 * Connects to the X display named by $DISPLAY, looks up the menu-items atom and walks the root
 * window's direct children. For each viewable child that carries that property as 8-bit data, it
 * splits the value at NUL bytes into item labels, one list per window. ShownItemPlace searches
 * those lists for a label ending in a suffix. Every reply xcb allocates is held in a Reply, so it
 * is freed on each early return.
 */
#include "platform/gui/testing/shown_menus.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::gui::testing {

namespace {

// Whatever xcb hands back is freed with free().
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
// A null pointer, which xcb gives on error, yields an empty Reply that callers test with !.
template <typename T>
Reply<T> reply(T* p) {
  return Reply<T>(p, &std::free);
}

}  // namespace

std::vector<std::vector<std::string>> ShownMenus() {
  std::vector<std::vector<std::string>> menus;
  // A null display name makes xcb use $DISPLAY. A failed connect still returns a connection
  // object, which is why it is tested with xcb_connection_has_error rather than for null;
  // xcb_disconnect runs on every return.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(xcb_connect(nullptr, nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(x.get()) != 0) return menus;
  const char name[] = "_VORN_MENU_ITEMS";
  // only_if_exists is 1, so an absent atom is not created but comes back as XCB_ATOM_NONE. sizeof
  // name - 1 leaves out the terminating NUL.
  const auto atom = reply(xcb_intern_atom_reply(x.get(), xcb_intern_atom(x.get(), 1, sizeof name - 1, name), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return menus;  // no menu was ever shown there
  // Only the first screen's root is searched.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data->root;
  const auto tree = reply(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), root), nullptr));
  if (!tree) return menus;
  const xcb_window_t* windows = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    // A window that goes meanwhile answers with an error, which leaves its reply null.
    const auto attributes =
        reply(xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), windows[i]), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const auto property = reply(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, windows[i], atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
    // A window without the property answers with type XCB_ATOM_NONE. Format 8 means the value is
    // bytes.
    if (!property || property->format != 8 || property->type == XCB_ATOM_NONE) continue;
    const char* bytes = static_cast<const char*>(xcb_get_property_value(property.get()));
    const int length = xcb_get_property_value_length(property.get());
    std::vector<std::string> items;
    // strnlen is bounded by the bytes left, so a last label without a NUL ends at the value's end.
    // For "Open\0Save\0" (length 10): at 0, n is 4 and at becomes 5; then n is 4 and at becomes
    // 10, so there are two items. Two NULs in a row give an empty item.
    for (int at = 0; at < length;) {
      const size_t n = strnlen(bytes + at, static_cast<size_t>(length - at));
      items.emplace_back(bytes + at, n);
      at += static_cast<int>(n) + 1;
    }
    menus.push_back(std::move(items));
  }
  return menus;
}

std::optional<int> ShownItemPlace(const std::string& suffix) {
  // The first matching label in the first listed menu wins, and its index counts only within that
  // menu.
  for (const std::vector<std::string>& items : ShownMenus())
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].size() >= suffix.size() && items[i].compare(items[i].size() - suffix.size(), suffix.size(), suffix) == 0)
        return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace platform::gui::testing
