// Stream sets: up to eight streams, plane i of an operation on stream i.
#include "stream_set.h"

#include <cstdio>
#include <new>

#include "backend.h"
#include "common/pixel_format.h"
#include "refusal.h"
#include "vorn_colorspace.h"

using namespace vorn::cs;

namespace {

// Create refuses more streams than this. Query and Synchronize accept any index below it, even one
// past the set's count, and there Entry yields null, the default stream.
constexpr unsigned kMaxStreams = 8;

// Writes to standard output, not to the debugger output that Refuse uses. It runs once for each
// SetStream with a set, and Synchronize calls it again.
void PrintStreamLine(VornEvent* set, void* stream) {
  std::printf("cudaStream_t.this:%p.%p\n", static_cast<void*>(set), stream);
}

// The set must be non-null. An index at or past count gives null, which callers pass on as the
// default stream.
void* Entry(VornEvent* set, unsigned index) { return index < set->count ? set->stream[index] : nullptr; }

// The formats a set is made for, one stream a plane; other formats get none.
constexpr uint32_t kStreamedFormats[] = {
    pixel_format_yuv444,      pixel_format_yuv422,      pixel_format_yuv420, pixel_format_yuv420int,
    pixel_format_yuv422int,   pixel_format_yuv420short, pixel_format_yuv422short,
    pixel_format_yuyv,        pixel_format_uyvy,        pixel_format_rgb24,  pixel_format_rgba32,
    pixel_format_bgr24,       pixel_format_bgra32};

// Formats outside the list give 0, and VornEvent_Create(0) then returns a set holding no streams
// rather than null.
unsigned StreamsFor(uint32_t format) {
  for (uint32_t f : kStreamedFormats)
    if (f == format) return pixel_format_table[f].plane_count;
  return 0;
}

}  // namespace

namespace vorn::cs {

void* SetStream(VornEvent* set, unsigned index, bool print) {
  if (!set) return nullptr;
  void* stream = Entry(set, index);
  if (print) PrintStreamLine(set, stream);
  return stream;
}

}  // namespace vorn::cs

extern "C" {

// count is raised only after each stream is made, so Destroy after a failure frees just those.
// Asking for 3 and failing on the second leaves count 1, so only stream 0 is freed.
VornEvent* VornEvent_Create(unsigned count) {
  if (count > kMaxStreams) return nullptr;
  auto* set = new (std::nothrow) VornEvent{};
  if (!set) return nullptr;
  for (unsigned i = 0; i < count; ++i) {
    set->stream[i] = StreamCreate();
    if (!set->stream[i]) {
      VornEvent_Destroy(set);
      return nullptr;
    }
    set->count = i + 1;
  }
  return set;
}

VornEvent* VornEvent_CreateWithImage(const vornImage* img) {
  if (!img) return nullptr;
  return VornEvent_Create(StreamsFor(img->pixel_format));
}

void* VornEvent_CudaStream(VornEvent* set, unsigned index) { return set ? Entry(set, index) : nullptr; }

// Index -1 queries each stream of the set. Any negative result returns -1 at once and any 0 makes
// the answer 0; otherwise the answer is 1, which an empty set also returns.
int VornEvent_Query(VornEvent* set, int index) {
  if (!set) return Refuse(__func__, "no stream set");
  if (index < -1 || index >= static_cast<int>(kMaxStreams)) return Refuse(__func__, "no such stream");
  if (index >= 0) {
    void* stream = SetStream(set, static_cast<unsigned>(index));
    return StreamQuery(stream);
  }
  int result = 1;
  for (unsigned i = 0; i < set->count; ++i) {
    const int r = StreamQuery(SetStream(set, i));
    if (r < 0) return -1;
    if (r == 0) result = 0;
  }
  return result;
}

// One stream gives 0 or -1. With -1, every stream is synchronised even after a failure, and the
// answer is 1 when all succeed, so the two forms report success differently.
int VornEvent_Synchronize(VornEvent* set, int index) {
  if (!set) return Refuse(__func__, "no stream set");
  if (index < -1 || index >= static_cast<int>(kMaxStreams)) return Refuse(__func__, "no such stream");
  if (index >= 0) {
    void* stream = SetStream(set, static_cast<unsigned>(index));
    std::printf("VornEvent_Synchronize:%p\n", stream);
    PrintStreamLine(set, stream);
    return StreamSynchronize(stream) < 0 ? -1 : 0;
  }
  int result = 1;
  for (unsigned i = 0; i < set->count; ++i) {
    void* stream = SetStream(set, i);
    if (StreamSynchronize(stream) < 0) result = -1;
    PrintStreamLine(set, stream);
    std::printf("VornEvent_Synchronize:%p\n", stream);
  }
  return result;
}

int VornEvent_Destroy(VornEvent* set) {
  if (!set) return 0;
  for (unsigned i = 0; i < set->count && i < kMaxStreams; ++i) StreamDestroy(set->stream[i]);
  delete set;
  return 0;
}

}  // extern "C"
