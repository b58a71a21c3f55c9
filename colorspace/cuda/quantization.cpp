// Quantisation of DCT coefficients into the MCU layout, with the four
// library-wide tables in device memory.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/pixel_format.h"
#include "jpeg_kernels.h"
#include "op_support.h"
#include "plane_launch.h"
#include "refusal.h"
#include "vorn_colorspace.h"

using namespace vorn::cs;

namespace {

constexpr int kTableCount = 4;
constexpr int kTableEntries = 64;

// The tables' buffers live as long as the library (queued quantisations may still read
// them) and go as it unloads. They are allocated with the holder, after the stream list
// and the allocation registry DeviceFree goes through, which so outlive them.
struct QuantTables {
  QuantTables() {
    DeviceSynchronize();
    for (QuantPair*& t : table) {
      size_t pitch = 0;
      t = static_cast<QuantPair*>(DeviceMallocPitch(sizeof(QuantPair) * kTableEntries, 1, &pitch));
    }
  }
  ~QuantTables() {
    for (QuantPair* t : table) DeviceFree(t);
  }
  QuantTables(const QuantTables&) = delete;
  QuantTables& operator=(const QuantTables&) = delete;

  std::mutex mutex;
  QuantPair* table[kTableCount] = {};
  bool uploaded[kTableCount] = {};
};

QuantTables& tables() {
  static QuantTables t;
  return t;
}

const QuantPair* UploadedTable(int index) {
  QuantTables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.uploaded[index] ? t.table[index] : nullptr;
}

// The quantiser object: what it was created with, read by no operation.
struct Quantizer {
  int param0, param3, param4, param5;
  std::vector<short> table;
};

// Planes 0, 1, 2 with tables 0, 1, 2 over whole 32 x 8 strips; every table and
// plane is checked before the first launch.
int Quantize(const char* call, vornImage* dst, const vornImage* src, VornEvent* set) {
  using K = QuantizeShortKernel;
  if (!dst || !src) return Refuse(call, "no image");
  if (!IsDeviceImage(*dst) || !IsDeviceImage(*src)) return Refuse(call, "an image is not in device memory");
  // Anything but yuv422short is quantised as yuv420short, as the calls without a format check always did.
  const uint32_t layout =
      src->pixel_format == pixel_format_yuv422short ? pixel_format_yuv422short : pixel_format_yuv420short;
  const PlaneGeometry chroma = pixel_format_plane(layout, 1, src->width, src->height);
  const auto cw = static_cast<uint32_t>(chroma.elements), ch = static_cast<uint32_t>(chroma.rows);
  const Dim3 grids[3] = {{src->width >> 5, src->height >> 3, 1}, {cw >> 5, ch >> 3, 1}, {cw >> 5, ch >> 3, 1}};
  const QuantPair* table[3];
  for (int i = 0; i < 3; ++i) {
    table[i] = UploadedTable(i);
    if (!table[i]) return Refuse(call, "a quantisation table was never set");
    if (!Holds(*src, i, uint64_t{grids[i].x} * 64, uint64_t{grids[i].y} * 8) ||
        !Holds(*dst, i, uint64_t{grids[i].x} * 512, grids[i].y))
      return Refuse(call, "a plane lacks the rows or pitch of its blocks");
  }
  K::Plane planes[3];
  uint32_t blocks[3];
  for (int i = 0; i < 3; ++i) {
    planes[i] = K::Plane{table[i], dst->data[i], dst->line_size[i], src->data[i], src->line_size[i], grids[i].x};
    blocks[i] = grids[i].x * grids[i].y;
  }
  return LaunchPlanes<K>(planes, blocks, Dim3{K::kBlockX, K::kBlockY, 1}, K::kSharedBytes, set);
}

int QuantizeOfFormat(const char* call, vornImage* dst, const vornImage* src, VornEvent* set) {
  if (!src) return Refuse(call, "no image");
  if (src->pixel_format != pixel_format_yuv420short && src->pixel_format != pixel_format_yuv422short)
    return Refuse(call, "the source is not yuv420short or yuv422short");
  return Quantize(call, dst, src, set);
}

}  // namespace

extern "C" {

void* VornQuant_Create(int param0, const short* table, int count, int param3, int param4, int param5) {
  if (count < 0 || (count > 0 && !table)) return nullptr;
  auto* q = new (std::nothrow) Quantizer{param0, param3, param4, param5, {}};
  if (!q) return nullptr;
  try {
    q->table.assign(table, table + count);
  } catch (const std::bad_alloc&) {
    delete q;
    return nullptr;
  }
  return q;
}

int VornQuant_Destroy(void* quant) {
  delete static_cast<Quantizer*>(quant);
  return 0;
}

int VornQuant_Quantization(void*, vornImage* dst, const vornImage* src) {
  return FinishOp(nullptr, QuantizeOfFormat(__func__, dst, src, nullptr));
}

int VornQuant_QuantizationAsync(void*, vornImage* dst, const vornImage* src, VornEvent* set) {
  return QuantizeOfFormat(__func__, dst, src, set);
}

int VornQuant_QuantizationMCU_yuv420short(vornImage* dst, const vornImage* src) {
  return FinishOp(nullptr, Quantize(__func__, dst, src, nullptr));
}

int VornQuant_QuantizationMCUAsync_yuv420short(vornImage* dst, const vornImage* src, VornEvent* set) {
  return Quantize(__func__, dst, src, set);
}

int VornQuant_SetQuantizationFactor_8x8_short(const short* table, VornEvent* set, int index) {
  if (!table) return Refuse(__func__, "no table");
  if (index < 0 || index >= kTableCount) return Refuse(__func__, "the index is not 0 to 3");
  QuantPair pairs[kTableEntries];
  for (int k = 0; k < kTableEntries; ++k) {
    const short q = table[k];
    if (q < 1) return Refuse(__func__, "an entry below 1 (the table is left as it was)");
    // The reciprocal of 1 (65536) does not fit; stored as 0, the kernel reads it as 65536.
    const double reciprocal = 1.0 / static_cast<double>(static_cast<float>(q)) * 65536.0 + 0.5;
    pairs[k] = QuantPair{static_cast<uint16_t>(q >> 1), static_cast<uint16_t>(static_cast<int64_t>(reciprocal) & 0xffff)};
  }
  if (set) SetStream(set, static_cast<unsigned>(index));
  QuantTables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.table[index]) return Refuse(__func__, "no device memory for the table");
  if (Copy2D(t.table[index], sizeof pairs, pairs, sizeof pairs, sizeof pairs, 1, CopyKind::host_to_device, nullptr,
             false, false) < 0)
    return -1;
  t.uploaded[index] = true;
  return 0;
}

}  // extern "C"
