// A module that carries the FreeImage holder, loaded twice by the test under two names.
#include "fi_bitmap.h"

extern "C" __attribute__((visibility("default"))) void* module_free_image_lock() { return &FreeImageLock(); }
