// Encoding speed of the video-encoder library on the CPU executor; JPEG from host
// rgb24 in turns with TurboJPEG on one thread (x_turbojpeg: our median over its).
#include <FreeImage.h>
#include <fcntl.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "common/pixel_format.h"
#include "cs_image.h"
#include "jpeg_compressor.h"
#include "vorn_video_encoder.h"

#if defined(VORN_BENCH_TURBOJPEG)
#include <turbojpeg.h>

#include "interleaved.h"
#endif

namespace {

using vorn::codec::CsImage;

// A picture with detail: gradients plus noise, B, G, R bytes.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t bpp) {
  // One packed buffer of w*h*bpp bytes with no row padding; at 1920x1080 and 3 bytes a pixel that
  // is 6,220,800 bytes.
  std::vector<uint8_t> p(size_t{w} * h * bpp);
  // The fixed seed and the y, x, c loop order draw the same noise for the same byte on every run,
  // so each encoder sees the same picture.
  std::mt19937 rng(1);
  // Each byte is a gradient over x and y, steeper for later channels, plus noise of 0 to 23, and
  // the cast wraps it at 256; e.g. x=100, y=10, c=0 gives (100+20)/8 = 15 plus the noise.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < bpp; ++c)
        p[(size_t{y} * w + x) * bpp + c] = static_cast<uint8_t>((x * (c + 1) + y * 2) / 8 + rng() % 24);
  return p;
}

// Wraps caller-owned bytes in a host image record by pointer, so the vector must outlive the
// record. Only plane 0 and its pitch are set, and the maximum size is the current size.
vornImage HostRecord(std::vector<uint8_t>& bytes, uint32_t format, uint32_t w, uint32_t h, uint32_t pitch) {
  vornImage img{};
  img.data[0] = bytes.data();
  img.line_size[0] = pitch;
  img.width = img.width_max = w;
  img.height = img.height_max = h;
  img.pixel_format = format;
  return img;
}

// Output callback that ignores what it is given, so only the encoding is timed.
void Discard(void*, const unsigned char*, int, int) {}

// A JPEG encoder configured for w x h, or null.
IVornVideoEncoder* JpegEncoderFor(uint32_t w, uint32_t h) {
  // The caller owns a returned encoder and must Release it; if Init or Configure fails, it is
  // released here and null is returned.
  IVornVideoEncoder* enc = CreateVideoEncoder(encoder_kind_jpeg);
  VideoEncoderParams p{};
  p.input_width = w;
  p.input_height = h;
  p.on_encoded = &Discard;
  if (enc->Init() == 0 && enc->Configure(&p) == 0) return enc;
  enc->Release();
  return nullptr;
}

void BM_JpegFullHdHostRgb24(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080;
  std::vector<uint8_t> bytes = Picture(w, h, 3);
  const vornImage src = HostRecord(bytes, pixel_format_rgb24, w, h, 3 * w);
  IVornVideoEncoder* enc = JpegEncoderFor(w, h);
  if (!enc) {
    state.SkipWithError("Configure failed");
    return;
  }
  // Encode stores its output size here; after the loop this is the last encode's length, reported
  // as the bytes counter.
  int len = 0;
  for (auto _ : state) {
    if (enc->Encode(&src, nullptr, &len) != 0) state.SkipWithError("Encode failed");
  }
  state.counters["bytes"] = len;
  enc->Release();
}
BENCHMARK(BM_JpegFullHdHostRgb24)->Unit(benchmark::kMillisecond);

#if defined(VORN_BENCH_TURBOJPEG)
// Quality 75, 4:2:0, from rows stored bottom-up with bytes B, G, R, on both sides.
void BM_JpegBesideTurboJpeg(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> bytes = Picture(w, h, 3);
  const vornImage src = HostRecord(bytes, pixel_format_rgb24, w, h, 3 * w);
  IVornVideoEncoder* enc = JpegEncoderFor(w, h);
  tjhandle tj = tjInitCompress();
  if (!enc || !tj) {
    state.SkipWithError("set-up failed");
    if (enc) enc->Release();
    if (tj) tjDestroy(tj);
    return;
  }
  // tjBufSize gives the largest JPEG these dimensions can produce at 4:2:0, so with
  // TJFLAG_NOREALLOC TurboJPEG writes into this buffer instead of allocating one.
  std::vector<uint8_t> out(tjBufSize(static_cast<int>(w), static_cast<int>(h), TJSAMP_420));
  int ours_len = 0;
  unsigned long tj_len = 0;
  // Cleared by any failed encode from either contender in any round; &= keeps later successes from
  // hiding a failure.
  bool ok = true;
  vorn::bench::RunInterleaved(
      state, {{"ours", [&] { ok &= enc->Encode(&src, nullptr, &ours_len) == 0; }},
              {"turbojpeg", [&] {
                 unsigned char* dst = out.data();
                 // Reset every run because tjCompress2 reads it as the buffer's capacity and then
                 // overwrites it with the size it produced.
                 tj_len = out.size();
                 // A pitch of 0 tells TurboJPEG the rows are packed at w*3 bytes.
                 ok &= tjCompress2(tj, bytes.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_BGR, &dst,
                                   &tj_len, TJSAMP_420, 75, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) == 0;
               }}});
  if (!ok) state.SkipWithError("an encode failed");
  state.counters["ours_bytes"] = ours_len;
  state.counters["turbojpeg_bytes"] = static_cast<double>(tj_len);
  tjDestroy(tj);
  enc->Release();
}
BENCHMARK(BM_JpegBesideTurboJpeg)->Args({1920, 1080})->Args({3840, 2160})->Iterations(30)->Unit(benchmark::kMillisecond);
#endif

// The same picture through FreeImage's own JPEG writer at quality 75.
void BM_FreeImageJpegFullHd(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080;
  std::vector<uint8_t> bytes = Picture(w, h, 3);
  // The bitmap is built once, outside the loop, at 24 bits and pitch 3*w with zero masks and not
  // top-down, and is unloaded after timing.
  FIBITMAP* bmp = FreeImage_ConvertFromRawBits(bytes.data(), w, h, 3 * w, 24, 0, 0, 0, false);
  size_t size = 0;
  for (auto _ : state) {
    // A fresh memory stream each round, so the size read back is that of one file.
    FIMEMORY* mem = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, bmp, mem, 75);
    size = FreeImage_TellMemory(mem);
    FreeImage_CloseMemory(mem);
  }
  state.counters["bytes"] = static_cast<double>(size);
  FreeImage_Unload(bmp);
}
BENCHMARK(BM_FreeImageJpegFullHd)->Unit(benchmark::kMillisecond);

// Huffman coding alone: the MCUs of a full-HD picture with typical sparse blocks.
void BM_HuffmanFullHd(benchmark::State& state) {
  // 1088 is 1080 rounded up to a multiple of 16, giving 120 x 68 = 8160 MCUs.
  const int mcus = (1920 / 16) * (1088 / 16);
  // Coefficients for only 256 MCUs of six 64-entry blocks (98,304 values), reused in turn through
  // m % 256.
  std::vector<int16_t> blocks(size_t{6} * 64 * 256);
  // In each block the first 10 coefficients are random in -20..20 (rng() % 41 minus 20) and the
  // other 54 are zero.
  std::mt19937 rng(3);
  for (size_t i = 0; i < blocks.size(); ++i)
    blocks[i] = (i % 64) < 10 ? static_cast<int16_t>(static_cast<int>(rng() % 41) - 20) : 0;
  // Four bytes a pixel of the padded picture: 8,355,840 bytes of output room.
  std::vector<uint8_t> out(size_t{4} * 1920 * 1088);
  vorn::codec::JpegCompressor c;
  c.image_width = 1920;
  c.image_height = 1088;
  for (auto _ : state) {
    // The set-up calls are repeated every round, in this order, and are timed along with the MCUs.
    c.SetDefaults();
    c.ComputeGeometry();
    c.ResetEntropy();
    c.SetOutput(out.data(), static_cast<uint32_t>(out.size()));
    c.StartHuffPass();
    for (int m = 0; m < mcus; ++m) {
      const int16_t* six[6];
      for (int b = 0; b < 6; ++b) six[b] = &blocks[((m % 256) * 6 + b) * 64];
      c.EncodeMcu(six);
    }
    c.FinishPass();
    benchmark::DoNotOptimize(c.BytesWritten());
  }
}
BENCHMARK(BM_HuffmanFullHd)->Unit(benchmark::kMillisecond);

// 704x480 nv12 device frames through the whole H.264 road (settings file, libx264).
void BM_H264Frame704x480(benchmark::State& state) {
  const uint32_t w = 704, h = 480;
  // h + h/2 rows of w bytes is the nv12 size, a w x h luma plane then h/2 rows of interleaved
  // chroma: 704 x 720 = 506,880 bytes.
  std::vector<uint8_t> bytes = Picture(w, h + h / 2, 1);
  const vornImage host = HostRecord(bytes, pixel_format_nv12, w, h, w);
  CsImage device;
  // The picture is put in device memory once, before timing, so the loop times only encoding.
  if (!device.Allocate(memory_kind_device, pixel_format_nv12, w, h) ||
      VornImage_CopyImage(device.get(), &host, nullptr) != 0)
    state.SkipWithError("no device picture");
  IVornVideoEncoder* enc = CreateVideoEncoder(encoder_kind_h264);
  VideoEncoderParams p{};
  p.input_format = pixel_format_nv12;
  p.input_width = p.output_width = w;
  p.input_height = p.output_height = h;
  p.idr_period = 30;
  p.b_frames = 2;
  p.preset = -1;
  p.on_encoded = &Discard;
  // Its progress lines are not part of the measurement.
  std::fflush(stdout);
  // Saves the real stdout descriptor, then points descriptor 1 at /dev/null; the fflush just
  // before sends anything already buffered to the real stdout.
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  if (enc->Init() != 0 || enc->Configure(&p) != 0 || enc->Start() != 0) state.SkipWithError("set-up failed");
  for (auto _ : state) enc->Encode(device.get(), nullptr, nullptr);
  enc->Stop();
  enc->Release();
  // Flushes lines still buffered into /dev/null before descriptor 1 is restored, so they do not
  // show up afterwards.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
}
BENCHMARK(BM_H264Frame704x480)->Unit(benchmark::kMillisecond);

}  // namespace
