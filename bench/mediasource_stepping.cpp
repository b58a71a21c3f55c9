// Time per GetFrame while stepping through a folder of 1920x1080 JPEGs: once slower than the
// loader decodes (the neighbours are ready when asked for), once as fast as frames come. The
// holder decodes in a decoder process of its own; beside it runs the in-process decode it
// replaced, for the folder stepped flat out and for one picture loaded as LoadFromImage does.
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench/interleaved.h"
#include "image_decoding/fi_bitmap.h"
#include "mediasource/media_source.h"

namespace {

constexpr int kFiles = 8;
constexpr int kWidth = 1920, kHeight = 1080;

// A folder of noisy gradients (noise keeps the JPEGs from being trivially small), made once.
class JpegFolder {
 public:
  JpegFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-media-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::mt19937 rng(1);
    for (int i = 0; i < kFiles; ++i) {
      FIBITMAP* dib = FreeImage_Allocate(kWidth, kHeight, 24);
      for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < kWidth; ++x) {
          const unsigned noise = rng() % 32;
          row[3 * x + 0] = static_cast<BYTE>((x / 8 + i * 30 + noise) & 255);
          row[3 * x + 1] = static_cast<BYTE>((y / 4 + noise) & 255);
          row[3 * x + 2] = static_cast<BYTE>(((x + y) / 16 + noise) & 255);
        }
      }
      const std::string file = path_ + "/frame" + std::to_string(i) + ".jpg";
      const bool saved = FreeImage_Save(FIF_JPEG, dib, file.c_str(), JPEG_QUALITYGOOD);
      FreeImage_Unload(dib);
      if (!saved) std::abort();
    }
  }
  ~JpegFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(int i) const { return path_ + "/frame" + std::to_string(i) + ".jpg"; }

 private:
  std::string path_;
};

const JpegFolder& Folder() {
  static JpegFolder folder;
  return folder;
}

struct ReleaseSource {
  void operator()(IMediaSource* s) const { s->Release(); }
};
using SourcePtr = std::unique_ptr<IMediaSource, ReleaseSource>;

SourcePtr OpenFolder() {
  SourcePtr source(CreateMediaSource("image.list", 0, sizeof(void*)));
  source->Open(Folder().path().c_str());
  return source;
}

// One step as the viewer takes it: get the frame, read its pixels, hand it back. Returns the
// time spent in GetFrame.
double Step(IMediaSource& source, int64_t index, benchmark::State& state) {
  std::vector<MediaFrame*> frames;
  const auto start = std::chrono::steady_clock::now();
  source.GetFrame(index, 0, &frames);
  const auto end = std::chrono::steady_clock::now();
  if (frames.size() != 1) {
    state.SkipWithError("GetFrame gave no frame");
    return 0;
  }
  benchmark::DoNotOptimize(frames[0]->image.data[0][0]);
  source.ReleaseFrames(&frames);
  return std::chrono::duration<double>(end - start).count();
}

void BM_StepSlowerThanDecode(benchmark::State& state) {
  SourcePtr source = OpenFolder();
  int64_t index = 0;
  Step(*source, index, state);
  const auto pause = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    std::this_thread::sleep_for(pause);  // the user looks at the picture; the loader works
    index = (index + 1) % kFiles;
    state.SetIterationTime(Step(*source, index, state));
  }
}
BENCHMARK(BM_StepSlowerThanDecode)->Arg(150)->UseManualTime()->Iterations(24)->Unit(benchmark::kMillisecond);

void BM_StepAsFastAsPossible(benchmark::State& state) {
  SourcePtr source = OpenFolder();
  int64_t index = 0;
  for (auto _ : state) {
    state.SetIterationTime(Step(*source, index, state));
    index = (index + 1) % kFiles;
  }
}
BENCHMARK(BM_StepAsFastAsPossible)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

// Decode cost alone, as a yardstick: each GetFrame asks for a frame nobody decoded yet.
void BM_FirstFrameOfANewSource(benchmark::State& state) {
  for (auto _ : state) {
    SourcePtr source = OpenFolder();
    state.SetIterationTime(Step(*source, 0, state));
  }
}
BENCHMARK(BM_FirstFrameOfANewSource)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// A folder switch as the viewer makes it while the old folder's neighbours are being decoded:
// the old source released, the new one opened, its first frame. Timed from the release.
void BM_FolderSwitchWhileDecodingAhead(benchmark::State& state) {
  SourcePtr old_source = OpenFolder();
  Step(*old_source, 0, state);  // its neighbours are being decoded now
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    old_source.reset();
    SourcePtr source = OpenFolder();
    Step(*source, 0, state);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    old_source = std::move(source);
  }
}
BENCHMARK(BM_FolderSwitchWhileDecodingAhead)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// The in-process decode the holder did before it had a decoder process: type by content,
// FreeImage_Load, conversion to 32 bits per pixel.
void DecodeInProcess(const std::string& file, bool peek_first) {
  const FREE_IMAGE_FORMAT type = FreeImage_GetFileType(file.c_str(), 0);
  if (peek_first) {
    // LoadFromImage's header peek: the type again and a header-only read.
    FIBITMAP* header = FreeImage_Load(FreeImage_GetFileType(file.c_str(), 0), file.c_str(), FIF_LOAD_NOPIXELS);
    benchmark::DoNotOptimize(FreeImage_GetWidth(header));
    FreeImage_Unload(header);
  }
  FIBITMAP* dib = FreeImage_Load(type, file.c_str(), 0);
  FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
  FreeImage_Unload(dib);
  if (converted == nullptr) std::abort();
  benchmark::DoNotOptimize(FreeImage_GetBits(converted)[0]);
  FreeImage_Unload(converted);
}

// The folder stepped flat out, a round of frames at a time (the first step of a round may find
// its frame decoded ahead while the other contender ran), against as many in-process decodes.
void BM_FlatOutRoundVsInProcess(benchmark::State& state) {
  SourcePtr source = OpenFolder();
  int64_t index = 0;
  vorn::bench::RunInterleaved(
      state, {{"holder_round", [&] {
                 for (int i = 0; i < kFiles; ++i) {
                   Step(*source, index, state);
                   index = (index + 1) % kFiles;
                 }
               }},
              {"in_process_round", [] {
                 for (int i = 0; i < kFiles; ++i) DecodeInProcess(Folder().file(i), false);
               }}});
}
BENCHMARK(BM_FlatOutRoundVsInProcess)->Iterations(40)->Unit(benchmark::kMillisecond);

// One picture as the image-file road loads it: the holder alone, and with the header peek first.
void BM_HolderLoadVsInProcess(benchmark::State& state) {
  const bool peek = state.range(0) != 0;
  const std::string file = Folder().file(0);
  vorn::bench::RunInterleaved(state, {{"holder", [&] {
                                         uint32_t w = 0, h = 0;
                                         if (peek && !FiBitmap::peek_size(file.c_str(), w, h)) std::abort();
                                         FiBitmap bitmap;
                                         if (bitmap.load(file.c_str(), true) != 0) std::abort();
                                         benchmark::DoNotOptimize(bitmap.bits()[0]);
                                       }},
                                      {"in_process", [&] { DecodeInProcess(file, peek); }}});
}
BENCHMARK(BM_HolderLoadVsInProcess)->ArgName("peek")->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
