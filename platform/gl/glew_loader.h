// GLEW, initialised once per process while some context is current.
#pragma once

void glew_init_once();
// True for a GLX extension or version ("GLX_ARB_create_context", "GLX_VERSION_1_3")
// once GLEW has been initialised; false before.
bool glx_extension_supported(const char* name);
