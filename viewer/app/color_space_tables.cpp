/*
 * Binds the colour-space proxy library by name and takes its three function tables from the
 * library's FuncVTBL export. DllModule owns the loaded library. ColorSpaceTables::load clears the
 * old table pointers while the old library is still mapped, reloads it, then asks FuncVTBL for
 * each table index. Any table still null then comes from HostFallbackFuncVTBL. uses_fallback tells
 * whether any table came from there by comparing pointers.
 */
#include "viewer/app/color_space_tables.h"

#include "colorspace/proxy/host_image_tables.h"
#include "platform/debug_output.h"

namespace vorn {

void DllModule::reload(const char* library_name) {
  // Reset runs before anything else, so the held library is freed even when the same name is
  // loaded again. name keeps the caller's pointer, not a copy.
  module.Reset();
  name = library_name;
  if (library_name != nullptr) module.Load(library_name);
}

// When nothing is loaded, no lookup is made and the result is null.
void* DllModule::proc(const char* symbol) const { return module.loaded() ? module.Symbol(symbol) : nullptr; }

void ColorSpaceTables::load(const char* library_name) {
  // Tables of the library about to be freed would point into unmapped code.
  if (library_name != nullptr && module.loaded()) {
    image_table = nullptr;
    event_table = nullptr;
    library_table = nullptr;
    func_vtbl = nullptr;
  }
  module.reload(library_name);
  if (module.loaded()) {
    // The pointers change only when the export exists. A loaded library without FuncVTBL keeps the
    // null pointers left by the clearing above.
    if (auto fn = reinterpret_cast<FuncVTBL_t>(module.proc("FuncVTBL"))) {
      func_vtbl = fn;
      image_table = static_cast<ImageFuncTable*>(fn(func_table_image));
      event_table = static_cast<EventFuncTable*>(fn(func_table_event));
      library_table = static_cast<LibraryFuncTable*>(fn(func_table_library));
    }
  }
  // A null name only frees the library: no report is printed and no fallback is installed.
  if (library_name == nullptr) return;

  // Every call the dialog makes goes through these tables untested: never leave one null.
  const bool missing = image_table == nullptr || event_table == nullptr || library_table == nullptr;
  if (!missing) return;
  // The first matching reason is printed: the loader's error (or "not found" when that text is
  // empty), then a missing export, then a null table.
  platform::DebugPrintf("%s: %s; using the built-in host-memory tables\n", library_name,
                        !module.loaded()            ? (module.module.error().empty() ? "not found" : module.module.error().c_str())
                        : func_vtbl == nullptr      ? "no FuncVTBL"
                                                    : "a table is missing");
  // Each table is filled on its own, so a library that supplies two tables keeps both and only the
  // third comes from the fallback.
  if (image_table == nullptr) image_table = static_cast<ImageFuncTable*>(HostFallbackFuncVTBL(func_table_image));
  if (event_table == nullptr) event_table = static_cast<EventFuncTable*>(HostFallbackFuncVTBL(func_table_event));
  if (library_table == nullptr)
    library_table = static_cast<LibraryFuncTable*>(HostFallbackFuncVTBL(func_table_library));
}

// A table counts as fallback when its pointer equals what HostFallbackFuncVTBL returns for the
// same index.
bool ColorSpaceTables::uses_fallback() const {
  return image_table == HostFallbackFuncVTBL(func_table_image) ||
         event_table == HostFallbackFuncVTBL(func_table_event) ||
         library_table == HostFallbackFuncVTBL(func_table_library);
}

}  // namespace vorn
