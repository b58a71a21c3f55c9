#include "driver_api.h"

#include <dlfcn.h>

namespace vorn::cs {
namespace {

template <class F>
bool Resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// The library stays loaded for the life of the process: the runtime keeps
// using it after we are done with our context.
const DriverApi* Load() {
  static DriverApi api;
  void* lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  const bool ok = Resolve(lib, "cuInit", api.cuInit) && Resolve(lib, "cuDeviceGetCount", api.cuDeviceGetCount) &&
                  Resolve(lib, "cuDeviceGet", api.cuDeviceGet) && Resolve(lib, "cuCtxCreate_v2", api.cuCtxCreate) &&
                  Resolve(lib, "cuCtxDestroy_v2", api.cuCtxDestroy) &&
                  Resolve(lib, "cuMemcpy2D_v2", api.cuMemcpy2D) &&
                  Resolve(lib, "cuMemcpy2DAsync_v2", api.cuMemcpy2DAsync);
  return ok ? &api : nullptr;
}

}  // namespace

const DriverApi* Driver() {
  static const DriverApi* api = Load();
  return api;
}

}  // namespace vorn::cs
