// rgb32 (bgra32) to nv12 and rgb24 to yuv420 on the CPU executor, side by side
// with libswscale doing the same conversion, and (BM_ConvertBesidePeers) in
// turns with libyuv on one thread and on 8 row slices and a memcpy of the
// source bytes: x_<peer> is the executor's median time over the peer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "backend.h"
#include "common/pixel_format.h"
#include "vorn_colorspace.h"

#if defined(VORN_BENCH_LIBYUV)
#include <libyuv.h>

#include "interleaved.h"
#include "row_slices.h"
#endif

#if defined(VORN_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace {

// Constructed during static initialisation, before any benchmark runs, pinning the executor to the
// CPU backend for every conversion here.
struct Setup {
  Setup() { vorn::cs::PinBackend(vorn::cs::BackendKind::cpu); }
};
const Setup kSetup;

// One conversion: the library's source and destination formats, libswscale's matching ones when it
// is built in, and the bytes a source pixel takes.
struct Case {
  int src_format, dst_format;
#if defined(VORN_BENCH_SWSCALE)
  AVPixelFormat sws_src, sws_dst;
#endif
  int src_bytes;  // bytes a source pixel
};

// The library's rgb24 is B, G, R: libswscale's BGR24.
#if defined(VORN_BENCH_SWSCALE)
const Case kCases[] = {{pixel_format_bgra32, pixel_format_nv12, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12, 4},
                       {pixel_format_rgb24, pixel_format_yuv420, AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P, 3}};
#else
// Index 0 is bgra32 to nv12 at 4 bytes a source pixel and index 1 rgb24 to yuv420 at 3; Sizes
// passes these indices as arg 0.
const Case kCases[] = {{pixel_format_bgra32, pixel_format_nv12, 4}, {pixel_format_rgb24, pixel_format_yuv420, 3}};
#endif

std::vector<uint8_t> Pixels(size_t n) {
  std::vector<uint8_t> v(n);
  // 7*i alone repeats every 256 bytes, so 1920-pixel bgra32 rows of 7680 bytes would all be
  // identical; the (i >> 11) term changes the pattern every 2048 bytes.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  return v;
}

class DeviceImage {
 public:
  // With src_bytes 0 the image is only allocated, as for destinations; otherwise each of its h
  // rows gets w*src_bytes pattern bytes.
  DeviceImage(int format, int w, int h, int src_bytes) {
    VornImage_Malloc(&img_, memory_kind_device, format, w, h);
    if (src_bytes == 0) return;
    const auto bytes = Pixels(size_t(w) * h * src_bytes);
    // Rows are placed line_size[0] apart, so any padding past w*src_bytes keeps whatever
    // allocation left there.
    for (int y = 0; y < h; ++y) std::memcpy(img_.data[0] + size_t(y) * img_.line_size[0], &bytes[size_t(y) * w * src_bytes], size_t(w) * src_bytes);
  }
  ~DeviceImage() { VornImage_Free(&img_); }
  // Copying is deleted because the destructor frees the image, so two copies would both free the
  // same one.
  DeviceImage(const DeviceImage&) = delete;
  DeviceImage& operator=(const DeviceImage&) = delete;
  vornImage* get() { return &img_; }

 private:
  vornImage img_{};
};

using Clock = std::chrono::steady_clock;

#if defined(VORN_BENCH_SWSCALE)
// One libswscale context for a case and size, with its planes.
class Swscale {
 public:
  // dst_ holds w*h*2 bytes, more than the w*h*3/2 both 4:2:0 layouts need; the source is the same
  // pattern the executor's source is filled with.
  Swscale(const Case& c, int w, int h) : w_(w), h_(h), src_(Pixels(size_t(w) * h * c.src_bytes)), dst_(size_t(w) * h * 2) {
    ctx_ = sws_getContext(w, h, c.sws_src, w, h, c.sws_dst, SWS_BILINEAR, nullptr, nullptr, nullptr);
    src_planes_[0] = src_.data();
    src_strides_[0] = w * c.src_bytes;
    dst_planes_[0] = dst_.data();
    // Chroma starts after the w*h luma bytes, 2,073,600 at 1920x1080, and the third plane 518,400
    // bytes further on; only planar yuv420p writes it.
    dst_planes_[1] = dst_.data() + size_t(w) * h;
    dst_planes_[2] = dst_planes_[1] + size_t(w / 2) * (h / 2);
    dst_strides_[0] = w;
    // nv12 keeps U and V interleaved in one plane of w bytes a row, while yuv420p has separate
    // planes of w/2 bytes a row.
    dst_strides_[1] = dst_strides_[2] = c.sws_dst == AV_PIX_FMT_NV12 ? w : w / 2;
  }
  ~Swscale() { sws_freeContext(ctx_); }
  Swscale(const Swscale&) = delete;
  Swscale& operator=(const Swscale&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  void Run() { sws_scale(ctx_, src_planes_, src_strides_, 0, h_, dst_planes_, dst_strides_); }
  // Mean seconds a conversion, after one to warm up.
  double Seconds() {
    constexpr int kRuns = 10;
    // The untimed first run keeps one-time set-up costs out of the mean.
    Run();
    const auto t0 = Clock::now();
    for (int i = 0; i < kRuns; ++i) Run();
    return std::chrono::duration<double>(Clock::now() - t0).count() / kRuns;
  }

 private:
  int w_, h_;
  std::vector<uint8_t> src_, dst_;
  SwsContext* ctx_ = nullptr;
  const uint8_t* src_planes_[4] = {};
  int src_strides_[4] = {};
  uint8_t* dst_planes_[4] = {};
  int dst_strides_[4] = {};
};
#endif

// Args: case index, width, height.
void BM_ConvertExecutor(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  // The destination gets src_bytes 0, so only the source is filled.
  DeviceImage src(c.src_format, w, h, c.src_bytes), dst(c.dst_format, w, h, 0);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    if (VornCS_ConvertImg(dst.get(), src.get()) != 0) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  // Mean wall time per conversion over the whole loop, kept here to compare with libswscale below.
  const double mean = std::chrono::duration<double>(Clock::now() - t0).count() / double(state.iterations());
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
#if defined(VORN_BENCH_SWSCALE)
  Swscale sws(c, w, h);
  // vs_swscale is our mean over libswscale's, e.g. 4 ms against 8 ms gives 0.5, and above 1 means
  // libswscale was faster; libswscale runs after the loop, outside the benchmark's own timing.
  if (sws.ok()) state.counters["vs_swscale"] = mean / sws.Seconds();
#endif
}

#if defined(VORN_BENCH_SWSCALE)
void BM_ConvertSwscale(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  Swscale sws(c, w, h);
  if (!sws.ok()) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  for (auto _ : state) sws.Run();
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
#endif

#if defined(VORN_BENCH_LIBYUV)
// libyuv's ARGB is bytes B, G, R, A and its RGB24 bytes B, G, R: the library's bgra32 and rgb24.
void LibyuvRows(const Case& c, const uint8_t* src, int w, int y0, int y1, uint8_t* dst, int h) {
  // Offsets for row y0 into the source and the luma plane; dst is a buffer for the whole picture,
  // so each slice writes its rows where one whole-picture call would.
  const uint8_t* s = src + size_t(y0) * w * c.src_bytes;
  uint8_t* y = dst + size_t(y0) * w;
  if (c.dst_format == pixel_format_nv12) {
    // nv12 chroma is one interleaved plane after the luma, w bytes a row, each row covering two
    // source rows, so rows from y0 go from chroma row y0/2.
    libyuv::ARGBToNV12(s, w * 4, y, w, dst + size_t(w) * h + size_t(y0 / 2) * w, w, w, y1 - y0);
  } else {
    uint8_t* u = dst + size_t(w) * h;
    // yuv420 puts U after the luma and V after U's (w/2)*(h/2) bytes; in both planes the slice
    // starts at chroma row y0/2.
    uint8_t* v = u + size_t(w / 2) * (h / 2);
    libyuv::RGB24ToI420(s, w * 3, y, w, u + size_t(y0 / 2) * (w / 2), w / 2, v + size_t(y0 / 2) * (w / 2), w / 2, w,
                        y1 - y0);
  }
}

// Args: case index, width, height.
void BM_ConvertBesidePeers(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  DeviceImage src(c.src_format, w, h, c.src_bytes), dst(c.dst_format, w, h, 0);
  // libyuv and the memcpy read this host copy of the same pattern, not the executor's source
  // image.
  const std::vector<uint8_t> host = Pixels(size_t(w) * h * c.src_bytes);
  // out and copy are reused in every round; the memcpy times just moving the source bytes once.
  std::vector<uint8_t> out(size_t(w) * h * 2), copy(host.size());
  vorn::bench::RowSlices slices(8);
  bool ok = true;
  vorn::bench::RunInterleaved(
      state,
      {{"ours", [&] { ok &= VornCS_ConvertImg(dst.get(), src.get()) == 0; }},
       {"libyuv_1t", [&] { LibyuvRows(c, host.data(), w, 0, h, out.data(), h); }},
       {"libyuv_8slices",
        [&] {
          // Each call gets a slice index and the slice count, and SliceRows turns them into the
          // rows that slice converts into the shared out.
          slices.Run([&](int i, int n) {
            const auto [y0, y1] = vorn::bench::SliceRows(i, n, h);
            LibyuvRows(c, host.data(), w, y0, y1, out.data(), h);
          });
        }},
       {"memcpy", [&] { std::memcpy(copy.data(), host.data(), host.size()); }}});
  // ok is cleared by a failed conversion in any round and checked once, after all rounds.
  if (!ok) state.SkipWithError("conversion failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
#endif

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"case", "w", "h"});
  for (int c = 0; c < 2; ++c)
    for (auto [w, h] : {std::pair{1920, 1080}, {3840, 2160}}) b->Args({c, w, h});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ConvertExecutor)->Apply(Sizes);
#if defined(VORN_BENCH_SWSCALE)
BENCHMARK(BM_ConvertSwscale)->Apply(Sizes);
#endif
#if defined(VORN_BENCH_LIBYUV)
// 40 fixed iterations, each running all four contenders once.
BENCHMARK(BM_ConvertBesidePeers)->Apply(Sizes)->Iterations(40);
#endif

}  // namespace
