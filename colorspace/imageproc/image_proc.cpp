// VornImageProc: a library that holds no operations and exports nothing. It keeps its own
// module handle from the moment it is loaded, as its entry point always did.
#include <dlfcn.h>

namespace {

void* g_module = nullptr;

__attribute__((constructor)) void on_load() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&on_load), &info) != 0) g_module = info.dli_fbase;
}

}  // namespace
