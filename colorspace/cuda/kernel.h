// How a kernel of this library is written. Every kernel body is written once and
// compiled twice: by nvcc for the GPU and by the C++ compiler for the CPU executor.
//
// Adding a kernel:
//  1. Write a struct with
//       static constexpr const char* kName;   // shown in stray-access reports
//       static constexpr int kPhases;         // one phase per stretch between barriers
//       struct Args { ... };                  // trivially copyable, passed by value
//       struct Local { ... };                 // per-thread values that live across barriers
//       template <class Ctx> VORN_HD static void Phase(int phase, const Ctx& c, Local& l, const Args& a);
//     Phase(p) is what every thread of the block runs between barrier p-1 and barrier p:
//     a __syncthreads() in CUDA terms is the step from one phase to the next. Every
//     thread runs every phase (no early return), so a barrier is never skipped.
//  2. Reach global memory only through c.ld(ptr) and c.st(ptr, value); the CPU
//     executor's checked mode verifies each access against the registered
//     allocations. Shared memory is c.shared<T>(byte_offset), sized by the launch
//     and, as on the GPU, not cleared: write a slot before reading it.
//     Indexes: c.thread, c.block, c.block_dim, c.grid_dim (x, y, z).
//  3. Tables the kernel reads (quantisation factors, constants) go into device
//     memory allocated through the back end and are passed as pointers in Args.
//     Texture fetches go through sampler.h, which follows CUDA's filtering and
//     addressing rules on both back ends so the results stay bit-identical.
//  4. Add one `template int LaunchOnGpu<YourKernel>(...)` line to gpu_kernels.cu.
//  5. Start it with Launch<YourKernel>(grid, block, shared_bytes, stream, args)
//     (backend.h); it returns 0, or a negative value when the launch failed.
// Floating-point bodies: contraction is off on both compilers, so write
// fmaf() where a fused multiply-add is meant.
#pragma once

#include <cstdint>
#include <cstring>

// VORN_UNROLL before a short loop of fixed count inside a body: unrolled on both compilers,
// so that on the CPU the loop over a block's threads is the innermost one and vectorises.
#if defined(__CUDACC__)
#define VORN_UNROLL _Pragma("unroll")
#else
#define VORN_UNROLL _Pragma("GCC unroll 16")
#endif

#if defined(__CUDACC__)
#define VORN_HD __host__ __device__ __forceinline__
#else
// Inlined into the CPU executor's loop over a block's threads, where it can vectorise.
#define VORN_HD inline __attribute__((always_inline))
#endif

namespace vorn::cs {

struct Dim3 {
  uint32_t x = 1, y = 1, z = 1;
};

constexpr uint32_t CeilDiv(uint64_t n, uint32_t d) { return static_cast<uint32_t>((n + d - 1) / d); }

// The thread's view on the GPU: indexes from the hardware, plain memory accesses.
#if defined(__CUDACC__)
struct GpuCtx {
  Dim3 thread, block, block_dim, grid_dim;
  unsigned char* shared_base;

  __device__ explicit GpuCtx(unsigned char* shared)
      : thread{threadIdx.x, threadIdx.y, threadIdx.z},
        block{blockIdx.x, blockIdx.y, blockIdx.z},
        block_dim{blockDim.x, blockDim.y, blockDim.z},
        grid_dim{gridDim.x, gridDim.y, gridDim.z},
        shared_base(shared) {}
  template <class T>
  __device__ T ld(const T* p) const {
    return *p;
  }
  template <class T>
  __device__ void st(T* p, T v) const {
    *p = v;
  }
  template <class T>
  __device__ T* shared(uint32_t byte_offset = 0) const {
    return reinterpret_cast<T*>(shared_base + byte_offset);
  }
};
#endif

}  // namespace vorn::cs
