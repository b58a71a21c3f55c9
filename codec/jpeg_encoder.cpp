#include "jpeg_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/pixel_format.h"

namespace vorn::codec {
namespace {

int Fail(const char* text) {
  std::fprintf(stderr, "jpeg encoder: %s\n", text);
  return -1;
}

// JPEG sizes are 16-bit.
constexpr uint32_t kMaxSide = 65535;

// Bands of the picture go through the library in turn. Their rows are a multiple of
// kBandAlign, so that chroma holds whole 32 x 32 DCT tiles and every stage sees whole
// tiles, as it does for the whole picture. kBandRows weighs the coder's early start
// against the launches every band costs.
constexpr uint32_t kBandAlign = 64;
constexpr uint32_t kBandRows = 8 * kBandAlign;

// Copies `bytes` x `rows` of device memory through the colour-space library.
bool CopyDeviceBytes(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint32_t src_pitch, uint32_t bytes,
                     uint32_t rows) {
  vornImage d{}, s{};
  for (vornImage* v : {&d, &s}) {
    v->pixel_format = pixel_format_gray8;
    v->memory_kind = memory_kind_device;
    v->width = v->width_max = bytes;
    v->height = v->height_max = rows;
  }
  d.data[0] = dst;
  d.line_size[0] = dst_pitch;
  s.data[0] = const_cast<uint8_t*>(src);
  s.line_size[0] = src_pitch;
  return VornImage_CopyImage(&d, &s, nullptr) == 0;
}

// Repeats the last column and row of a w x h picture in a staged image up to the
// MCU edge: what lies beyond the picture in its last MCUs is coded too, and a
// repeated edge keeps it from ringing into the picture.
bool ReplicateEdges(CsImage& image, uint32_t w, uint32_t h) {
  const vornImage& img = *image.get();
  const PixelFormatDesc* desc = pixel_format_desc(img.pixel_format);
  if (!desc) return false;
  const uint32_t mcu_w = (w + 15) & ~15u, mcu_h = (h + 15) & ~15u;
  for (int i = 0; i < desc->plane_count; ++i) {
    const PlaneGeometry picture = pixel_format_plane(img.pixel_format, i, w, h);
    const PlaneGeometry edge = pixel_format_plane(img.pixel_format, i, mcu_w, mcu_h);
    const auto bpp = static_cast<uint32_t>(desc->planes[i].element_bytes);
    const auto pw = static_cast<uint32_t>(picture.elements), ph = static_cast<uint32_t>(picture.rows);
    const auto ew = static_cast<uint32_t>(edge.elements), eh = static_cast<uint32_t>(edge.rows);
    uint8_t* plane = img.data[i];
    const uint32_t pitch = img.line_size[i];
    for (uint32_t col = pw; col < ew; ++col)
      if (!CopyDeviceBytes(plane + col * bpp, pitch, plane + (pw - 1) * bpp, pitch, bpp, ph)) return false;
    for (uint32_t row = ph; row < eh; ++row)
      if (!CopyDeviceBytes(plane + size_t{row} * pitch, pitch, plane + size_t{ph - 1} * pitch, pitch, ew * bpp, 1))
        return false;
  }
  return true;
}

// Rows [row0, row0 + rows) of an image as an image of its own: the same planes
// from their rows that start the band.
vornImage BandOf(const vornImage& img, uint32_t row0, uint32_t rows) {
  vornImage band = img;
  const PixelFormatDesc* desc = pixel_format_desc(img.pixel_format);
  for (int i = 0; desc && i < desc->plane_count; ++i)
    if (band.data[i]) band.data[i] += pixel_format_plane(img.pixel_format, i, img.width, row0).rows * img.line_size[i];
  band.height = band.height_max = rows;
  return band;
}

// Calls f with the six blocks of every MCU of MCU rows [first, end) of the quantised
// picture in its host copy, in coding order.
template <class F>
void ForEachMcu(const vornImage& img, uint32_t width, uint32_t first, uint32_t end, F&& f) {
  const uint32_t cols = (width + 15) / 16;
  for (uint32_t i = first; i < end; ++i) {
    const uint8_t* y0 = img.data[0] + size_t{2 * i} * img.line_size[0];
    const uint8_t* y1 = y0 + img.line_size[0];
    const uint8_t* cb = img.data[1] + size_t{i} * img.line_size[1];
    const uint8_t* cr = img.data[2] + size_t{i} * img.line_size[2];
    for (uint32_t j = 0; j < cols; ++j) {
      const size_t luma = size_t{256} * j, chroma = size_t{128} * j;
      const int16_t* blocks[JpegCompressor::kBlocksInMcu] = {
          reinterpret_cast<const int16_t*>(y0 + luma), reinterpret_cast<const int16_t*>(y0 + luma + 128),
          reinterpret_cast<const int16_t*>(y1 + luma), reinterpret_cast<const int16_t*>(y1 + luma + 128),
          reinterpret_cast<const int16_t*>(cb + chroma), reinterpret_cast<const int16_t*>(cr + chroma)};
      f(blocks);
    }
  }
}

}  // namespace

int CJpeg::Init() {
  FreeAll();
  return 0;
}

void CJpeg::FreeAll() {
  for (CsImage* image : {&rgb_image, &yuv_image, &short_image, &block_image, &host_block_image})
    image->Reset();
  output_buffer.clear();
  output_buffer.shrink_to_fit();
  segments.clear();
  padded_width = padded_height = 0;
}

int CJpeg::Configure(const VideoEncoderParams* p) {
  if (!p) return Fail("no parameters");
  params = *p;
  FreeAll();
  if (p->input_width == 0 || p->input_height == 0 || p->input_width > kMaxSide || p->input_height > kMaxSide)
    return Fail("the input size must be 1 to 65535 pixels a side");
  const uint32_t a = (p->input_width + 127) & ~127u;
  const uint32_t b = (p->input_height + 63) & ~63u;
  const uint64_t capacity = uint64_t{4} * a * b;
  if (capacity > UINT32_MAX) return Fail("the input size is too large for one JPEG file");
  const int ia = static_cast<int>(a), ib = static_cast<int>(b);
  const bool ok = rgb_image.Allocate(memory_kind_device, pixel_format_rgb24, ia, ib) &&
                  yuv_image.Allocate(memory_kind_device, pixel_format_yuv420, ia, ib) &&
                  short_image.Allocate(memory_kind_device, pixel_format_yuv420short, ia, ib) &&
                  block_image.Allocate(memory_kind_device, pixel_format_yuv420short, 8 * ia, ib / 8) &&
                  host_block_image.Allocate(memory_kind_host, pixel_format_yuv420short, 8 * ia, ib / 8);
  if (!ok) {
    FreeAll();
    return Fail("the working images could not be allocated");
  }
  output_buffer.assign(static_cast<size_t>(capacity), 0);
  padded_width = a;
  padded_height = b;
  return 0;
}

int CJpeg::Start() { return 0; }

int CJpeg::Stop() { return 0; }

int CJpeg::Release() {
  delete this;
  return 0;
}

// Brings the picture into the padded image of its format, top-left aligned:
// conversions and the DCT work on whole tiles, which the padding provides.
bool CJpeg::StagePicture(const vornImage& src) {
  if (src.memory_kind != memory_kind_device) {
    // Host pictures are rgb24 with their rows bottom-up.
    if (src.pixel_format != pixel_format_rgb24 || !src.data[0] || 
        src.line_size[0] < pixel_format_plane(pixel_format_rgb24, 0, src.width, src.height).row_bytes)
      return false;
    if (VornImage_CopyImage(rgb_image.get(), &src, nullptr) != 0) return false;
    vornImage rows = *rgb_image.get();
    rows.height = src.height;  // flip only the picture's rows
    return VornImage_Flip(&rows, &rows, nullptr) == 0 && ReplicateEdges(rgb_image, src.width, src.height);
  }
  CsImage* stage = nullptr;
  switch (src.pixel_format) {
    case pixel_format_rgb24:
      stage = &rgb_image;
      break;
    case pixel_format_yuv420:
      stage = &yuv_image;
      break;
    case pixel_format_yuv420short:
      stage = &short_image;
      break;
    default:
      return false;
  }
  return VornImage_CopyImage(stage->get(), &src, nullptr) == 0 && ReplicateEdges(*stage, src.width, src.height);
}

// Luma rows [row0, row0 + rows) of the staged picture to quantised blocks in host memory.
bool CJpeg::TransformBand(const vornImage& src, uint32_t row0, uint32_t rows) {
  vornImage samples = BandOf(*short_image.get(), row0, rows);
  if (src.pixel_format == pixel_format_rgb24 || src.memory_kind != memory_kind_device) {
    // Straight to 16-bit samples: the same values as through yuv420, one pass fewer.
    const vornImage rgb = BandOf(*rgb_image.get(), row0, rows);
    if (VornCS_ConvertImg(&samples, &rgb) != 0) return false;
  } else if (src.pixel_format == pixel_format_yuv420) {
    const vornImage yuv = BandOf(*yuv_image.get(), row0, rows);
    if (VornCS_ConvertImg(&samples, &yuv) != 0) return false;
  }
  // The DCT in place: its tiles read all their samples before they write, and a
  // picture fewer in memory stays in the caches longer.
  vornImage blocks = BandOf(*block_image.get(), row0 / 8, rows / 8);
  vornImage host_blocks = BandOf(*host_block_image.get(), row0 / 8, rows / 8);
  return VornDCT_Dct8x8_d_yuv420short(&samples, &samples) == 0 &&
         VornQuant_QuantizationMCU_yuv420short(&blocks, &samples) == 0 &&
         VornImage_CopyImage(&host_blocks, &blocks, nullptr) == 0;
}

int CJpeg::Encode(const vornImage* src, void* dst, int* dst_len) {
  if (output_buffer.empty()) return Fail("Encode before a successful Configure");
  if (!src || src->width == 0 || src->height == 0) return Fail("no picture");
  if (src->width > padded_width || src->height > padded_height || src->width > params.input_width ||
      src->height > params.input_height)
    return Fail("the picture is larger than the configured size");
  if (dst && !dst_len) return Fail("a destination buffer needs its size in dst_len");

  JpegCompressor& c = compressor;
  c.image_width = src->width;
  c.image_height = src->height;
  c.in_color_space = JpegColorSpace::ycbcr;
  c.input_components = 3;
  c.SetDefaults();
  c.ComputeGeometry();
  c.ResetEntropy();
  c.SetOutput(output_buffer.data(), static_cast<uint32_t>(output_buffer.size()));
  c.StartHuffPass();
  c.WriteFileHeader();
  c.WriteFrameHeader();
  c.WriteScanHeader();

  const int luma = c.component[0].quant_table, chroma = c.component[1].quant_table;
  if (VornQuant_SetQuantizationFactor_8x8_short(c.scaled_quant[luma], nullptr, 0) != 0 ||
      VornQuant_SetQuantizationFactor_8x8_short(c.scaled_quant[chroma], nullptr, 1) != 0 ||
      VornQuant_SetQuantizationFactor_8x8_short(c.scaled_quant[chroma], nullptr, 2) != 0)
    return Fail("the quantisation tables could not be uploaded");
  if (!StagePicture(*src))
    return Fail("the picture is not host rgb24 or device rgb24, yuv420 or yuv420short, or could not be copied");

  // Band by band: each band's MCU rows are coded on a thread of their own, as a segment
  // from the DC predictions the bands before it leave, while the library transforms the
  // next band; the segments join the file in order. Only the bands the picture's MCU
  // rows reach are done.
  const uint32_t mcu_rows = (src->height + 15) / 16;
  const uint32_t end_rows = std::min(padded_height, (mcu_rows * 16 + kBandAlign - 1) / kBandAlign * kBandAlign);
  const uint32_t bands = (end_rows + kBandRows - 1) / kBandRows;
  std::vector<std::thread> coders;
  try {
    if (segments.size() < bands) segments.resize(bands);
    coders.reserve(bands);
  } catch (const std::bad_alloc&) {
    return Fail("no memory for the coded bands");
  }
  std::mutex mutex;
  std::condition_variable turn;
  uint32_t joined = 0;         // segments in the file
  bool out_of_memory = false;  // a segment could not grow: the file is incomplete
  int dc[4] = {};
  bool ok = true;
  for (uint32_t b = 0; b < bands && ok; ++b) {
    const uint32_t row0 = b * kBandRows, rows = std::min(kBandRows, end_rows - row0);
    ok = TransformBand(*src, row0, rows);
    if (!ok) break;
    const uint32_t first = std::min(row0 / 16, mcu_rows), end = std::min((row0 + rows) / 16, mcu_rows);
    JpegSegment* segment = &segments[b];
    segment->Reset(dc);
    try {
      coders.emplace_back([&, b, first, end, segment] {
        bool coded = true;
        try {
          ForEachMcu(*host_block_image.get(), src->width, first, end,
                     [&](const int16_t* const* blocks) { c.EncodeMcu(*segment, blocks); });
        } catch (const std::bad_alloc&) {
          coded = false;
        }
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return joined == b; });
        out_of_memory |= !coded;
        if (!out_of_memory) c.AppendSegment(*segment);
        ++joined;
        turn.notify_all();
      });
    } catch (const std::system_error&) {
      ok = false;
      break;
    }
    ForEachMcu(*host_block_image.get(), src->width, first, end,
               [&](const int16_t* const* blocks) { c.AdvanceDc(dc, blocks); });
  }
  for (std::thread& coder : coders) coder.join();
  if (!ok) return Fail("the conversion, the DCT or the quantisation failed, or a coding thread could not start");
  if (out_of_memory) return Fail("no memory for the coded bands");

  c.FinishPass();
  c.WriteFileTrailer();
  if (c.overflow) return Fail("the JPEG file does not fit the output buffer");

  const size_t length = c.BytesWritten();
  if (dst) {
    if (*dst_len < 0 || static_cast<size_t>(*dst_len) < length) {
      *dst_len = static_cast<int>(length);
      return Fail("the destination buffer is too small; dst_len holds the size needed");
    }
    std::memcpy(dst, output_buffer.data(), length);
  }
  if (dst_len) *dst_len = static_cast<int>(length);
  if (params.on_encoded) params.on_encoded(params.user_data, output_buffer.data(), static_cast<int>(length), 1);
  return 0;
}

}  // namespace vorn::codec
