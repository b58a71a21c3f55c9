// VornColorSpaceProxy: picks a colour-space back end by name on the first FuncVTBL call
// and forwards every call to it, or serves the host-memory fallback when none loads.
#include <mutex>

#include "colorspace/proxy/host_image_tables.h"
#include "common/func_tables.h"
#include "platform/dynamic_library.h"

namespace {

// Tried in this order; the first that loads is kept, with or without FuncVTBL.
constexpr const char* kBackendNames[] = {
    "VornColorSpace.dll",
    "VornColorSpaceCuDrv.dll",
    "VornColorSpaceOcl.dll",
};

struct ColorSpaceBackend {
  const char* name = nullptr;
  platform::DynamicLibrary library;

  void release() {
    library.Reset();
    name = nullptr;
  }
  ~ColorSpaceBackend() { release(); }
};

ColorSpaceBackend& backend() {
  static ColorSpaceBackend record;
  return record;
}

std::once_flag g_selected;
FuncVTBL_t g_target = nullptr;

void select_backend() {
  ColorSpaceBackend& b = backend();
  for (const char* name : kBackendNames) {
    b.release();
    b.name = name;
    if (b.library.Load(name)) {
      // A library without the entry point still ends the search: every call then gives null.
      g_target = b.library.Function<FuncVTBL_t>("FuncVTBL");
      break;
    }
  }
  if (!b.library.loaded()) {
    b.release();
    g_target = vorn::HostFallbackFuncVTBL;
  }
  if (g_target != nullptr) {
    g_target(func_table_image);
    g_target(func_table_event);
    g_target(func_table_library);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* FuncVTBL(int kind) {
  std::call_once(g_selected, select_backend);
  return g_target != nullptr ? g_target(kind) : nullptr;
}
