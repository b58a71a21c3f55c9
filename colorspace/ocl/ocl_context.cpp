/*
 * Creates OpenCL contexts, each with one profiling-enabled command queue on one chosen device, and
 * registers them under the address of the OclContext record given to clients. Create chooses the
 * first GPU, or else the first device, and makes the new context current. SetCurrent accepts only
 * a registered context or null and returns the previous one. Release unregisters the context and
 * clears the current slot if it pointed there. Destroying the ContextObject finishes pending work
 * and then releases the queue before the context. The current context is one process-wide pointer
 * that current_context() reads.
 */
#include "ocl_context.h"

#include <cstdio>
#include <memory>

#include "cl_handle.h"
#include "ocl_registry.h"

namespace ocl {
namespace {

struct ContextObject {
  OclContext record{};
  ClContext context;
  ClQueue queue;  // declared after the context: released first
  // Flushes and finishes the queue's pending commands before the member destructors release the
  // queue and the context.
  ~ContextObject() {
    if (queue) {
      clFlush(queue.get());
      clFinish(queue.get());
    }
  }
};

// Built on first use and destroyed when the library unloads, which frees any context a client
// never released.
Registry<OclContext, ContextObject>& contexts() {
  static Registry<OclContext, ContextObject> registry;
  return registry;
}

// Returned by reference so that Create, SetCurrent and Release can overwrite the one current
// pointer.
OclContext*& current_slot() {
  static OclContext* current = nullptr;
  return current;
}

}  // namespace

std::vector<DeviceEntry> list_devices() {
  std::vector<DeviceEntry> out;
  cl_uint platform_count = 0;
  // The first call asks only for the count, so zero platforms returns an empty list.
  if (clGetPlatformIDs(0, nullptr, &platform_count) != CL_SUCCESS || platform_count == 0) return out;
  std::vector<cl_platform_id> platforms(platform_count);
  if (clGetPlatformIDs(platform_count, platforms.data(), nullptr) != CL_SUCCESS) return out;
  for (cl_platform_id platform : platforms) {
    cl_uint device_count = 0;
    // A platform whose device query fails is skipped, and the other platforms are still listed.
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &device_count) != CL_SUCCESS) continue;
    std::vector<cl_device_id> devices(device_count);
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, device_count, devices.data(), nullptr) != CL_SUCCESS) continue;
    for (cl_device_id device : devices) {
      cl_device_type type = 0;
      if (clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) continue;
      out.push_back({platform, device, type});
    }
  }
  return out;
}

// Example: types {CPU, GPU, GPU} give index 1, and {CPU, ACCELERATOR} give index 0.
std::optional<size_t> pick_device(std::span<const DeviceEntry> devices) {
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].type & CL_DEVICE_TYPE_GPU) return i;
  if (!devices.empty()) return 0;
  return std::nullopt;
}

OclContext* current_context() { return current_slot(); }

}  // namespace ocl

using namespace ocl;

extern "C" OclContext* OclContext_Create() {
  const std::vector<DeviceEntry> devices = list_devices();
  const std::optional<size_t> chosen = pick_device(devices);
  if (!chosen) {
    std::printf("OclContext_Create: no OpenCL device found\n");
    return nullptr;
  }
  // On the early returns below, the unique_ptr frees the partly built object and whatever context
  // or queue it already holds.
  auto object = std::make_unique<ContextObject>();
  const DeviceEntry& entry = devices[*chosen];
  cl_int err = CL_SUCCESS;
  object->context.reset(clCreateContext(nullptr, 1, &entry.device, nullptr, nullptr, &err));
  if (err != CL_SUCCESS || !object->context) {
    std::printf("OclContext_Create: clCreateContext failed (%d)\n", err);
    return nullptr;
  }
  object->queue.reset(clCreateCommandQueue(object->context.get(), entry.device, CL_QUEUE_PROFILING_ENABLE, &err));
  if (err != CL_SUCCESS || !object->queue) {
    std::printf("OclContext_Create: clCreateCommandQueue failed (%d)\n", err);
    return nullptr;
  }
  // The record copies the raw handles, while the ClContext and ClQueue members keep ownership of
  // them.
  object->record = {entry.platform, entry.device, object->context.get(), object->queue.get()};
  // The record's address inside the heap object becomes the client's handle, and moving the
  // unique_ptr leaves that address unchanged.
  OclContext* ctx = contexts().adopt(std::move(object));
  // The new context replaces the current one without releasing it.
  current_slot() = ctx;
  return ctx;
}

extern "C" OclContext* OclContext_SetCurrent(OclContext* ctx) {
  // Null passes this check and clears the current context.
  if (ctx && !contexts().contains(ctx)) {
    std::printf("OclContext_SetCurrent: unknown context %p\n", static_cast<void*>(ctx));
    return nullptr;
  }
  OclContext* previous = current_slot();
  current_slot() = ctx;
  return previous;
}

extern "C" int OclContext_Release(OclContext* ctx) {
  if (!ctx) return 0;
  // The object taken here is destroyed when the function returns, which drains and releases its
  // queue and context.
  std::unique_ptr<ContextObject> object = contexts().take(ctx);
  if (!object) {
    std::printf("OclContext_Release: unknown context %p\n", static_cast<void*>(ctx));
    return -1;
  }
  // A released context must never be used again as the current one.
  if (current_slot() == ctx) current_slot() = nullptr;
  return 0;
}
