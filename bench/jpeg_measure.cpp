// What measuring a 1920x1080 JPEG before its decode costs (one walk over its markers and the
// data of every scan, read through its descriptor) beside the in-process decode it comes before.
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench/interleaved.h"
#include "image_decoding/image_header_check.h"

namespace {

// A noisy gradient (noise keeps the file from being trivially small), baseline or progressive.
std::string MakeJpeg(const std::string& dir, int flags) {
  // With a fixed seed the picture, and so the file, is the same on every run.
  constexpr int kWidth = 1920, kHeight = 1080;
  std::mt19937 rng(1);
  FIBITMAP* dib = FreeImage_Allocate(kWidth, kHeight, 24);
  for (int y = 0; y < kHeight; ++y) {
    BYTE* row = FreeImage_GetScanLine(dib, y);
    for (int x = 0; x < kWidth; ++x) {
      // One noise value of 0..31 is added to all three channels of a pixel, and & 255 wraps each
      // sum into a byte.
      const unsigned noise = rng() % 32;
      row[3 * x + 0] = static_cast<BYTE>((x / 8 + noise) & 255);
      row[3 * x + 1] = static_cast<BYTE>((y / 4 + noise) & 255);
      row[3 * x + 2] = static_cast<BYTE>(((x + y) / 16 + noise) & 255);
    }
  }
  // The flags are part of the name, so the baseline and progressive files are kept apart.
  const std::string file = dir + "/frame" + std::to_string(flags) + ".jpg";
  const bool saved = FreeImage_Save(FIF_JPEG, dib, file.c_str(), flags);
  FreeImage_Unload(dib);
  // Without the file there is nothing for either contender to time.
  if (!saved) std::abort();
  return file;
}

void BM_MeasureVsDecode(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "vorn-jpeg-measure-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in dir's own buffer with a unique name and creates that directory.
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  // Arg 0 gives a baseline file and JPEG_PROGRESSIVE a progressive one, both at FreeImage's good
  // quality.
  const std::string file = MakeJpeg(dir, JPEG_QUALITYGOOD | static_cast<int>(state.range(0)));
  vorn::bench::RunInterleaved(state, {{"measure", [&] {
                                         // Opening and closing the descriptor happen inside the
                                         // timed run.
                                         const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                                         const vorn::Measured m = vorn::measure_image(FIF_JPEG, vorn::file_bytes_of(fd));
                                         ::close(fd);
                                         // Aborts if the reader did not recognise the file, as its
                                         // time would then not be that of measuring a JPEG.
                                         if (!m.known) std::abort();
                                       }},
                                      {"decode", [&] {
                                         FIBITMAP* dib = FreeImage_Load(FIF_JPEG, file.c_str(), 0);
                                         // Conversion to 32 bits is part of the timed decode.
                                         FIBITMAP* bgra = FreeImage_ConvertTo32Bits(dib);
                                         FreeImage_Unload(bgra);
                                         FreeImage_Unload(dib);
                                       }}});
  state.counters["file_kib"] = static_cast<double>(std::filesystem::file_size(file)) / 1024;
  // Removes the temporary directory along with the file in it.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MeasureVsDecode)->ArgName("progressive")->Arg(0)->Arg(JPEG_PROGRESSIVE)->Iterations(60)
    ->Unit(benchmark::kMillisecond);

}  // namespace
