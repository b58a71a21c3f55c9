// The CUDA device road: runtime calls for memory, copies and streams, the
// driver interface (through dlopen) for the library context and driver copies.
#include <cuda.h>
#include <cuda_runtime.h>

#include "driver_api.h"
#include "gpu_backend.h"

namespace vorn::cs::gpu {
namespace {

constexpr unsigned kBlockingSync = 4;  // CU_CTX_SCHED_BLOCKING_SYNC

int Result(cudaError_t e) { return e == cudaSuccess ? 0 : -1; }

bool DstOnDevice(CopyKind k) { return k == CopyKind::host_to_device || k == CopyKind::device_to_device; }
bool SrcOnDevice(CopyKind k) { return k == CopyKind::device_to_host || k == CopyKind::device_to_device; }

}  // namespace

bool DevicePresent() {
  const DriverApi* d = Driver();
  int count = 0;
  return d && d->cuInit(0) == 0 && d->cuDeviceGetCount(&count) == 0 && count > 0;
}

int ContextCreate(int /*interop: OpenGL and Direct3D modes also take device 0 here*/, void** context) {
  const DriverApi* d = Driver();
  if (!d || d->cuInit(0) != 0 || cudaSetDevice(0) != cudaSuccess) return -1;
  int device = 0;
  void* ctx = nullptr;
  if (d->cuDeviceGet(&device, 0) != 0 || d->cuCtxCreate(&ctx, kBlockingSync, device) != 0) return -1;
  *context = ctx;
  return 0;
}

void ContextDestroy(void* context) {
  const DriverApi* d = Driver();
  if (!context || !d) return;
  cudaDeviceSynchronize();
  d->cuCtxDestroy(context);  // only our context: other users of the device keep theirs
}

void* DeviceMallocPitch(size_t row_bytes, size_t rows, size_t* pitch) {
  void* p = nullptr;
  return cudaMallocPitch(&p, pitch, row_bytes, rows) == cudaSuccess ? p : nullptr;
}

void DeviceFree(void* p) { cudaFree(p); }

void* PinnedAlloc(size_t bytes) {
  void* p = nullptr;
  return cudaHostAlloc(&p, bytes, cudaHostAllocPortable) == cudaSuccess ? p : nullptr;
}

void PinnedFree(void* p) { cudaFreeHost(p); }

int Copy2D(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width, size_t rows, CopyKind kind,
           void* stream, bool async) {
  const auto k = static_cast<cudaMemcpyKind>(kind);
  if (async)
    return Result(cudaMemcpy2DAsync(dst, dst_pitch, src, src_pitch, width, rows, k, static_cast<cudaStream_t>(stream)));
  return Result(cudaMemcpy2D(dst, dst_pitch, src, src_pitch, width, rows, k));
}

int CopyDriver2D(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width, size_t rows,
                 CopyKind kind, void* stream, bool async) {
  const DriverApi* d = Driver();
  if (!d) return -1;
  CUDA_MEMCPY2D m{};
  if (SrcOnDevice(kind)) {
    m.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    m.srcDevice = reinterpret_cast<CUdeviceptr>(src);
  } else {
    m.srcMemoryType = CU_MEMORYTYPE_HOST;
    m.srcHost = src;
  }
  if (DstOnDevice(kind)) {
    m.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    m.dstDevice = reinterpret_cast<CUdeviceptr>(dst);
  } else {
    m.dstMemoryType = CU_MEMORYTYPE_HOST;
    m.dstHost = dst;
  }
  m.srcPitch = src_pitch;
  m.dstPitch = dst_pitch;
  m.WidthInBytes = width;
  m.Height = rows;
  const int rc = (async && stream) ? d->cuMemcpy2DAsync(&m, stream) : d->cuMemcpy2D(&m);
  return rc == 0 ? 0 : -1;
}

void* StreamCreate() {
  cudaStream_t s = nullptr;
  return cudaStreamCreate(&s) == cudaSuccess ? static_cast<void*>(s) : nullptr;
}

void StreamDestroy(void* stream) { cudaStreamDestroy(static_cast<cudaStream_t>(stream)); }

int StreamQuery(void* stream) {
  const cudaError_t e = cudaStreamQuery(static_cast<cudaStream_t>(stream));
  if (e == cudaErrorNotReady) return 0;
  return e == cudaSuccess ? 1 : -1;
}

int StreamSynchronize(void* stream) { return Result(cudaStreamSynchronize(static_cast<cudaStream_t>(stream))); }

int DeviceSynchronize() { return Result(cudaDeviceSynchronize()); }

}  // namespace vorn::cs::gpu
