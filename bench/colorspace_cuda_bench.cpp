// Flip and resize of a 3840x2160 bgra32 image: the CPU executor against a plain
// single-threaded loop, and the resize against libswscale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "backend.h"
#include "common/pixel_format.h"
#include "vorn_colorspace.h"

#if defined(VORN_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

// The destination is exactly half the source each way, so a resize takes 8,294,400 source pixels
// to 2,073,600.
constexpr int kW = 3840, kH = 2160, kDw = 1920, kDh = 1080;

struct Setup {
  // Constructed during static initialisation, before any benchmark runs, so every executor call in
  // this file goes to the CPU backend.
  Setup() { vorn::cs::PinBackend(vorn::cs::BackendKind::cpu); }
};
const Setup kSetup;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // A 3840-pixel row is 15,360 bytes, a multiple of 256, so with i*7 alone every row would hold
  // the same bytes; the (i >> 12) term shifts the pattern every 4096 bytes.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  return v;
}

class DeviceImage {
 public:
  // Fills a host image of the same format and size with the pattern and copies it to the device
  // image; the host image is freed before the constructor returns.
  DeviceImage(int w, int h) {
    VornImage_Malloc(&img_, memory_kind_device, pixel_format_bgra32, w, h);
    vornImage host{};
    VornImage_Malloc(&host, memory_kind_host, pixel_format_bgra32, w, h);
    const auto bytes = Pattern(size_t(w) * h * 4);
    // Writes w*h*4 bytes as one block, so it takes the host image's rows to be packed at w*4.
    std::memcpy(host.data[0], bytes.data(), bytes.size());
    VornImage_CopyImage(&img_, &host, nullptr);
    VornImage_Free(&host);
  }
  ~DeviceImage() { VornImage_Free(&img_); }
  vornImage* get() { return &img_; }

 private:
  vornImage img_{};
};

void BM_FlipExecutor(benchmark::State& state) {
  DeviceImage img(kW, kH);
  // Source and destination are the same image, so each round flips in place and the picture
  // alternates between upright and flipped.
  for (auto _ : state) VornImage_Flip(img.get(), img.get(), nullptr);
  // Counts every byte of the picture: 3840 x 2160 x 4 = 33,177,600 per round.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
// UseRealTime reports wall-clock time, so work done on threads other than the caller's is counted.
BENCHMARK(BM_FlipExecutor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlipPlainLoop(benchmark::State& state) {
  std::vector<uint8_t> img = Pattern(size_t(kW) * kH * 4), row(kW * 4);
  const size_t pitch = kW * 4;
  for (auto _ : state) {
    // Swaps row top with row bottom through the one-row scratch until they meet; 2160 rows give
    // 1080 swaps and leave no middle row.
    for (int top = 0, bottom = kH - 1; top < bottom; ++top, --bottom) {
      std::memcpy(row.data(), &img[top * pitch], pitch);
      std::memcpy(&img[top * pitch], &img[bottom * pitch], pitch);
      std::memcpy(&img[bottom * pitch], row.data(), pitch);
    }
    benchmark::DoNotOptimize(img.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_FlipPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeExecutor(benchmark::State& state) {
  DeviceImage src(kW, kH), dst(kDw, kDh);
  const int mode = static_cast<int>(state.range(0));
  for (auto _ : state) VornImage_Resize(dst.get(), src.get(), mode, nullptr);
  // Items are destination pixels, 2,073,600 a round, the same count the other resize benchmarks
  // report, so their rates compare.
  state.SetItemsProcessed(int64_t(state.iterations()) * kDw * kDh);
}
BENCHMARK(BM_ResizeExecutor)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bilinear at pixel centres with clamped edges, one pixel after the other.
void BM_ResizeBilinearPlainLoop(benchmark::State& state) {
  const std::vector<uint8_t> src = Pattern(size_t(kW) * kH * 4);
  std::vector<uint8_t> dst(size_t(kDw) * kDh * 4);
  const float sx = float(kW) / kDw, sy = float(kH) / kDh;
  for (auto _ : state) {
    for (int y = 0; y < kDh; ++y) {
      // Maps the destination pixel centre into the source; with scale 2, y=0 gives fy=0.5 and y=1
      // gives 2.5, so each output averages an aligned 2x2 source block equally.
      const float fy = (y + 0.5f) * sy - 0.5f;
      // At this scale fy runs from 0.5 to 2158.5, so y0 runs 0 to 2158 and y1 is always y0 + 1.
      const int y0 = std::clamp(int(std::floor(fy)), 0, kH - 1), y1 = std::min(y0 + 1, kH - 1);
      const float b = fy - std::floor(fy);
      for (int x = 0; x < kDw; ++x) {
        const float fx = (x + 0.5f) * sx - 0.5f;
        const int x0 = std::clamp(int(std::floor(fx)), 0, kW - 1), x1 = std::min(x0 + 1, kW - 1);
        const float a = fx - std::floor(fx);
        for (int k = 0; k < 4; ++k) {
          const float v = (1 - a) * (1 - b) * src[(size_t(y0) * kW + x0) * 4 + k] +
                          a * (1 - b) * src[(size_t(y0) * kW + x1) * 4 + k] +
                          (1 - a) * b * src[(size_t(y1) * kW + x0) * 4 + k] + a * b * src[(size_t(y1) * kW + x1) * 4 + k];
          // Adding 0.5 before the cast rounds to nearest, as the weighted sum is never negative.
          dst[(size_t(y) * kDw + x) * 4 + k] = static_cast<uint8_t>(v + 0.5f);
        }
      }
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kDw * kDh);
}
BENCHMARK(BM_ResizeBilinearPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(VORN_BENCH_SWSCALE)
void BM_ResizeSwscale(benchmark::State& state) {
  const std::vector<uint8_t> src = Pattern(size_t(kW) * kH * 4);
  std::vector<uint8_t> dst(size_t(kDw) * kDh * 4);
  // Arg 0 selects bilinear and any other value bicubic.
  const int flags = state.range(0) == 0 ? SWS_BILINEAR : SWS_BICUBIC;
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kDw, kDh, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* src_planes[1] = {src.data()};
  // One packed plane at 4 bytes a pixel, the same on both sides.
  const int src_strides[1] = {kW * 4};
  uint8_t* dst_planes[1] = {dst.data()};
  const int dst_strides[1] = {kDw * 4};
  for (auto _ : state) {
    sws_scale(ctx, src_planes, src_strides, 0, kH, dst_planes, dst_strides);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * kDw * kDh);
}
BENCHMARK(BM_ResizeSwscale)->ArgName("bicubic")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
