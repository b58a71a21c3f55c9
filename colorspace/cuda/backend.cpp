/*
 * Routes each device operation to the CUDA code when the library is built with CUDA and the active
 * back end is CUDA, and otherwise emulates it on the CPU executor. The choice lives in one
 * process-wide atomic. It is set once, either by PinBackend or by the first ActiveBackend call,
 * and nothing here resets it. On the CPU path, device allocations are pitched, aligned host blocks
 * registered with the executor, so Copy2D can check that device-side spans lie inside them. Frees
 * wait for the executor first, because queued work may still touch the block.
 */
#include "backend.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(VORN_HAVE_CUDA)
#include "gpu_backend.h"
#endif

namespace vorn::cs {
namespace {

constexpr size_t kCpuPitchAlign = 512;  // what current devices give cudaMallocPitch
constexpr int kUnchosen = -1;

// A function-local static, so the atomic is initialised on first call whichever function reaches
// it first.
std::atomic<int>& chosen() {
  static std::atomic<int> kind{kUnchosen};
  return kind;
}

BackendKind Detect() {
#if defined(VORN_HAVE_CUDA)
  if (gpu::DevicePresent()) return BackendKind::cuda;
#endif
  return BackendKind::cpu;
}

[[maybe_unused]] bool IsCuda() {
#if defined(VORN_HAVE_CUDA)
  return ActiveBackend() == BackendKind::cuda;
#else
  return false;
#endif
}

bool DeviceSide(CopyKind kind, bool dst) {
  return dst ? (kind == CopyKind::host_to_device || kind == CopyKind::device_to_device)
             : (kind == CopyKind::device_to_host || kind == CopyKind::device_to_device);
}

// Bytes a 2-D region spans from its first byte.
bool Span(size_t pitch, size_t width, size_t rows, size_t* span) {
  // Zero rows span zero bytes and always succeed.
  if (rows == 0) return *span = 0, true;
  size_t body = 0;
  // The last row needs only width bytes, not a whole pitch: pitch 512, width 300, rows 3 gives
  // 512*2+300 = 1324. Returns false on overflow.
  if (__builtin_mul_overflow(pitch, rows - 1, &body) || __builtin_add_overflow(body, width, span)) return false;
  return true;
}

}  // namespace

BackendKind ActiveBackend() {
  int k = chosen().load();
  // Lazy detection. When threads race, Detect may run more than once, but only the first
  // compare_exchange stores a value. The reload returns that stored value, so every caller agrees.
  if (k == kUnchosen) {
    int expected = kUnchosen;
    chosen().compare_exchange_strong(expected, static_cast<int>(Detect()));
    k = chosen().load();
  }
  return static_cast<BackendKind>(k);
}

bool PinBackend(BackendKind kind) {
  int expected = kUnchosen;
  // Succeeds only from the unchosen state, yet the result is also true when the same kind was
  // already chosen.
  chosen().compare_exchange_strong(expected, static_cast<int>(kind));
  return chosen().load() == static_cast<int>(kind);
}

int ContextCreate(int interop, void** context) {
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::ContextCreate(interop, context);
#endif
  (void)interop;
  // Every CPU context handed out points at this one object.
  static int cpu_context;  // the CPU executor has one implicit device
  *context = &cpu_context;
  return 0;
}

void ContextDestroy(void* context) {
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::ContextDestroy(context);
#endif
  (void)context;
  cpu::SynchronizeDevice();
}

void* DeviceMallocPitch(size_t row_bytes, size_t rows, size_t* pitch) {
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::DeviceMallocPitch(row_bytes, rows, pitch);
#endif
  // Rejects empty regions, and rows so long that rounding them up to the alignment would overflow.
  if (row_bytes == 0 || rows == 0 || row_bytes > SIZE_MAX - kCpuPitchAlign) return nullptr;
  // Rounds up to a multiple of 512, for example 1000 to 1024. This also keeps the total size a
  // multiple of the alignment, which aligned_alloc requires.
  const size_t p = (row_bytes + kCpuPitchAlign - 1) / kCpuPitchAlign * kCpuPitchAlign;
  size_t bytes = 0;
  if (__builtin_mul_overflow(p, rows, &bytes)) return nullptr;
  void* mem = std::aligned_alloc(kCpuPitchAlign, bytes);
  if (!mem) return nullptr;
  // Registration is what lets Copy2D accept this block as device-side memory.
  cpu::RegisterAllocation(mem, bytes);
  *pitch = p;
  return mem;
}

void DeviceFree(void* p) {
  if (!p) return;
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::DeviceFree(p);
#endif
  // Waits first, then unregisters, then frees, so no queued copy or kernel reads freed memory.
  cpu::SynchronizeDevice();  // like cudaFree: queued work may still use it
  cpu::UnregisterAllocation(p);
  std::free(p);
}

void* PinnedAlloc(size_t bytes) {
  if (bytes == 0) return nullptr;
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::PinnedAlloc(bytes);
#endif
  // The CPU path has no page locking, so this is a plain heap block.
  return std::malloc(bytes);
}

void PinnedFree(void* p) {
  if (!p) return;
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::PinnedFree(p);
#endif
  cpu::SynchronizeDevice();
  std::free(p);
}

namespace {

// Rows of one host-side 2-D copy, for the pool.
struct RowCopy {
  unsigned char* dst;
  const unsigned char* src;
  size_t dst_pitch, src_pitch, width;
};

void CopyRows(const void* context, uint32_t begin, uint32_t end) {
  const auto& c = *static_cast<const RowCopy*>(context);
  // Copies rows begin to end-1, the slice the pool gives this call.
  for (size_t r = begin; r < end; ++r) std::memmove(c.dst + r * c.dst_pitch, c.src + r * c.src_pitch, c.width);
}

// Below this a copy is not worth waking the pool for.
constexpr size_t kParallelCopyBytes = size_t{1} << 20;

}  // namespace

int Copy2D(void* dst, size_t dst_pitch, const void* src, size_t src_pitch, size_t width, size_t rows, CopyKind kind,
           void* stream, bool async, bool driver) {
  if (rows == 0 || width == 0) return 0;
  // A width larger than either pitch would make consecutive rows overlap, so it is refused.
  if (!dst || !src || width > dst_pitch || width > src_pitch) return -1;
#if defined(VORN_HAVE_CUDA)
  if (IsCuda())
    return driver ? gpu::CopyDriver2D(dst, dst_pitch, src, src_pitch, width, rows, kind, stream, async)
                  : gpu::Copy2D(dst, dst_pitch, src, src_pitch, width, rows, kind, stream, async);
#endif
  (void)driver;
  size_t dst_span = 0, src_span = 0;
  if (!Span(dst_pitch, width, rows, &dst_span) || !Span(src_pitch, width, rows, &src_span)) return -1;
  // For the ends that CopyKind marks device-side, the whole span must lie in a registered
  // allocation. host_to_host checks neither end.
  if (DeviceSide(kind, true) && !cpu::IsRegistered(dst, dst_span)) return cpu::ReportStrayCopy(dst, dst_span, true);
  if (DeviceSide(kind, false) && !cpu::IsRegistered(src, src_span))
    return cpu::ReportStrayCopy(src, src_span, false);
  // Captures by value, so the work holds no reference to this call's locals.
  auto work = [=] {
    const RowCopy copy{static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), dst_pitch, src_pitch,
                       width};
    const auto d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
    // Large copies between separate spans are spread over the pool by rows; overlapping
    // ones keep the row order a single memmove per row gives.
    if ((d + dst_span <= s || s + src_span <= d) && width * rows >= kParallelCopyBytes && rows <= UINT32_MAX)
      cpu::ParallelFor(static_cast<uint32_t>(rows), &CopyRows, &copy);
    else
      for (size_t r = 0; r < rows; ++r) std::memmove(copy.dst + r * dst_pitch, copy.src + r * src_pitch, width);
    return 0;
  };
  // When async is not set the copy goes to the null stream, so it is complete on return.
  return cpu::Enqueue(async ? static_cast<cpu::Stream*>(stream) : nullptr, work);
}

void* StreamCreate() {
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::StreamCreate();
#endif
  return cpu::CreateStream();
}

void StreamDestroy(void* stream) {
  if (!stream) return;
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::StreamDestroy(stream);
#endif
  cpu::DestroyStream(static_cast<cpu::Stream*>(stream));
}

int StreamQuery(void* stream) {
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::StreamQuery(stream);
#endif
  return cpu::Query(static_cast<cpu::Stream*>(stream));
}

int StreamSynchronize(void* stream) {
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::StreamSynchronize(stream);
#endif
  return cpu::Synchronize(static_cast<cpu::Stream*>(stream));
}

int DeviceSynchronize() {
#if defined(VORN_HAVE_CUDA)
  if (IsCuda()) return gpu::DeviceSynchronize();
#endif
  return cpu::SynchronizeDevice();
}

int DefaultStreamSynchronize() {
#if defined(VORN_HAVE_CUDA)
  // A null stream selects the CUDA default stream.
  if (IsCuda()) return gpu::StreamSynchronize(nullptr);
#endif
  return 0;  // the CPU executor has run default-stream work before the call that queued it returned
}

}  // namespace vorn::cs
