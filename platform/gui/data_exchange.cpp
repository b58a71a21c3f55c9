/*
 * Moves values between a dialog's edits and variables. With save_ false, each value is written
 * into its edit. With save_ true, each edit is read back, and numbers go through ParseUnsigned32.
 * After one read fails, ok_ stays false and every later UInt or Text call returns without touching
 * its field.
 */
#include "platform/gui/data_exchange.h"

#include <charconv>

namespace platform::gui {

std::optional<std::uint32_t> ParseUnsigned32(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The whole trimmed text must be consumed. For example, " 42 " gives 42, "4 2" stops at the
  // space and fails, and "4294967296" fails as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

DataExchange& DataExchange::UInt(int id, std::uint32_t& value) {
  if (!ok_) return *this;
  if (!save_) {
    front_.SetDlgItemText(dialog_, id, std::to_string(value));
    return *this;
  }
  if (auto parsed = ParseUnsigned32(front_.GetDlgItemText(dialog_, id))) {
    value = *parsed;
    return *this;
  }
  value = 0;
  ok_ = false;
  front_.MessageBeep();
  front_.GotoDlgCtrl(dialog_, id);
  return *this;
}

DataExchange& DataExchange::Text(int id, std::string& value) {
  if (!ok_) return *this;
  if (save_)
    value = front_.GetDlgItemText(dialog_, id);
  else
    front_.SetDlgItemText(dialog_, id, value);
  return *this;
}

}  // namespace platform::gui
