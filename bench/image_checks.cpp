// Time to check a file before its decode: our reader of its type, which walks its chunks, strips
// or runs for the least bytes its picture needs, beside FreeImage's header-only read of the same
// bytes (the only check these types had before), on FreeImage's own 3000 x 2000 files; and every
// reader over a 256 KiB input of noise, as the fuzz target runs them.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/interleaved.h"
#include "image_decoding/image_header_check.h"

namespace {

std::string Written(FREE_IMAGE_FORMAT type, int bpp, int flags) {
  FIBITMAP* dib = FreeImage_Allocate(3000, 2000, bpp);
  std::mt19937 rng(1);
  for (unsigned y = 0; y < FreeImage_GetHeight(dib); ++y) {
    BYTE* row = FreeImage_GetScanLine(dib, static_cast<int>(y));
    for (unsigned x = 0; x < FreeImage_GetLine(dib); ++x) row[x] = static_cast<BYTE>((x + y) / 8 + rng() % 16);
  }
  FIMEMORY* memory = FreeImage_OpenMemory();
  FreeImage_SaveToMemory(type, dib, memory, flags);
  BYTE* data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &data, &size);
  std::string out(reinterpret_cast<const char*>(data), size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(dib);
  return out;
}

void Check(benchmark::State& state, FREE_IMAGE_FORMAT type, int bpp, int flags) {
  const std::string file = Written(type, bpp, flags);
  const vorn::FileBytes bytes = vorn::memory_bytes(file.data(), file.size());
  vorn::bench::RunInterleaved(state, {{"ours",
                                       [&] {
                                         const vorn::Measured m = vorn::measure_image(type, bytes);
                                         benchmark::DoNotOptimize(m.problem.size());
                                       }},
                                      {"freeimage_header", [&] {
                                         FIMEMORY* memory = FreeImage_OpenMemory(
                                             reinterpret_cast<BYTE*>(const_cast<char*>(file.data())),
                                             static_cast<DWORD>(file.size()));
                                         FIBITMAP* header = FreeImage_LoadFromMemory(type, memory, FIF_LOAD_NOPIXELS);
                                         benchmark::DoNotOptimize(header);
                                         if (header != nullptr) FreeImage_Unload(header);
                                         FreeImage_CloseMemory(memory);
                                       }}});
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

BENCHMARK_CAPTURE(Check, tiff_lzw, FIF_TIFF, 24, TIFF_LZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Check, tiff_packbits, FIF_TIFF, 24, TIFF_PACKBITS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Check, png, FIF_PNG, 24, PNG_Z_BEST_SPEED)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Check, bmp, FIF_BMP, 24, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Check, ppm, FIF_PPMRAW, 24, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Check, gif, FIF_GIF, 8, 0)->Unit(benchmark::kMillisecond);

// Every reader over 256 KiB of noise: what one input of the fuzz target costs.
void EveryReaderOverNoise(benchmark::State& state) {
  std::vector<unsigned char> noise(256 << 10);
  std::mt19937 rng(7);
  for (unsigned char& b : noise) b = static_cast<unsigned char>(rng());
  const vorn::FileBytes bytes = vorn::memory_bytes(noise.data(), noise.size());
  for (auto _ : state) {
    for (int type = 0; type < FreeImage_GetFIFCount(); ++type)
      benchmark::DoNotOptimize(vorn::measure_image(static_cast<FREE_IMAGE_FORMAT>(type), bytes).problem.size());
  }
}
BENCHMARK(EveryReaderOverNoise)->Unit(benchmark::kMicrosecond);

}  // namespace
