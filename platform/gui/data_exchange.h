// Data exchange between a dialog's edits and the values it edits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/gui_front.h"

namespace platform::gui {

// An unsigned decimal number that fits 32 bits, blanks around it allowed.
std::optional<std::uint32_t> ParseUnsigned32(std::string_view text);

// Loads values into edits (save = false) or reads them back (save = true).
// The first edit that does not read as a number gets 0, a beep and the focus,
// and ends the exchange: later fields keep their values.
class DataExchange {
 public:
  DataExchange(GuiFront& front, HWND dialog, bool save) : front_(front), dialog_(dialog), save_(save) {}
  DataExchange& UInt(int id, std::uint32_t& value);
  DataExchange& Text(int id, std::string& value);
  bool ok() const { return ok_; }

 private:
  GuiFront& front_;
  HWND dialog_;
  bool save_;
  bool ok_ = true;
};

}  // namespace platform::gui
