// The CUDA driver interface, reached through dlopen so that the library loads
// on machines without the driver. Signatures are those of the driver's
// exported (versioned) symbols.
#pragma once

namespace vorn::cs {

struct DriverApi {
  int (*cuInit)(unsigned flags);
  int (*cuDeviceGetCount)(int* count);
  int (*cuDeviceGet)(int* device, int ordinal);
  int (*cuCtxCreate)(void** context, unsigned flags, int device);
  int (*cuCtxDestroy)(void* context);
  int (*cuMemcpy2D)(const void* copy);
  int (*cuMemcpy2DAsync)(const void* copy, void* stream);
};

// The driver's entry points, or null when the driver library or one of them is missing.
const DriverApi* Driver();

}  // namespace vorn::cs
