// What an OpenGL context needs from the window it draws into, and the hook the
// GUI front asks before it realises such a window (its visual must match the
// framebuffer configuration the context will use).
#pragma once

#include <functional>

typedef struct _XDisplay Display;

namespace platform {

struct NativeGLWindow {
  Display* display = nullptr;
  unsigned long window = 0;  // X Window id
};

// Returns the X VisualID the window must be created with (0: the front's default).
using VisualChooser = std::function<unsigned long(Display* display, int screen)>;

}  // namespace platform
