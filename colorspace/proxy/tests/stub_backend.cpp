// A stand-in colour-space back end for the proxy's tests: its image table's GetSize slot
// answers STUB_ID, and it counts the FuncVTBL calls it gets.
#include "common/func_tables.h"

namespace {

int g_calls = 0;
int g_last_kind = -1000;

#if STUB_HAS_FUNCVTBL
int stub_get_size(const vornImage*) { return STUB_ID; }

ImageFuncTable g_image_table = {nullptr, nullptr, stub_get_size};
EventFuncTable g_event_table = {};
LibraryFuncTable g_library_table = {};
char g_marker[] = "stub marker";
#endif

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int StubFuncVTBLCalls() { return g_calls; }
__attribute__((visibility("default"))) int StubLastKind() { return g_last_kind; }

#if STUB_HAS_FUNCVTBL
__attribute__((visibility("default"))) void* FuncVTBL(int kind) {
  ++g_calls;
  g_last_kind = kind;
  switch (kind) {
    case 0: return &g_image_table;
    case 1: return &g_event_table;
    case 2: return &g_library_table;
    case 77: return g_marker;  // a kind only this stub answers, to see results passed on as they are
    default: return nullptr;
  }
}
#endif
}
