// Driver context calls and the context lock. There is one device, the CPU: a
// context is a token, device copies are row copies in ordinary memory, and the
// lock is a mutex that keeps readers of a picture apart from its writers.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "nvenc.h"

namespace nvenc {

struct Context {
  int device = 0;
};

struct CtxLock {
  Context* context = nullptr;
  std::recursive_mutex mutex;
};

int cuDeviceGet(int* device, int ordinal) {
  if (!device) return kCuErrorInvalidValue;
  if (ordinal != 0) return kCuErrorInvalidDevice;
  *device = 0;
  return kCuSuccess;
}

int cuCtxCreate(Context** context, unsigned /*flags*/, int device) {
  if (!context) return kCuErrorInvalidValue;
  *context = nullptr;
  if (device != 0) return kCuErrorInvalidDevice;
  *context = new (std::nothrow) Context{device};
  return *context ? kCuSuccess : kCuErrorInvalidValue;
}

int cuCtxDestroy(Context* context) {
  if (!context) return kCuErrorInvalidContext;
  delete context;
  return kCuSuccess;
}

int cuDeviceTotalMem(size_t* bytes, int device) {
  if (!bytes) return kCuErrorInvalidValue;
  if (device != 0) return kCuErrorInvalidDevice;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kCuErrorInvalidValue;
  *bytes = static_cast<size_t>(pages) * static_cast<size_t>(page);
  return kCuSuccess;
}

int cuMemcpy2D(const Memcpy2D* c) {
  if (!c || !c->src || !c->dst) return kCuErrorInvalidValue;
  if (c->width_bytes > c->src_pitch || c->width_bytes > c->dst_pitch) return kCuErrorInvalidValue;
  const auto* s = static_cast<const unsigned char*>(c->src);
  auto* d = static_cast<unsigned char*>(c->dst);
  for (size_t r = 0; r < c->height; ++r) std::memmove(d + r * c->dst_pitch, s + r * c->src_pitch, c->width_bytes);
  return kCuSuccess;
}

int cuvidCtxLockCreate(CtxLock** lock, Context* context) {
  if (!lock) return kCuErrorInvalidValue;
  *lock = nullptr;
  if (!context) return kCuErrorInvalidContext;
  *lock = new (std::nothrow) CtxLock;
  if (!*lock) return kCuErrorInvalidValue;
  (*lock)->context = context;
  return kCuSuccess;
}

int cuvidCtxLockDestroy(CtxLock* lock) {
  if (!lock) return kCuErrorInvalidValue;
  delete lock;
  return kCuSuccess;
}

int cuvidCtxLock(CtxLock* lock, unsigned /*flags*/) {
  if (!lock) return kCuErrorInvalidValue;
  lock->mutex.lock();
  return kCuSuccess;
}

int cuvidCtxUnlock(CtxLock* lock, unsigned /*flags*/) {
  if (!lock) return kCuErrorInvalidValue;
  lock->mutex.unlock();
  return kCuSuccess;
}

}  // namespace nvenc
