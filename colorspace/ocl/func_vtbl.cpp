// The library's one export: the three tables in the older layout.
#include "ocl_tables.h"

extern "C" int OclStub() { return 0; }

namespace {

// Constant-initialised, so every caller sees them filled without a lock.
OclImageFuncTable image_table = {OclImage_Malloc, OclImage_Free, OclStub, OclImage_CopyImage,
                                 OclStub,         OclStub,       OclStub, OclStub};
OclContextFuncTable context_table = {OclStub, OclStub, OclStub, OclStub, OclStub, OclStub,
                                     OclContext_Create, OclContext_SetCurrent, OclContext_Release};
OclEventFuncTable event_table = {OclEvent_Create, OclEvent_Create, OclStub, OclStub, OclEvent_Destroy};

}  // namespace

extern "C" void* FuncVTBL(int kind) {
  switch (kind) {
    case 0: return &image_table;
    case 1: return &context_table;
    case 2: return &event_table;
    default: return nullptr;
  }
}
