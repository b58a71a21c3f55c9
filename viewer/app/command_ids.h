// Command ids of the main window (WM_COMMAND identifiers) and the window's own messages.
#pragma once

#include <cstdint>

#include "platform/message_queue.h"
#include "viewer/gl/image_state.h"

namespace vorn {

enum : uint32_t {
  ID_LOAD_FROM_PROCESS = 40004,  // holds the process submenu
  ID_EXIT = 40006,
  ID_VERTICAL_FLIP = 40007,
  ID_HORIZONTAL_FLIP = 40008,
  ID_REFRESH = 40012,
  ID_TEXTURE_INFO = 40013,
  ID_SAVE_TO_RAW_FILE = 40015,
  ID_LOAD_FROM_FILE = 40016,
  ID_READ_PROCESS = 40017,  // posted only
  ID_LOAD_FROM_IMAGE = 40018,
  ID_SAVE_TO_PNG = 40019,
  ID_LOAD_FROM_FOLDER = 40020,
  ID_RESET_OFFSET = 40021,
  ID_CONVERT_PIPELINE = 40022,  // holds a pipeline submenu, never filled
  ID_RENDER_PIPELINE = 40023,   // likewise
  ID_SAVE_RAW_DATA = 40024,
  ID_LOAD_IMAGE_FILE = 40026,  // posted only
  ID_ADAPT = 1000,
  ID_FIT_NONE = vorn::FIT_NONE,
  ID_FIT_AUTO = vorn::FIT_AUTO,
  ID_FIT_VERTICAL = vorn::FIT_VERTICAL,
  ID_FIT_HORIZONTAL = vorn::FIT_HORIZONTAL,
  ID_FIT_STRETCH = vorn::FIT_STRETCH,
  ID_PIPELINE_OPTION_FIRST = 51000,
  ID_PIPELINE_OPTION_END = 51011,  // not included
  ID_PROCESS_FIRST = 80000,
  ID_PROCESS_END = 83000,  // not included
};

// The range OnMenuCommand serves (its end not included).
inline constexpr uint32_t ID_MENU_COMMAND_FIRST = 40004;
inline constexpr uint32_t ID_MENU_COMMAND_END = 40526;

inline constexpr platform::UINT WM_FILE_MODIFY = platform::WM_USER + 200;

// Dialog resources.
inline constexpr int IDD_MAIN = 101;
inline constexpr int IDI_MAIN = 104;

}  // namespace vorn
