// The window-system calls the context code makes, as one table so that a test
// can make any single step fail and count what was made and destroyed.
#pragma once

typedef struct _XDisplay Display;
typedef struct __GLXcontextRec* GLXContext;
typedef struct __GLXFBConfigRec* GLXFBConfig;

struct glx_entry_points {
  // Opens the GL connection (after XInitThreads); null on failure.
  Display* (*open_display)();
  void (*close_display)(Display*);
  bool (*has_glx)(Display*);
  // Old-style visual choice; returns the visual id, 0 when none matches.
  unsigned long (*choose_visual)(Display*, int screen, const int* attribs);
  // Unmapped window of the given visual and name (WM_CLASS and title); 0 on failure.
  unsigned long (*create_window)(Display*, int screen, unsigned long visual, unsigned width, unsigned height,
                                 const char* name);
  void (*destroy_window)(Display*, unsigned long window);
  // Visual and screen of an existing window; 0 when the window does not exist.
  unsigned long (*window_visual)(Display*, unsigned long window, int* screen);
  // Old-style context on a visual; null on failure.
  GLXContext (*create_context)(Display*, int screen, unsigned long visual);
  // Context through GLX_ARB_create_context; null when refused (the X error is trapped).
  GLXContext (*create_context_attribs)(Display*, GLXFBConfig, GLXContext share, const int* attribs);
  void (*destroy_context)(Display*, GLXContext);
  bool (*make_current)(Display*, unsigned long drawable, GLXContext);
  GLXContext (*current_context)();
  unsigned long (*current_drawable)();
  void (*swap_buffers)(Display*, unsigned long drawable);
  // glXChooseFBConfig; the list is freed with free_configs.
  GLXFBConfig* (*choose_fb_config)(Display*, int screen, const int* attribs, int* count);
  unsigned long (*fb_config_visual)(Display*, GLXFBConfig);
  void (*free_configs)(GLXFBConfig*);
  // GLEW: initialised once per process on a current context; extension test.
  void (*init_glew)();
  bool (*extension_supported)(const char* name);
};

// The table of the real calls.
const glx_entry_points& real_glx_entry_points();
