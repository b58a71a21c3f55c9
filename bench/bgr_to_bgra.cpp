// A 1920 x 1080 picture of 24-bit rows made 32-bit, as the decoder hands back every 24-bit
// picture shown at 32 bits: ours, beside libyuv's RGB24ToARGB (the same bytes: libyuv names
// formats by their order in a little-endian word) and the FreeImage conversion ours replaced.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/interleaved.h"
#include "bgr_to_bgra.h"
#ifdef VORN_BENCH_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kSrcPitch = (kWidth * 3 + 3) & ~3, kDstPitch = kWidth * 4;

void BM_BgrToBgra1080p(benchmark::State& state) {
  std::vector<uint8_t> src(size_t{kSrcPitch} * kHeight), dst(size_t{kDstPitch} * kHeight);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  std::vector<vorn::bench::Contender> contenders = {
      {"ours", [&] {
         for (int y = 0; y < kHeight; ++y)
           vorn::decoder::BgrToBgra(&dst[size_t{kDstPitch} * y], &src[size_t{kSrcPitch} * y], kWidth);
         benchmark::DoNotOptimize(dst.data());
       }},
#ifdef VORN_BENCH_LIBYUV
      {"libyuv", [&] {
         libyuv::RGB24ToARGB(src.data(), kSrcPitch, dst.data(), kDstPitch, kWidth, kHeight);
         benchmark::DoNotOptimize(dst.data());
       }},
#endif
      {"freeimage", [&] {
         for (int y = 0; y < kHeight; ++y)
           FreeImage_ConvertLine24To32(&dst[size_t{kDstPitch} * y], &src[size_t{kSrcPitch} * y], kWidth);
         benchmark::DoNotOptimize(dst.data());
       }},
  };
  vorn::bench::RunInterleaved(state, contenders);
}
BENCHMARK(BM_BgrToBgra1080p)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
