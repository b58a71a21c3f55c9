// The execution back end behind every operation: the CUDA device when one is
// present (and the library was built with nvcc), else the CPU executor. The
// choice is made once per process, at Vorn_Init or at the first operation.
// Every function returns 0 (or a valid pointer) on success and a negative value
// (or null) on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu_executor.h"
#include "kernel.h"

namespace vorn::cs {

enum class BackendKind { cpu, cuda };

// Values of the CUDA runtime's copy kinds.
enum class CopyKind : int { host_to_host = 0, host_to_device = 1, device_to_host = 2, device_to_device = 3 };

BackendKind ActiveBackend();
// Chooses the back end before anything has used one (tests pin the CPU executor);
// false when the choice is already made and differs.
bool PinBackend(BackendKind kind);

// Library context: made by the first Vorn_Init, destroyed by the last Vorn_Uninit.
int ContextCreate(int interop, void** context);
void ContextDestroy(void* context);

// Device memory: one pitched allocation; *pitch receives the row pitch.
void* DeviceMallocPitch(size_t row_bytes, size_t rows, size_t* pitch);
void DeviceFree(void* p);
// Page-locked host memory usable from every context.
void* PinnedAlloc(size_t bytes);
void PinnedFree(void* p);

// 2-D copy of rows x width bytes; asynchronous on `stream` when async is set,
// else complete on return. `driver` takes the driver interface's road.
int Copy2D(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width, size_t rows, CopyKind kind,
           void* stream, bool async, bool driver);

void* StreamCreate();
void StreamDestroy(void* stream);
int StreamQuery(void* stream);        // 1 finished, 0 not ready, -1 error
int StreamSynchronize(void* stream);  // 0, or -1 on failure
int DeviceSynchronize();
// Waits for the default stream's work (which itself waited for the work queued on the
// other streams before it).
int DefaultStreamSynchronize();

#if defined(VORN_HAVE_CUDA)
namespace gpu {
template <class K>
int LaunchOnGpu(Dim3 grid, Dim3 block, uint32_t shared_bytes, void* stream, const typename K::Args& args);
}
#endif

// Starts kernel K over the grid on the active back end; null stream = default stream.
template <class K>
int Launch(Dim3 grid, Dim3 block, uint32_t shared_bytes, void* stream, const typename K::Args& args) {
#if defined(VORN_HAVE_CUDA)
  if (ActiveBackend() == BackendKind::cuda) {
    if (!cpu::ValidShape(grid, block)) return -1;
    return gpu::LaunchOnGpu<K>(grid, block, shared_bytes, stream, args);
  }
#endif
  return cpu::Launch<K>(grid, block, shared_bytes, static_cast<cpu::Stream*>(stream), args);
}

}  // namespace vorn::cs
