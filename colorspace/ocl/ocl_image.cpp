// Image allocation, release and copies between host memory and OpenCL buffers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cl_handle.h"
#include "ocl_context.h"
#include "ocl_events.h"
#include "ocl_formats.h"

namespace ocl {
namespace {

enum class Side { device, host };

// Where a memory kind lives; page-locked memory is plain host memory here.
std::optional<Side> side_of(uint32_t memory_kind) {
  // Any other kind gives nothing, and each caller refuses it.
  switch (memory_kind) {
    case memory_kind_device: return Side::device;
    case memory_kind_host:
    case memory_kind_pinned: return Side::host;
    default: return std::nullopt;
  }
}

// A device plane's data pointer holds the cl_mem handle itself, which is cast back here.
cl_mem as_mem(uint8_t* p) { return reinterpret_cast<cl_mem>(p); }

// Frees each plane that is set and nulls the pointer, so a later call finds nothing left to free.
void release_planes(vornImage& img, Side side) {
  for (uint8_t*& p : img.data) {
    if (!p) continue;
    if (side == Side::device)
      clReleaseMemObject(as_mem(p));
    else
      std::free(p);
    p = nullptr;
  }
}

uint8_t* allocate_plane(Side side, size_t bytes) {
  if (side == Side::host) return static_cast<uint8_t*>(std::malloc(bytes));
  cl_int err = CL_SUCCESS;
  // Requires a current context, which OclImage_Malloc checks first. ClMem holds the buffer until
  // release() hands out the raw handle.
  ClMem mem(clCreateBuffer(current_context()->context, CL_MEM_READ_WRITE, bytes, nullptr, &err));
  if (err != CL_SUCCESS) return nullptr;
  return reinterpret_cast<uint8_t*>(mem.release());
}

// The part of one plane a copy moves: whole rows of the smaller row length.
struct PlaneMove {
  size_t row_bytes;
  size_t rows;
  size_t src_pitch;
  size_t dst_pitch;
  // With equal pitches, row_bytes equals the pitch, so one contiguous copy of rows * pitch bytes
  // moves the whole part.
  bool flat() const { return src_pitch == dst_pitch; }
  size_t flat_bytes() const { return rows * src_pitch; }
};

// Moves only the overlap of the two planes. Example: a source with pitch 128 and 60 rows and a
// destination with pitch 64 and 80 rows give 64 bytes times 60 rows, and the move is not flat.
std::optional<PlaneMove> plane_move(const vornImage& dst, const vornImage& src, int plane) {
  const OclFormatDesc* sd = ocl_format_desc(src.pixel_format);
  const OclFormatDesc* dd = ocl_format_desc(dst.pixel_format);
  if (!sd || !dd || plane >= sd->plane_count || plane >= dd->plane_count) return std::nullopt;
  const uint64_t src_rows = ocl_plane_size(*sd, plane, src.width_max, src.height).rows;
  const uint64_t dst_rows = ocl_plane_size(*dd, plane, dst.width_max, dst.height).rows;
  PlaneMove m{};
  m.src_pitch = src.line_size[plane];
  m.dst_pitch = dst.line_size[plane];
  m.row_bytes = std::min(m.src_pitch, m.dst_pitch);
  m.rows = std::min(src_rows, dst_rows);
  return m;
}

// Enqueues one plane's command behind the pair's chain; host copies wait for
// the chain before touching memory a pending command may still write.
cl_int move_plane(Side dst_side, uint8_t* dst, Side src_side, const uint8_t* src, const PlaneMove& m,
                  OclEventPair& pair, cl_bool blocking) {
  // Waits for the chain so that earlier enqueued commands on these planes finish before the CPU
  // copies.
  if (dst_side == Side::host && src_side == Side::host) {
    if (pair.wait) {
      const cl_int err = clWaitForEvents(1, &pair.wait);
      if (err != CL_SUCCESS) return err;
    }
    if (m.flat()) {
      std::memcpy(dst, src, m.flat_bytes());
    } else {
      for (size_t r = 0; r < m.rows; ++r) std::memcpy(dst + r * m.dst_pitch, src + r * m.src_pitch, m.row_bytes);
    }
    return CL_SUCCESS;
  }

  cl_command_queue queue = current_context()->queue;
  const size_t origin[3] = {0, 0, 0};
  // A rect region is bytes across, then rows, then a single slice.
  const size_t region[3] = {m.row_bytes, m.rows, 1};
  const cl_uint n = wait_count(pair);
  const cl_event* waits = wait_list(pair);
  ClEvent done;
  cl_int err = CL_SUCCESS;
  if (dst_side == Side::device && src_side == Side::device) {
    cl_mem s = as_mem(const_cast<uint8_t*>(src));
    err = m.flat() ? clEnqueueCopyBuffer(queue, s, as_mem(dst), 0, 0, m.flat_bytes(), n, waits, done.out())
                   : clEnqueueCopyBufferRect(queue, s, as_mem(dst), origin, origin, region, m.src_pitch, 0,
                                             m.dst_pitch, 0, n, waits, done.out());
  } else if (dst_side == Side::device) {
    // clEnqueueWriteBufferRect takes the buffer pitch (dst) before the host pitch (src), and the
    // read below takes them the other way round.
    err = m.flat() ? clEnqueueWriteBuffer(queue, as_mem(dst), blocking, 0, m.flat_bytes(), src, n, waits, done.out())
                   : clEnqueueWriteBufferRect(queue, as_mem(dst), blocking, origin, origin, region, m.dst_pitch, 0,
                                              m.src_pitch, 0, src, n, waits, done.out());
  } else {
    cl_mem s = as_mem(const_cast<uint8_t*>(src));
    err = m.flat() ? clEnqueueReadBuffer(queue, s, blocking, 0, m.flat_bytes(), dst, n, waits, done.out())
                   : clEnqueueReadBufferRect(queue, s, blocking, origin, origin, region, m.src_pitch, 0, m.dst_pitch,
                                             0, dst, n, waits, done.out());
  }
  // A failed enqueue leaves the pair unchanged, so the next command waits on the same event as
  // before.
  if (err != CL_SUCCESS) return err;
  // The event of this command becomes the one the next plane or call waits for.
  chain(pair, std::move(done));
  return CL_SUCCESS;
}

}  // namespace
}  // namespace ocl

using namespace ocl;

// The record is cleared first, so a failure leaves no stale plane pointers.
extern "C" int OclImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height) {
  if (!img) return -1;
  *img = vornImage{};
  if (width <= 0 || height <= 0) {
    std::printf("OclImage_Malloc: bad size %d x %d\n", width, height);
    return -1;
  }
  const std::optional<Side> side = side_of(static_cast<uint32_t>(memory_kind));
  img->width = img->width_max = static_cast<uint32_t>(width);
  img->height = img->height_max = static_cast<uint32_t>(height);
  img->pixel_format = static_cast<uint32_t>(pixel_format);
  img->memory_kind = static_cast<uint32_t>(memory_kind);
  const OclFormatDesc* desc = ocl_format_desc(img->pixel_format);
  if (!side || !desc) {
    std::printf("OclImage_Malloc: unsupported memory kind %d or pixel format %d\n", memory_kind, pixel_format);
    return -1;
  }
  if (*side == Side::device) {
    // Example: a width of 100 becomes a width_max of 128, and device rows are sized from the
    // padded width.
    img->width_max = ocl_width_max(img->width, true);
    if (!current_context()) {
      std::printf("OclImage_Malloc: device memory needs a current OpenCL context\n");
      return -1;
    }
  }
  for (int i = 0; i < desc->plane_count; ++i) {
    const OclPlaneSize ps = ocl_plane_size(*desc, i, img->width_max, img->height);
    uint64_t bytes = 0;
    uint8_t* plane = nullptr;
    // row_bytes must fit in the 32-bit line_size, and the product rows * row_bytes must neither
    // overflow 64 bits nor exceed size_t.
    if (ps.row_bytes <= UINT32_MAX && !__builtin_mul_overflow(ps.row_bytes, ps.rows, &bytes) && bytes <= SIZE_MAX)
      plane = allocate_plane(*side, static_cast<size_t>(bytes));
    if (!plane) {
      std::printf("OclImage_Malloc: cannot allocate plane %d (%llu x %llu bytes)\n", i,
                  static_cast<unsigned long long>(ps.row_bytes), static_cast<unsigned long long>(ps.rows));
      // Planes that were already allocated are released and their line sizes zeroed, so no half
      // image is left behind.
      release_planes(*img, *side);
      std::memset(img->line_size, 0, sizeof(img->line_size));
      return -1;
    }
    img->data[i] = plane;
    img->line_size[i] = static_cast<uint32_t>(ps.row_bytes);
  }
  return 0;
}

extern "C" int OclImage_Free(vornImage* img) {
  if (!img) return -1;
  // A record with no planes, such as one already freed, is only cleared.
  const bool has_planes = std::any_of(std::begin(img->data), std::end(img->data), [](uint8_t* p) { return p; });
  if (has_planes) {
    const std::optional<Side> side = side_of(img->memory_kind);
    if (!side) {
      // Planes of other kinds belong to someone else.
      std::printf("OclImage_Free: memory kind %u is not this library's\n", img->memory_kind);
      return -1;
    }
    // An asynchronous copy may still read or write host planes: let it finish first.
    if (*side == Side::host && current_context()) clFinish(current_context()->queue);
    release_planes(*img, *side);
  }
  // A cleared record cannot be freed twice.
  *img = vornImage{};
  return 0;
}

extern "C" int OclImage_CopyImage(vornImage* dst, const vornImage* src, OclEventPair* pair) {
  if (!dst || !src) return -1;
  const std::optional<Side> dst_side = side_of(dst->memory_kind);
  const std::optional<Side> src_side = side_of(src->memory_kind);
  if (!dst_side || !src_side) {
    std::printf("OclImage_CopyImage: unsupported memory kinds %u <- %u\n", dst->memory_kind, src->memory_kind);
    return -1;
  }
  if (!ocl_format_desc(dst->pixel_format) || !ocl_format_desc(src->pixel_format)) {
    std::printf("OclImage_CopyImage: unsupported pixel formats %u <- %u\n", dst->pixel_format, src->pixel_format);
    return -1;
  }
  // Only a pair this back end registered and has not destroyed is accepted.
  if (pair && !is_live_pair(pair)) {
    std::printf("OclImage_CopyImage: unknown event pair %p\n", static_cast<void*>(pair));
    return -1;
  }
  if ((*dst_side == Side::device || *src_side == Side::device) && !current_context()) {
    std::printf("OclImage_CopyImage: device memory needs a current OpenCL context\n");
    return -1;
  }
  // Without a pair of the caller's the copy chains on its own and is done on return.
  PairObject own;
  OclEventPair& chain_pair = pair ? *pair : own.record;
  // With the caller's pair, transfers do not block and the caller waits on pair.last. Without one,
  // each read and write blocks.
  const cl_bool blocking = pair ? CL_FALSE : CL_TRUE;
  // Moves up to three planes. A plane that is missing on either side, or shared by both images, is
  // skipped.
  for (int i = 0; i < 3; ++i) {
    if (!dst->data[i] || !src->data[i] || dst->data[i] == src->data[i]) continue;
    const std::optional<PlaneMove> m = plane_move(*dst, *src, i);
    // A plane beyond either format's plane count, or one with no overlap, is skipped.
    if (!m || m->row_bytes == 0 || m->rows == 0) continue;
    const cl_int err = move_plane(*dst_side, dst->data[i], *src_side, src->data[i], *m, chain_pair, blocking);
    // Planes before the failing one are already enqueued and chained in the pair.
    if (err != CL_SUCCESS) {
      std::printf("OclImage_CopyImage: plane %d failed (%d)\n", i, err);
      return -1;
    }
  }
  // Device-to-device copies ignore the blocking flag, so waiting on the last event finishes them
  // too. On every return, own's destructor releases both of its event references.
  if (!pair && own.record.last && clWaitForEvents(1, &own.record.last) != CL_SUCCESS) return -1;
  return 0;
}
