// Every kernel body of the library as a CUDA kernel: one generic __global__
// runs the phases of a body with a barrier between them.
#include <cuda_runtime.h>

#include "backend.h"
#include "conversion_kernels.h"
#include "jpeg_kernels.h"
#include "plane_kernels.h"

namespace vorn::cs::gpu {
namespace {

template <class K>
__global__ void RunPhases(typename K::Args args) {
  extern __shared__ __align__(16) unsigned char shared_memory[];
  const GpuCtx c(shared_memory);
  typename K::Local local{};
  for (int phase = 0; phase < K::kPhases; ++phase) {
    if (phase > 0) __syncthreads();
    K::Phase(phase, c, local, args);
  }
}

}  // namespace

template <class K>
int LaunchOnGpu(Dim3 grid, Dim3 block, uint32_t shared_bytes, void* stream, const typename K::Args& args) {
  RunPhases<K><<<dim3(grid.x, grid.y, grid.z), dim3(block.x, block.y, block.z), shared_bytes,
                 static_cast<cudaStream_t>(stream)>>>(args);
  return cudaGetLastError() == cudaSuccess ? 0 : -1;
}

// One line per kernel.
template int LaunchOnGpu<FlipKernel>(Dim3, Dim3, uint32_t, void*, const FlipKernel::Args&);
template int LaunchOnGpu<SplitKernel>(Dim3, Dim3, uint32_t, void*, const SplitKernel::Args&);
template int LaunchOnGpu<BilinearResizeKernel>(Dim3, Dim3, uint32_t, void*, const ResizeArgs&);
template int LaunchOnGpu<BicubicResizeKernel>(Dim3, Dim3, uint32_t, void*, const ResizeArgs&);
template int LaunchOnGpu<FastBicubicResizeKernel>(Dim3, Dim3, uint32_t, void*, const ResizeArgs&);
template int LaunchOnGpu<Rgb24ToRgb32Kernel>(Dim3, Dim3, uint32_t, void*, const Rgb24ToRgb32Kernel::Args&);
template int LaunchOnGpu<Rgb32ToRgb24Kernel>(Dim3, Dim3, uint32_t, void*, const Rgb32ToRgb24Kernel::Args&);
template int LaunchOnGpu<Rgb24ToYuv420Kernel8>(Dim3, Dim3, uint32_t, void*, const Rgb24ToYuv420Kernel8::Args&);
template int LaunchOnGpu<Rgb24ToYuv420Kernel16>(Dim3, Dim3, uint32_t, void*, const Rgb24ToYuv420Kernel16::Args&);
template int LaunchOnGpu<Rgb32ToNv12Kernel>(Dim3, Dim3, uint32_t, void*, const Rgb32ToNv12Kernel::Args&);
template int LaunchOnGpu<YuyvToNv12Kernel>(Dim3, Dim3, uint32_t, void*, const YuyvToNv12Kernel::Args&);
template int LaunchOnGpu<ByteToShortKernel>(Dim3, Dim3, uint32_t, void*, const ByteToShortKernel::Args&);
template int LaunchOnGpu<Rgb32ToYuyvKernel>(Dim3, Dim3, uint32_t, void*, const Rgb32ToYuyvKernel::Args&);
template int LaunchOnGpu<Dct8x8ShortKernel>(Dim3, Dim3, uint32_t, void*, const Dct8x8ShortKernel::Args&);
template int LaunchOnGpu<QuantizeShortKernel>(Dim3, Dim3, uint32_t, void*, const QuantizeShortKernel::Args&);

}  // namespace vorn::cs::gpu
