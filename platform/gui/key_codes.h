// Virtual-key codes of X keysyms (GDK keyvals are X keysyms).
#pragma once

#include "platform/message_queue.h"

namespace platform::gui {

// 0 for keys the viewer's code has no code for.
WPARAM VirtualKeyFromKeysym(unsigned int keysym);

}  // namespace platform::gui
