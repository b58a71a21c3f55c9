// Owning holders for OpenCL objects: one reference each, released on scope end.
#pragma once

#include <utility>

#include "ocl_tables.h"

namespace ocl {

// Holds at most one OpenCL reference of type T, where null means empty. Retain and Release are the
// matching clRetain* and clRelease* calls, so destruction, reset and move assignment each drop
// exactly the reference held.
template <typename T, cl_int (*Retain)(T), cl_int (*Release)(T)>
class ClHandle {
 public:
  ClHandle() = default;
  explicit ClHandle(T adopted) : handle_(adopted) {}
  ~ClHandle() { reset(); }
  ClHandle(const ClHandle&) = delete;
  ClHandle& operator=(const ClHandle&) = delete;
  ClHandle(ClHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ClHandle& operator=(ClHandle&& other) noexcept {
    // The incoming handle is taken from other before reset releases this holder's old one.
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }

  // A new reference to an object someone else keeps holding.
  static ClHandle retain(T shared) {
    // Takes a reference of its own, so the caller's reference and this holder's are released
    // independently.
    if (shared) Retain(shared);
    return ClHandle(shared);
  }

  T get() const { return handle_; }
  // Drops any held reference first, so a create call that writes through the pointer does not leak
  // the old one.
  T* out() {
    reset();
    return &handle_;
  }
  // Hands the reference out without releasing it, and the caller then owes the release.
  T release() { return std::exchange(handle_, nullptr); }
  void reset(T adopted = nullptr) {
    if (handle_) Release(handle_);
    handle_ = adopted;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  T handle_ = nullptr;
};

using ClContext = ClHandle<cl_context, clRetainContext, clReleaseContext>;
using ClQueue = ClHandle<cl_command_queue, clRetainCommandQueue, clReleaseCommandQueue>;
using ClMem = ClHandle<cl_mem, clRetainMemObject, clReleaseMemObject>;
using ClEvent = ClHandle<cl_event, clRetainEvent, clReleaseEvent>;

}  // namespace ocl
