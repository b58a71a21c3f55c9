// The viewer's binding to the colour-space proxy: the library held by name and the three
// function tables its FuncVTBL hands out. The viewer cannot work without an image and a
// library table, so where the proxy or one of its tables is missing the built-in host-memory
// tables stand in for it.
#pragma once

#include "common/func_tables.h"
#include "platform/dynamic_library.h"

namespace vorn {

inline constexpr const char* kColorSpaceProxyName = "VornColorSpaceProxy.dll";

// One library held by name; freed when another is loaded and when the holder ends.
class DllModule {
 public:
  explicit DllModule(const char* library_name = nullptr) { reload(library_name); }
  ~DllModule() { reload(nullptr); }
  DllModule(const DllModule&) = delete;
  DllModule& operator=(const DllModule&) = delete;

  // Frees what is held (even when the name is the same), then loads name unless it is null.
  void reload(const char* library_name);
  // Null when nothing is held or the symbol is missing.
  void* proc(const char* symbol) const;
  bool loaded() const { return module.loaded(); }

  const char* name = nullptr;  // not copied: callers pass literals
  platform::DynamicLibrary module;
};

class ColorSpaceTables {
 public:
  explicit ColorSpaceTables(const char* library_name = nullptr) { load(library_name); }

  // Binds the tables of a library: FuncVTBL(0), (1), (2). A library that does not load or
  // lacks the export keeps the earlier pointers, and any table still missing then comes from
  // the host-memory fallback, so every table the viewer calls is there. A null name only
  // frees the library (the pointers are not used again).
  void load(const char* library_name);

  // True when at least one table comes from the built-in fallback.
  bool uses_fallback() const;

  ImageFuncTable* image_table = nullptr;
  LibraryFuncTable* library_table = nullptr;
  EventFuncTable* event_table = nullptr;
  FuncVTBL_t func_vtbl = nullptr;
  DllModule module;
};

}  // namespace vorn
