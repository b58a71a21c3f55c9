// The CUDA device road of backend.h, built only when nvcc is present.
#pragma once

#include <cstddef>

#include "backend.h"

namespace vorn::cs::gpu {

bool DevicePresent();
int ContextCreate(int interop, void** context);
void ContextDestroy(void* context);
// Returns the pitch it chose through `pitch`. image_memory.cpp stores that pitch as the plane's
// line size and treats a null result as failure.
void* DeviceMallocPitch(size_t row_bytes, size_t rows, size_t* pitch);
void DeviceFree(void* p);
// Blocks from PinnedAlloc go back through PinnedFree, which VornImage_Free calls on data[0].
void* PinnedAlloc(size_t bytes);
void PinnedFree(void* p);
int Copy2D(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width, size_t rows, CopyKind kind,
           void* stream, bool async);
int CopyDriver2D(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width, size_t rows,
                 CopyKind kind, void* stream, bool async);
void* StreamCreate();
void StreamDestroy(void* stream);
int StreamQuery(void* stream);
int StreamSynchronize(void* stream);
int DeviceSynchronize();

}  // namespace vorn::cs::gpu
