#include "fi_bitmap.h"

#include <FreeImage.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crafted_images_for_tests.h"
#include "pict_overrun_for_tests.h"
#include "decoder_processes_for_tests.h"
#include "hostile_images_for_tests.h"
#include "image_header_check.h"
#include "platform/child_memory_for_tests.h"
#include "platform/process/testing/sigchld_ignored.h"

namespace {

namespace fs = std::filesystem;

class FiBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fi_bitmap_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // 2 x 2 binary PPM written by hand: top row red, green; bottom row blue, white.
  std::string ppm(const std::string& name) const {
    std::string data = "P6\n2 2\n255\n";
    const unsigned char px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    data.append(reinterpret_cast<const char*>(px), sizeof px);
    write(name, data);
    return path(name);
  }

  // Saves an image FreeImage makes: type, width, height, bpp, format.
  std::string save(const std::string& name, FREE_IMAGE_TYPE type, int w, int h, int bpp, FREE_IMAGE_FORMAT fif) const {
    FIBITMAP* dib = FreeImage_AllocateT(type, w, h, bpp);
    EXPECT_NE(dib, nullptr);
    if (bpp == 8 && type == FIT_BITMAP) {
      RGBQUAD* pal = FreeImage_GetPalette(dib);
      for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    EXPECT_TRUE(FreeImage_Save(fif, dib, path(name).c_str(), 0));
    FreeImage_Unload(dib);
    return path(name);
  }

  fs::path dir_;
};

// FreeImage rows are bottom row first, BGRA at 32 bits per pixel.
void expect_bgra(const FiBitmap& bmp, unsigned x, unsigned y_from_bottom, unsigned b, unsigned g, unsigned r) {
  const unsigned char* p = bmp.bits() + y_from_bottom * bmp.pitch() + x * 4;
  EXPECT_EQ(p[0], b);
  EXPECT_EQ(p[1], g);
  EXPECT_EQ(p[2], r);
  EXPECT_EQ(p[3], 255);
}

TEST_F(FiBitmapTest, RowsComeBottomFirstAsBgra) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("a.ppm").c_str(), true), 0);
  EXPECT_EQ(bmp.width(), 2u);
  EXPECT_EQ(bmp.height(), 2u);
  EXPECT_EQ(bmp.bpp(), 32u);
  EXPECT_EQ(bmp.line(), 8u);
  expect_bgra(bmp, 0, 0, 255, 0, 0);    // blue, bottom left
  expect_bgra(bmp, 1, 0, 255, 255, 255);
  expect_bgra(bmp, 0, 1, 0, 0, 255);    // red, top left
  expect_bgra(bmp, 1, 1, 0, 255, 0);
}

TEST_F(FiBitmapTest, ContentWinsOverName) {
  // A PNG stored under a JPEG name: decoding it as JPEG would fail.
  FIBITMAP* src = FreeImage_Load(FIF_PPMRAW, ppm("a.ppm").c_str(), 0);
  ASSERT_NE(src, nullptr);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, src, path("really_png.jpg").c_str(), 0));
  FreeImage_Unload(src);

  FiBitmap bmp;
  ASSERT_EQ(bmp.load(path("really_png.jpg").c_str(), true), 0);
  EXPECT_EQ(bmp.bpp(), 32u);
  expect_bgra(bmp, 0, 1, 0, 0, 255);  // exact pixels: lossless, so not decoded as JPEG
}

struct DepthCase {
  const char* name;
  FREE_IMAGE_TYPE type;
  int bpp;
  FREE_IMAGE_FORMAT fif;
  bool force32;
  int result;
  unsigned bpp_after;  // 0: the holder is empty
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class FiBitmapDepth : public FiBitmapTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(FiBitmapDepth, ConvertsKeepsOrRefuses) {
  const DepthCase& c = GetParam();
  const std::string file = save(std::string(c.name), c.type, 5, 3, c.bpp, c.fif);
  FiBitmap bmp;
  EXPECT_EQ(bmp.load(file.c_str(), c.force32), c.result);
  EXPECT_EQ(bmp.bpp(), c.bpp_after);
  EXPECT_EQ(bmp.empty(), c.bpp_after == 0);
  if (c.bpp_after != 0) {
    EXPECT_EQ(bmp.line(), 5u * c.bpp_after / 8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FiBitmapDepth,
    ::testing::Values(DepthCase{"rgb24_forced.png", FIT_BITMAP, 24, FIF_PNG, true, 0, 32},
                      DepthCase{"rgb24_kept.png", FIT_BITMAP, 24, FIF_PNG, false, 0, 24},
                      DepthCase{"rgba32.png", FIT_BITMAP, 32, FIF_PNG, false, 0, 32},
                      DepthCase{"gray8.png", FIT_BITMAP, 8, FIF_PNG, false, 0, 32},
                      DepthCase{"rgb48.png", FIT_RGB16, 48, FIF_PNG, true, 0, 32},
                      DepthCase{"gray16.png", FIT_UINT16, 16, FIF_PNG, true, 0, 32},
                      DepthCase{"gray16.pgm", FIT_UINT16, 16, FIF_PGMRAW, true, 0, 32},
                      // Float samples cannot be shown as bgra32, even at 32 bits per pixel.
                      DepthCase{"float32.tif", FIT_FLOAT, 32, FIF_TIFF, true, -1, 0},
                      DepthCase{"float32_kept.tif", FIT_FLOAT, 32, FIF_TIFF, false, -1, 0},
                      DepthCase{"rgbf96.pfm", FIT_RGBF, 96, FIF_PFM, true, -1, 0}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '.') ch = '_';
      return n;
    });

// 16-bit grey keeps its high byte, as FreeImage's own 16-bit RGB conversion does.
TEST_F(FiBitmapTest, SixteenBitGreyShowsItsHighByte) {
  FIBITMAP* dib = FreeImage_AllocateT(FIT_UINT16, 2, 1, 16);
  ASSERT_NE(dib, nullptr);
  auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(dib, 0));
  row[0] = 0x12ff;
  row[1] = 0xff00;
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, path("gray16_values.png").c_str(), 0));
  FreeImage_Unload(dib);

  FiBitmap bmp;
  ASSERT_EQ(bmp.load(path("gray16_values.png").c_str(), true), 0);
  EXPECT_EQ(bmp.bpp(), 32u);
  expect_bgra(bmp, 0, 0, 0x12, 0x12, 0x12);
  expect_bgra(bmp, 1, 0, 0xff, 0xff, 0xff);
}

// OpenEXR, Radiance and PFM pictures are all of float samples, which FreeImage does not convert to
// 32 bits: they fail as such a conversion does, emptying the holder, before their decode's work.
TEST_F(FiBitmapTest, FloatPicturesFailBeforeTheirDecode) {
  const struct {
    const char* name;
    FREE_IMAGE_FORMAT fif;
    FREE_IMAGE_TYPE type;
  } cases[] = {{"rgbaf.exr", FIF_EXR, FIT_RGBAF}, {"rgbf.hdr", FIF_HDR, FIT_RGBF}, {"grey.pfm", FIF_PFM, FIT_FLOAT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FIBITMAP* dib = FreeImage_AllocateT(c.type, 64, 48);
    ASSERT_NE(dib, nullptr);
    ASSERT_TRUE(FreeImage_Save(c.fif, dib, path(c.name).c_str(), 0));
    FreeImage_Unload(dib);
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
    EXPECT_EQ(bmp.load(path(c.name).c_str(), true), -1);
    EXPECT_EQ(bmp.error(), "its samples cannot be shown as 8-bit BGRA");
    EXPECT_TRUE(bmp.empty());
  }
}

TEST_F(FiBitmapTest, UnknownTypeKeepsTheBitmapHeldBefore) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("a.ppm").c_str(), true), 0);
  write("notes.qqq", "just some text, no image here\n");
  EXPECT_EQ(bmp.load(path("notes.qqq").c_str(), true), -1);
  EXPECT_EQ(bmp.width(), 2u);
  EXPECT_EQ(bmp.height(), 2u);
  expect_bgra(bmp, 0, 1, 0, 0, 255);
}

TEST_F(FiBitmapTest, KnownTypeThatDoesNotDecodeEmptiesTheHolder) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("a.ppm").c_str(), true), 0);
  // A PNG signature, then nothing a PNG reader can use.
  write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not a png after all");
  EXPECT_EQ(bmp.load(path("broken.png").c_str(), true), -1);
  EXPECT_TRUE(bmp.empty());
  EXPECT_EQ(bmp.bits(), nullptr);
  EXPECT_EQ(bmp.width(), 0u);
  EXPECT_NE(bmp.error().find("cannot decode it as PNG"), std::string::npos) << bmp.error();
}

TEST_F(FiBitmapTest, ANamesTypeIsTakenOnlyWhenTheContentPassesItsCheck) {
  std::string tga_header(18, '\0');
  tga_header[2] = 2;  // true colour
  tga_header[12] = 2;  // 2 x 1
  tga_header[14] = 1;
  tga_header[16] = 24;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // empty when it loads
  } cases[] = {
      {"text.png", "not a png at all", "its content is not that of a PNG image, as its name says"},
      {"text.tga", "not a tga at all, but long enough", "its TGA header is not valid: image type"},
      {"short.tga", "\x00\x00\x02", "shorter than the 17 bytes of its header's fields"},
      {"bad_cmap.tga", std::string("\x00\x27\x02", 3) + std::string(15, '\0'), "colour-map type 39 is unknown"},
      {"bad_depth.tga", tga_header.substr(0, 16) + std::string("\x07\x00", 2) + "abcdef", "7 bits per pixel"},
      // Cut short: loaded as FreeImage loads it (its missing pixel is black).
      {"truncated.tga", tga_header + "abc", ""},
      {"good.tga", tga_header + "abcdef", ""},
      {"tga_under_another_name.bmp", tga_header + "abcdef", ""},  // recognised by its content
  };
  for (const Case& c : cases) {
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
    write(c.name, c.bytes);
    const int result = bmp.load(path(c.name).c_str(), true);
    if (*c.error == '\0') {
      EXPECT_EQ(result, 0) << c.name << ": " << bmp.error();
      EXPECT_EQ(bmp.width(), 2u) << c.name;
      EXPECT_EQ(bmp.height(), 1u) << c.name;
      continue;
    }
    EXPECT_EQ(result, -1) << c.name;
    EXPECT_NE(bmp.error().find(c.error), std::string::npos) << c.name << ": " << bmp.error();
    // Refused before decoding: the picture held before is still there.
    EXPECT_EQ(bmp.width(), 2u) << c.name;
    EXPECT_EQ(bmp.height(), 2u) << c.name;
  }
}

TEST_F(FiBitmapTest, MissingFileAndNullPathAreRefused) {
  FiBitmap bmp;
  EXPECT_EQ(bmp.load(path("nowhere.png").c_str(), true), -1);
  EXPECT_NE(bmp.error().find("cannot be opened"), std::string::npos) << bmp.error();
  EXPECT_EQ(bmp.load(nullptr, true), -1);
  EXPECT_TRUE(bmp.empty());
}

TEST_F(FiBitmapTest, AFolderOrAFifoIsRefusedWithoutWaiting) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
  fs::create_directory(path("folder.png"));
  ASSERT_EQ(::mkfifo(path("fifo.tga").c_str(), 0600), 0);
  for (const char* name : {"folder.png", "fifo.tga"}) {
    EXPECT_EQ(bmp.load(path(name).c_str(), true), -1) << name;
    EXPECT_EQ(bmp.error(), "it is not a regular file") << name;
    EXPECT_EQ(bmp.width(), 2u) << name;
  }
}

TEST_F(FiBitmapTest, EachBitmapHasOneOwner) {
  FiBitmap empty;
  EXPECT_EQ(empty.unload(), 0);
  EXPECT_EQ(empty.unload(), 0);

  FiBitmap a;
  ASSERT_EQ(a.load(ppm("a.ppm").c_str(), true), 0);
  unsigned char* bits = a.bits();
  FiBitmap b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.bits(), bits);
  FiBitmap c;
  c = std::move(b);
  EXPECT_EQ(c.bits(), bits);
  EXPECT_EQ(c.unload(), 0);
  EXPECT_TRUE(c.empty());  // ASan reports a double unload if ownership leaked
}

TEST_F(FiBitmapTest, HostileFilesAreRefusedBeforeTheirPixelsWithTheHeldBitmapKept) {
  for (const fixture::HostileImage& image : fixture::kHostileImages) {
    const std::string file = fixture::HostileImagePath(image);
    const std::string held = ppm("held.ppm");
    // In a child: the peak of memory it touched is measured, and a crash cannot take the test down.
    const platform::testing::ChildRun run = platform::testing::RunInChild([&] {
      FiBitmap bmp;
      if (bmp.load(held.c_str(), true) != 0) return 10;
      if (bmp.load(file.c_str(), true) != -1) return 11;
      if (bmp.error().find(image.why) == std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", image.file, bmp.error().c_str());
        return 12;
      }
      return bmp.width() == 2 && bmp.height() == 2 ? 0 : 13;  // nothing changed
    });
    EXPECT_TRUE(run.exited) << image.file << " crashed the load";
    EXPECT_EQ(run.status, 0) << image.file;
    EXPECT_LT(run.peak_rise_bytes, fixture::kHostileImagePeakBytes) << image.file;
  }
}

struct ConversionCase {
  const char* name;
  FREE_IMAGE_TYPE type;
  int bpp;
  FREE_IMAGE_FORMAT fif;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class FiBitmapConversion : public FiBitmapTest, public ::testing::WithParamInterface<ConversionCase> {};

// The decoder converts rows in batches and strips; a picture taller than several of them must
// come out exactly as FreeImage's own whole-picture conversion makes it in process.
TEST_P(FiBitmapConversion, PixelsMatchFreeImagesWholePictureConversion) {
  const ConversionCase& c = GetParam();
  constexpr int kWidth = 301, kHeight = 2500;
  FIBITMAP* dib = c.bpp == 16 && c.type == FIT_BITMAP
                      ? FreeImage_Allocate(kWidth, kHeight, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK)
                      : FreeImage_AllocateT(c.type, kWidth, kHeight, c.bpp);
  ASSERT_NE(dib, nullptr);
  std::mt19937 rng(static_cast<unsigned>(c.bpp));
  BYTE* bits = FreeImage_GetBits(dib);
  for (size_t i = 0; i < size_t{FreeImage_GetPitch(dib)} * kHeight; ++i) bits[i] = static_cast<BYTE>(rng());
  if (RGBQUAD* pal = FreeImage_GetPalette(dib)) {
    BYTE alpha[256];
    for (unsigned i = 0; i < FreeImage_GetColorsUsed(dib); ++i) {
      pal[i] = RGBQUAD{static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), 0};
      alpha[i] = static_cast<BYTE>(rng());
    }
    if (c.bpp == 8) FreeImage_SetTransparencyTable(dib, alpha, 256);
  }
  const std::string file = path(c.name);
  ASSERT_TRUE(FreeImage_Save(c.fif, dib, file.c_str(), 0));
  FreeImage_Unload(dib);

  FIBITMAP* decoded = FreeImage_Load(c.fif, file.c_str(), 0);
  ASSERT_NE(decoded, nullptr);
  FIBITMAP* reference = FreeImage_GetBPP(decoded) == 32 && FreeImage_GetImageType(decoded) == FIT_BITMAP
                            ? decoded
                            : FreeImage_ConvertTo32Bits(decoded);
  if (reference != decoded) FreeImage_Unload(decoded);
  ASSERT_NE(reference, nullptr);

  FiBitmap bmp;
  ASSERT_EQ(bmp.load(file.c_str(), true), 0) << bmp.error();
  ASSERT_EQ(bmp.bpp(), 32u);
  ASSERT_EQ(bmp.width(), unsigned{kWidth});
  ASSERT_EQ(bmp.height(), unsigned{kHeight});
  for (int y = 0; y < kHeight; ++y)
    ASSERT_EQ(std::memcmp(bmp.bits() + size_t{bmp.pitch()} * y, FreeImage_GetScanLine(reference, y), 4 * kWidth), 0)
        << "row " << y << " from the bottom";
  FreeImage_Unload(reference);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FiBitmapConversion,
    ::testing::Values(ConversionCase{"bits1.png", FIT_BITMAP, 1, FIF_PNG}, ConversionCase{"bits4.bmp", FIT_BITMAP, 4, FIF_BMP},
                      ConversionCase{"palette8_alpha.png", FIT_BITMAP, 8, FIF_PNG},
                      ConversionCase{"rgb565.bmp", FIT_BITMAP, 16, FIF_BMP}, ConversionCase{"rgb24.png", FIT_BITMAP, 24, FIF_PNG},
                      ConversionCase{"rgb24.bmp", FIT_BITMAP, 24, FIF_BMP}, ConversionCase{"rgba32.png", FIT_BITMAP, 32, FIF_PNG},
                      ConversionCase{"rgb48.png", FIT_RGB16, 48, FIF_PNG}, ConversionCase{"rgba64.png", FIT_RGBA16, 64, FIF_PNG}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '.') ch = '_';
      return n;
    });

// Decodes that end by a signal or by a limit of the decoder process: the caller lives, the
// holder is empty with the reason, and the same holder loads a good picture right after.
class DecoderFailures : public FiBitmapTest {
 protected:
  // A hundredth of the processor-time budget: 10 ms before the file is examined (a decoder started
  // just ahead may still be loading FreeImage, some 4 ms), 50 ms for the decode of big(), which
  // takes hundreds.
  static constexpr DecoderLimits kTinyBudget{vorn::decoder::kDefaultMemoryBytes, vorn::decoder::kStandstillSeconds, 0.01};
  // One colour, small on disk, 183 MiB once decoded (8000 x 8000 at 24 bits per pixel).
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/fi_bitmap_big.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    big_dir_ = new std::string(tmpl);
    FIBITMAP* dib = FreeImage_Allocate(8000, 8000, 24);
    ASSERT_NE(dib, nullptr);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, big().c_str(), PNG_Z_BEST_SPEED));
    FreeImage_Unload(dib);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*big_dir_);
    delete big_dir_;
  }
  static std::string big() { return *big_dir_ + "/big.png"; }
  // Its bitmap alone: the decoder holds more than that before it starts.
  static constexpr uint64_t kJustItsBitmap = 184ull << 20;

  // Loads big() into bmp and sends its decoder the signal 100 ms into its work (its examination
  // takes a few milliseconds, the decode a few hundred): the load's result, and the decoder's pid
  // in *signalled (0: the decode ended before its decoder was found).
  static int load_big_signalling_its_decoder(FiBitmap& bmp, int signal, pid_t* signalled) {
    std::atomic<bool> finished{false};
    std::atomic<pid_t> hit{0};
    std::thread sender([&] {
      while (!finished && hit == 0) {
        for (const fixture::DecoderProcess& p : fixture::DecoderChildren()) {
          if (!fixture::HoldsOpen(p.pid, big())) continue;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (::kill(p.pid, signal) == 0) hit = p.pid;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const int result = bmp.load(big().c_str(), true);
    finished = true;
    sender.join();
    *signalled = hit;
    return result;
  }

  void expect_good_load_after(FiBitmap& bmp) {
    EXPECT_TRUE(bmp.empty()) << "a failed decode empties the holder";
    ASSERT_EQ(bmp.load(ppm("after.ppm").c_str(), true), 0) << bmp.error();
    expect_bgra(bmp, 0, 1, 0, 0, 255);
  }

  static std::string* big_dir_;
};
std::string* DecoderFailures::big_dir_ = nullptr;

// Also where the host ignores SIGCHLD, so that the kernel reaps the decoder as it ends.
TEST_F(DecoderFailures, ADecoderKilledByASignalIsACrashAndTheCallerLives) {
  for (const bool sigchld_ignored : {false, true}) {
    SCOPED_TRACE(sigchld_ignored ? "SIGCHLD ignored" : "SIGCHLD default");
    std::optional<platform::testing::SigchldIgnored> host;
    if (sigchld_ignored) host.emplace();
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
    pid_t killed = 0;
    const int result = load_big_signalling_its_decoder(bmp, SIGSEGV, &killed);
    ASSERT_NE(killed, 0) << "the decode ended before its decoder was found";
    EXPECT_EQ(result, -1);
    // How a decoder reaped by the kernel ended is known where the kernel keeps it.
    EXPECT_EQ(bmp.error(), !sigchld_ignored || platform::testing::KernelKeepsExitStatus()
                               ? "the decoder crashed (signal 11)"
                               : "the decoder ended without an answer (it ended, how is not known)");
    expect_good_load_after(bmp);
  }
}

// A decoder stopped by a signal in the middle of its decode uses no processor time: it is ended once
// its standstill has lasted, long before its budget could be spent, and the caller goes on.
TEST_F(DecoderFailures, ADecoderStoppedAsItDecodesIsEndedByItsStandstill) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
  bmp.set_decoder_limits({vorn::decoder::kDefaultMemoryBytes, 1.0, 1.0});
  pid_t stopped = 0;
  const int result = load_big_signalling_its_decoder(bmp, SIGSTOP, &stopped);
  ASSERT_NE(stopped, 0) << "the decode ended before its decoder was found";
  EXPECT_EQ(result, -1);
  EXPECT_EQ(bmp.error(), "the decoder used no processor time for 1 s");
  // Stopped before or after its examination: the holder goes on either way.
  ASSERT_EQ(bmp.load(ppm("after.ppm").c_str(), true), 0) << bmp.error();
  expect_bgra(bmp, 0, 1, 0, 0, 255);
}

// Waiting decoders stopped from outside never take their files: each file is given to a decoder
// started for it once the one it went to has stood still, and the other stopped ones are not
// tried at all.
TEST_F(DecoderFailures, AWaitingDecoderThatNeverTakesItsFileIsReplacedByAFreshOne) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0) << bmp.error();  // decoders now wait
  const std::map<pid_t, long long> waiting = fixture::SettledDecoderReads();
  ASSERT_FALSE(waiting.empty()) << "no decoder waits";
  for (const auto& [pid, read] : waiting) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // Stopped indeed (a signal is delivered as its process next runs), so none takes a file.
  const auto all_stopped = [&] {
    size_t stopped = 0;
    for (const fixture::DecoderProcess& p : fixture::DecoderChildren()) stopped += waiting.count(p.pid) != 0 && p.state == 'T';
    return stopped == waiting.size();
  };
  for (int i = 0; i < 5000 && !all_stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(all_stopped());
  bmp.set_decoder_limits({vorn::decoder::kDefaultMemoryBytes, 1.0, 1.0});
  for (const char* name : {"first.ppm", "second.ppm"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(bmp.load(ppm(name).c_str(), true), 0) << bmp.error();
    expect_bgra(bmp, 0, 1, 0, 0, 255);
  }
  // The stopped decoders were ended and reaped.
  EXPECT_TRUE(vorn::decoder::WaitForEndedDecoders(std::chrono::seconds(10)));
  for (const fixture::DecoderProcess& p : fixture::DecoderChildren()) {
    EXPECT_EQ(waiting.count(p.pid), 0u) << "stopped decoder " << p.pid << " is still there";
    if (waiting.count(p.pid) != 0) ::kill(p.pid, SIGKILL);
  }
}

// Its 24-bit bitmap, what FreeImage holds at the peak of its decode, takes 184 MiB beside what the
// decoder holds before it starts: a decoder of less refuses it before decoding, and one of just
// that runs out of memory beside the decode's own buffers.
TEST_F(DecoderFailures, ALoweredMemoryLimitRefusesABigLegalPicture) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
  bmp.set_decoder_limits({160ull << 20, 10.0});
  EXPECT_EQ(bmp.load(big().c_str(), true), -1);
  const std::string prefix = "the image is 8000 x 8000 pixels: decoding it would take ";
  ASSERT_EQ(bmp.error().rfind(prefix, 0), 0u) << bmp.error();
  const uint64_t need = std::strtoull(bmp.error().c_str() + prefix.size(), nullptr, 10);
  EXPECT_GT(need, 184u);
  EXPECT_LT(need, 184u + 64);
  EXPECT_EQ(bmp.error(), prefix + std::to_string(need) + " MiB, more than the decoder's 160 MiB");
  EXPECT_EQ(bmp.width(), 2u) << "a file refused before decoding leaves the bitmap held";
  bmp.set_decoder_limits({need << 20, 10.0});
  EXPECT_EQ(bmp.load(big().c_str(), true), -1);
  EXPECT_EQ(bmp.error(), "the decoder needed more than " + std::to_string(need) + " MiB");
  expect_good_load_after(bmp);
  // Within the default limit the same picture decodes.
  bmp.set_decoder_limits({});
  ASSERT_EQ(bmp.load(big().c_str(), true), 0) << bmp.error();
  EXPECT_EQ(bmp.width(), 8000u);
  EXPECT_EQ(bmp.bpp(), 32u);
}

// A decode that uses more processor time than its budget allows, as a file that loops FreeImage
// would: ended at the budget, which the message names.
TEST_F(DecoderFailures, ALoweredBudgetStopsADecodeThatTakesLonger) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
  bmp.set_decoder_limits(kTinyBudget);
  EXPECT_EQ(bmp.load(big().c_str(), true), -1);
  EXPECT_EQ(bmp.error().rfind("the decoder used more than the ", 0), 0u) << bmp.error();
  EXPECT_NE(bmp.error().find(" s of processor time a PNG of "), std::string::npos) << bmp.error();
  EXPECT_NE(bmp.error().find(" and 8000 x 8000 pixels is allowed"), std::string::npos) << bmp.error();
  expect_good_load_after(bmp);
  // Within the whole budget the same picture decodes.
  bmp.set_decoder_limits({});
  ASSERT_EQ(bmp.load(big().c_str(), true), 0) << bmp.error();
}

TEST_F(DecoderFailures, NoDecoderIsLeftButTheSpares) {
  {
    FiBitmap a, b;
    ASSERT_EQ(a.load(ppm("a.ppm").c_str(), true), 0);
    a.set_decoder_limits(kTinyBudget);
    EXPECT_EQ(a.load(big().c_str(), true), -1);
    ASSERT_EQ(b.load(ppm("b.ppm").c_str(), true), 0);
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(FiBitmap::peek_size(ppm("c.ppm").c_str(), w, h));
  }
  const std::vector<fixture::DecoderProcess> left = fixture::DecoderChildren();
  EXPECT_LE(left.size(), 2u);
  for (const fixture::DecoderProcess& p : left) EXPECT_NE(p.state, 'Z') << "decoder " << p.pid << " was not reaped";
}

// A decoder serves one file and ends, however that ended: every file goes to one that decoded
// nothing before (a file can corrupt FreeImage's heap and still decode).
class DecoderReuse : public DecoderFailures {
 protected:
  // 512 x 512 of noise, 768 KiB: only the decoder that serves it reads that much.
  std::string noisy(const std::string& name) {
    std::string data = "P6\n512 512\n255\n";
    std::mt19937 rng(7);
    for (int i = 0; i < 512 * 512 * 3; ++i) data += static_cast<char>(rng() & 255);
    write(name, data);
    return path(name);
  }
  // Of the decoders that waited before (and what each had read), the one that had the file is
  // gone and reaped; those left read nothing of it.
  static void expect_only_its_decoder_ended(const std::map<pid_t, long long>& before) {
    size_t gone = 0;
    const std::vector<fixture::DecoderProcess> left = fixture::DecoderChildren();
    for (const auto& [pid, read] : before) {
      const auto it = std::find_if(left.begin(), left.end(), [pid = pid](const auto& p) { return p.pid == pid; });
      if (it == left.end()) {
        ++gone;
        continue;
      }
      EXPECT_NE(it->state, 'Z') << "decoder " << pid << " was not reaped";
      EXPECT_EQ(fixture::ReadBytes(pid), read) << "decoder " << pid << " had the file and was kept";
    }
    EXPECT_EQ(gone, 1u);
  }
  // The decoder that served load: one that waited before it, and is gone after it, for it serves
  // one file and ends (0 when none is).
  static pid_t served_by(const std::function<void()>& load) {
    const std::vector<fixture::DecoderProcess> before = fixture::DecoderChildren();
    load();
    const std::vector<fixture::DecoderProcess> after = fixture::DecoderChildren();
    for (const fixture::DecoderProcess& p : before)
      if (std::none_of(after.begin(), after.end(), [&](const auto& q) { return q.pid == p.pid; })) return p.pid;
    return 0;
  }
};

TEST_F(DecoderReuse, ADecoderThatServedAFileWellServesNoOther) {
  const std::string file = noisy("good.ppm");
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(file.c_str(), true), 0) << bmp.error();  // a decoder now waits
  const auto load = [&] { ASSERT_EQ(bmp.load(file.c_str(), true), 0) << bmp.error(); };
  const pid_t first = served_by(load);
  ASSERT_NE(first, 0) << "no waiting decoder served the file";
  const std::vector<fixture::DecoderProcess> left = fixture::DecoderChildren();
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](const auto& p) { return p.pid == first; }))
      << "the decoder that served the file was kept";
  EXPECT_NE(served_by(load), first);
}

// A load after its header peek goes to the decoder that peeked the file, which has examined that
// file alone; a load of any other file, or of the file changed since, goes to another decoder.
TEST_F(DecoderReuse, ALoadAfterAPeekGoesToThePeeksDecoderAndNoOtherLoadDoes) {
  const std::string peeked = noisy("peeked.ppm");
  write("other.ppm", std::string("P6\n2 2\n255\n") + std::string(12, '\x40'));
  FiBitmap bmp;
  // The decoder a peek went to and that still waits, kept for the load: the one of those waiting
  // before that has read since; 0 when none is.
  const auto peeked_by = [&](const std::string& file) {
    const std::map<pid_t, long long> before = fixture::SettledDecoderReads();
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(FiBitmap::peek_size(file.c_str(), w, h));
    const std::map<pid_t, long long> after = fixture::SettledDecoderReads();
    for (const auto& [pid, read] : after) {
      const auto was = before.find(pid);
      if (was != before.end() && read > was->second) return pid;
    }
    return pid_t{0};
  };
  const auto alive = [](pid_t pid) {
    const std::vector<fixture::DecoderProcess> children = fixture::DecoderChildren();
    return std::any_of(children.begin(), children.end(), [&](const auto& p) { return p.pid == pid && p.state != 'Z'; });
  };
  ASSERT_EQ(bmp.load(path("other.ppm").c_str(), true), 0) << bmp.error();  // decoders now wait
  const pid_t peeker = peeked_by(peeked);
  ASSERT_NE(peeker, 0) << "no decoder was kept after the peek";
  EXPECT_FALSE(fixture::HoldsOpen(peeker, fs::canonical(peeked).string())) << "a kept decoder holds the file open";
  const long long read_before = fixture::ReadBytes(peeker);
  // Another file goes elsewhere; the peek's decoder reads nothing of it and still waits.
  ASSERT_EQ(bmp.load(path("other.ppm").c_str(), true), 0) << bmp.error();
  EXPECT_EQ(bmp.width(), 2u);
  EXPECT_TRUE(alive(peeker));
  EXPECT_EQ(fixture::ReadBytes(peeker), read_before);
  // The peeked file goes to it, and it ends with that.
  ASSERT_EQ(bmp.load(peeked.c_str(), true), 0) << bmp.error();
  EXPECT_EQ(bmp.width(), 512u);
  EXPECT_FALSE(alive(peeker)) << "the peek's decoder was kept after decoding";

  // A file changed after its peek is a file the peek's decoder has not seen.
  const pid_t second = peeked_by(peeked);
  ASSERT_NE(second, 0);
  write("peeked.ppm", std::string("P6\n3 1\n255\n") + std::string(9, '\x20'));
  ASSERT_EQ(bmp.load(peeked.c_str(), true), 0) << bmp.error();
  EXPECT_EQ(bmp.width(), 3u);
  EXPECT_TRUE(alive(second)) << "the changed file went to the decoder that peeked it before";

  // So is one rewritten in place with its size and modification time put back.
  const pid_t third = peeked_by(peeked);
  ASSERT_NE(third, 0);
  ASSERT_TRUE(fixture::RewriteInPlaceKeepingSizeAndTime(peeked, std::string("P6\n3 1\n255\n") + std::string(9, '\x60')));
  ASSERT_EQ(bmp.load(peeked.c_str(), true), 0) << bmp.error();
  expect_bgra(bmp, 0, 0, 0x60, 0x60, 0x60);
  EXPECT_TRUE(alive(third)) << "the rewritten file went to the decoder that peeked it before";
}

// The fault that made every file need a decoder of its own: FreeImage's PICT reader writes past its
// row buffer on runs longer than a row and still hands back a picture. The next file, a good
// PNG, loads with its own pixels by the same holder, as a folder's next file does.
TEST_F(DecoderReuse, AFileThatCorruptsTheDecodersHeapCostsNoOtherFile) {
  const std::vector<unsigned char> pict = fixture::pict_with_long_runs();
  write("long-runs.pct", std::string(pict.begin(), pict.end()));
  FIBITMAP* dib = FreeImage_Allocate(64, 48, 24);
  ASSERT_NE(dib, nullptr);
  for (unsigned y = 0; y < 48; ++y) {
    BYTE* row = FreeImage_GetScanLine(dib, static_cast<int>(y));
    for (unsigned x = 0; x < 64; ++x) {
      row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(x * 4);
      row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(y * 5);
      row[3 * x + FI_RGBA_BLUE] = 77;
    }
  }
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, path("good.png").c_str(), 0));
  FreeImage_Unload(dib);
  FiBitmap bmp;
  for (int round = 0; round < 3; ++round) {
    bmp.load(path("long-runs.pct").c_str(), true);  // whatever becomes of it
    ASSERT_EQ(bmp.load(path("good.png").c_str(), true), 0) << bmp.error();
    ASSERT_EQ(bmp.width(), 64u);
    ASSERT_EQ(bmp.height(), 48u);
    for (unsigned y = 0; y < 48; ++y) {
      const unsigned char* row = bmp.bits() + size_t{bmp.pitch()} * y;  // bottom row first
      for (unsigned x = 0; x < 64; ++x) {
        ASSERT_EQ(row[4 * x + 2], x * 4) << x << ", " << y;
        ASSERT_EQ(row[4 * x + 1], y * 5) << x << ", " << y;
        ASSERT_EQ(row[4 * x], 77) << x << ", " << y;
      }
    }
  }
}

TEST_F(DecoderReuse, ADecoderThatRefusedOrFailedAFileIsEndedAndTheNextFileGoesToAnother) {
  const std::string hostile = VORN_HOSTILE_IMAGES_DIR;
  write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not a png after all");
  struct Case {
    const char* what;
    std::string file;
    DecoderLimits limits;
    bool peek;
    const char* why;  // part of the error, for a load
  };
  const Case cases[] = {
      {"refused by its header", hostile + "/memory-bomb-76-bytes.tga", {}, false, "a side above 32768 pixels"},
      {"refused by its header, peeked", hostile + "/memory-bomb-76-bytes.tga", {}, true, ""},
      {"failed to decode", path("broken.png"), {}, false, "cannot decode it as PNG"},
      {"stopped by its budget", big(), kTinyBudget, false, "s of processor time a PNG of"},
      {"refused for the decoder's memory", big(), {kJustItsBitmap, 10.0}, false, "more than the decoder's 184 MiB"},
  };
  const std::string good = noisy("good.ppm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(good.c_str(), true), 0) << bmp.error();  // a decoder that served well waits
    const std::map<pid_t, long long> before = fixture::SettledDecoderReads();
    ASSERT_FALSE(before.empty());
    bmp.set_decoder_limits(c.limits);
    if (c.peek) {
      uint32_t w = 0, h = 0;
      EXPECT_FALSE(FiBitmap::peek_size(c.file.c_str(), w, h));
    } else {
      EXPECT_EQ(bmp.load(c.file.c_str(), true), -1);
      EXPECT_NE(bmp.error().find(c.why), std::string::npos) << bmp.error();
    }
    expect_only_its_decoder_ended(before);
    bmp.set_decoder_limits({});
    const auto load_good = [&] { ASSERT_EQ(bmp.load(good.c_str(), true), 0) << bmp.error(); };
    EXPECT_NE(served_by(load_good), 0) << "the next file was not served by a waiting decoder";
  }
}

// A caller gives a decode up: whenever it is asked, the decoder that had the file is ended and
// reaped, the load says so without blaming the file, the bitmap held so far stays unless its
// pixels were being decoded, and the next file goes to a waiting decoder.
TEST_F(DecoderReuse, AnAbandonedDecodeEndsItsDecoderAndTheNextFileGoesToAnother) {
  struct Case {
    const char* what;
    // Given whether the size was known on an earlier ask and the bytes now: whether to give up.
    std::function<bool(bool known_before, uint64_t bytes)> abandon;
    bool held_kept;
  };
  const Case cases[] = {
      {"at the first ask", [](bool, uint64_t) { return true; }, true},
      {"once the size is known, before the pixels", [](bool, uint64_t bytes) { return bytes == 512u * 512 * 4; }, true},
      {"while the pixels are decoded", [](bool known_before, uint64_t) { return known_before; }, false},
  };
  const std::string good = noisy("good.ppm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0) << bmp.error();
    const std::map<pid_t, long long> before = fixture::SettledDecoderReads();
    ASSERT_FALSE(before.empty());
    bool known = false;
    const auto abandon = [&](uint64_t b) {
      const bool gives_up = c.abandon(known, b);
      known = known || b != 0;
      return gives_up;
    };
    EXPECT_EQ(bmp.load(good.c_str(), true, abandon), -1);
    EXPECT_TRUE(bmp.abandoned());
    EXPECT_EQ(bmp.error(), "the decode was abandoned");
    EXPECT_EQ(bmp.empty(), !c.held_kept);
    expect_only_its_decoder_ended(before);
    const auto load_good = [&] { ASSERT_EQ(bmp.load(good.c_str(), true, [](uint64_t) { return false; }), 0) << bmp.error(); };
    EXPECT_NE(served_by(load_good), 0) << "the next file was not served by a waiting decoder";
    EXPECT_FALSE(bmp.abandoned());
    EXPECT_EQ(bmp.width(), 512u);
  }
}

// The pages of an unloaded picture are written over by a later decode; a picture still held
// keeps its own.
TEST_F(FiBitmapTest, OnlyAnUnloadedPicturesPagesAreReused) {
  auto write_ppm = [&](const std::string& name, unsigned char value) {
    std::string data = "P6\n64 64\n255\n";
    data.append(64 * 64 * 3, static_cast<char>(value));
    write(name, data);
    return path(name);
  };
  FiBitmap a, b, c;
  ASSERT_EQ(a.load(write_ppm("a.ppm", 10).c_str(), true), 0);
  ASSERT_EQ(b.load(write_ppm("b.ppm", 20).c_str(), true), 0);
  a.unload();
  ASSERT_EQ(c.load(write_ppm("c.ppm", 30).c_str(), true), 0);
  ASSERT_EQ(a.load(write_ppm("d.ppm", 40).c_str(), true), 0);
  for (const auto& [bmp, value] : {std::pair<FiBitmap*, int>{&a, 40}, {&b, 20}, {&c, 30}})
    for (unsigned y = 0; y < 64; ++y) {
      const unsigned char* row = bmp->bits() + size_t{bmp->pitch()} * y;
      for (unsigned x = 0; x < 64; ++x) ASSERT_EQ(row[4 * x], value) << "row " << y;
    }
}

// Among them files that looped FreeImage for ever or took it gigabytes: all are refused within
// seconds, by the same holder one after another, and a good picture loads after.
TEST_F(FiBitmapTest, HostileFilesAreRefusedWithinSecondsAndAGoodOneLoadsAfter) {
  FiBitmap bmp;
  bmp.set_decoder_limits({DecoderLimits{}.memory_bytes, 2.0});
  for (const fixture::HostileImage& image : fixture::kHostileImages) {
    ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bmp.load(fixture::HostileImagePath(image).c_str(), true), -1) << image.file;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << image.file;
    EXPECT_NE(bmp.error().find(image.why), std::string::npos) << image.file << ": " << bmp.error();
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(FiBitmap::peek_size(fixture::HostileImagePath(image).c_str(), w, h)) << image.file;
  }
  EXPECT_LT(fixture::ReapedChildrenPeakBytes(), fixture::kLoaderTreePeakBytes);
  EXPECT_LT(fixture::OwnPeakBytes(), fixture::kLoaderTreePeakBytes);
  ASSERT_EQ(bmp.load(ppm("after.ppm").c_str(), true), 0) << bmp.error();
}

// Tiny files of the types FreeImage cannot measure without decoding (or whose header-only read
// allocates), each promising gigabytes or making FreeImage's reader loop for ever.
struct CraftedBomb {
  const char* name;
  std::string bytes;
  const char* why;  // part of the error the load must give
};

std::vector<CraftedBomb> CraftedBombs() {
  using namespace fixture;
  const std::string progressive = Jpeg(0xC2, 32768, 16384, 3);
  return {
      // Within the side and area limits, but its coefficients and picture together are not within
      // the decoder's memory (cut before its end, it is held to no floor).
      {"jpeg-progressive-16384-square.jpg", Jpeg(0xC2, 16384, 16384, 3).substr(0, Jpeg(0xC2, 16384, 16384, 3).size() - 2),
       "MiB, more than the decoder's 1536 MiB"},
      // Within the limits, in a few bytes: a scan without data, or thousands of them.
      {"jpeg-one-empty-scan-16384-square.jpg", Jpeg(0xC0, 16384, 16384, 1, "", JpegScan({1}, 0, 63, 0, "")),
       "its pixel data of 0 bytes is less than what its coding needs for a 16384 x 16384 picture, at least 524288 "
       "bytes (a bit for each of the 4194304 blocks of 8 x 8 samples of its components, in its scans)"},
      {"jpeg-6000-scans-10000-square.jpg",
       Jpeg(0xC2, 10000, 10000, 3, JpegZeroTables(),
            [] {
              std::string scans;
              for (int i = 0; i < 6000; ++i) scans += JpegScan({1u + i % 3u}, 0, 0, 0, std::string(2, '\0'));
              return scans;
            }()),
       "its scan 4 is a first scan of the DC coefficient of component 1, which earlier scans sent down to bit 0"},
      {"mng-png-30000-square.mng", kMngSignature + Mhdr(1, 1) + Ihdr(30000, 30000) + Chunk("IDAT", "x") +
                                       Chunk("IEND", "") + Chunk("MEND", ""),
       "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"jng-progressive-jpeg.jng", kJngSignature + Jhdr(8, 8) + Chunk("JDAT", progressive) + Chunk("IEND", ""),
       "the image is 32768 x 16384 pixels: it would take 2048 MiB, more than the 1024 MiB allowed for one picture"},
      {"ilbm-30000-square.iff", Iff("ILBM", Bmhd(30000, 30000, 24, 0) + IffChunk("BODY", "xy")),
       "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"pbm-20000-square.lbm", Iff("PBM ", Bmhd(20000, 20000, 8, 1) + IffChunk("BODY", "\x80")),
       "the image is 20000 x 20000 pixels: it would take 1526 MiB"},
      {"pbm-rows-cut.lbm", Iff("PBM ", Bmhd(64, 64, 8, 1) + IffChunk("BODY", std::string(128, '\x80'))),
       "its IFF header is not valid: its BODY data ends in row 1 of 64"},
      {"pict-30000-square.pct", Pict(10, 10, PictDirectBits(30000, 30000)),
       "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"pict-progressive-jpeg.pct", Pict(8, 8, Be16(0x8200) + Be32(4096) + std::string(6, '\0') + progressive),
       "the image is 32768 x 16384 pixels: it would take 2048 MiB, more than the 1024 MiB allowed for one picture"},
      // A short comment, then an opcode whose length leads back to it.
      {"pict-opcodes-in-a-loop.pct", Pict(8, 8, Be16(0x00A0) + Be16(0) + Be16(0x00D0) + Be32(0xFFFFFFF6)),
       "its PICT header is not valid: an opcode at byte 562 moves backwards"},
      {"wbmp-30000-square.wbmp", Wbmp(30000, 30000, 16),
       "its WBMP header is not valid: its 30000 x 30000 pixels need 112500000 bytes of rows, the file has 16"},
      {"xbm-30000-square.xbm", Xbm(30000, 30000, 1), "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"jp2-20000-square.jp2", Jp2(10, 10, J2k(20000, 20000)),
       "the image is 20000 x 20000 pixels: it would take 1526 MiB"},
      // A few dozen bytes that promise a 16384 x 16384 picture, which took FreeImage seconds and a
      // gibibyte to decode as black: less than 1/64 of what their coding needs at its densest.
      {"ilbm-24-planes-one-byte-body.iff", Iff("ILBM", Bmhd(16384, 16384, 24, 1) + IffChunk("BODY", "\x80")),
       "its pixel data of 1 byte is less than 1/64 of what its coding needs for a 16384 x 16384 picture, at least "
       "12582912 bytes (PackBits"},
      {"bmp-16384-square.bmp", Bmp(16384, 16384, 8, 0, std::string("\0\1", 2)),
       "its pixel data of 2 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture, at least "
       "268435456 bytes (stored as it is)"},
      {"dds-16384-square.dds", Dds(16384, 16384, "DXT5", "x"), "its pixel data of 1 byte is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"gif-16384-square.gif", Gif(16384, 16384, 0, 16384, 16384, 1), "its pixel data of 1 byte is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"ico-16384-square.ico", Ico(IcoBitmap(16384, 16384, 8, 4)), "its pixel data of 4 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"pcx-16384-square.pcx", Pcx(16384, 16384, 8, 1, true, "\xFF\x00"), "its pixel data of 1 byte is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      // Text: every number is asked for, as FreeImage reads them all.
      {"ppm-16384-square.ppm", Pnm("P3", 16384, 16384, 255, "0 0 0\n"),
       "its pixel data of 6 bytes is less than what its coding needs for a 16384 x 16384 picture, at least 1610612735 bytes"},
      {"pgm-16384-square.pgm", Pnm("P5", 16384, 16384, 255, "0"),
       "its pixel data of 1 byte is less than 1/64 of what its coding needs for a 16384 x 16384 picture, at least 268435456 bytes"},
      {"psd-16384-square.psd", Psd(16384, 16384, 3, 1, std::string(6, '\0')), "its pixel data of 6 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"ras-16384-square.ras", Ras(16384, 16384, 8, 2, "\x80\xFF\x00"), "its pixel data of 2 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"tiff-16384-square.tif", Tiff(16384, 16384, 8, 1, 32773, "\x81\x00"), "its pixel data of 1 byte is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"png-16384-square.png", Png(16384, 16384, 8, 0, 100), "its pixel data of 100 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"sgi-16384-square.sgi", Sgi(16384, 16384, 1, true, 8), "its pixel data of 8 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
      {"tga-16384-square.tga", Tga(16384, 16384, 24, false, std::string(100, '\0')), "its pixel data of 100 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture"},
  };
}

TEST_F(FiBitmapTest, CraftedBombsOfEveryMeasuredTypeCostNothing) {
  for (const CraftedBomb& bomb : CraftedBombs()) {
    write(bomb.name, bomb.bytes);
    const std::string file = path(bomb.name);
    const std::string held = ppm("held.ppm");
    const platform::testing::ChildRun run = platform::testing::RunInChild([&] {
      ::alarm(60);  // a reader that loops for ever ends the child
      FiBitmap bmp;
      if (bmp.load(held.c_str(), true) != 0) return 10;
      if (bmp.load(file.c_str(), true) != -1) return 11;
      if (bmp.error().find(bomb.why) == std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", bomb.name, bmp.error().c_str());
        return 12;
      }
      uint32_t width = 0, height = 0;
      if (FiBitmap::peek_size(file.c_str(), width, height)) return 13;
      return bmp.width() == 2 && bmp.height() == 2 ? 0 : 14;  // nothing changed
    });
    EXPECT_TRUE(run.exited) << bomb.name << " crashed the load or never ended";
    EXPECT_EQ(run.status, 0) << bomb.name;
    EXPECT_LT(run.peak_rise_bytes, fixture::kHostileImagePeakBytes) << bomb.name;
  }
}

// Files that hold just the least their coding can give their picture decode, at that size; those
// of them FreeImage decodes cut short still load cut to 1/64 of that, and are refused below it.
TEST_F(FiBitmapTest, FilesAtTheirExpansionFloorDecode) {
  using namespace fixture;
  const std::string run128("\x81\x00", 2);
  const std::string rle8_row = Repeated(std::string("\xFF\x00", 2), 8) + std::string("\x04\x00", 2);
  std::string rle8;
  for (int y = 0; y < 1024; ++y) rle8 += rle8_row + (y < 1023 ? std::string("\0\0", 2) : std::string("\0\1", 2));
  std::string pcx_palette = "\x0C";
  for (int i = 0; i < 256; ++i) pcx_palette += std::string(3, static_cast<char>(i));
  const size_t pcx_runs = 1024 * 1024 / 63 * 2 + 2;  // 16644 runs of 63, then 4 bytes in 2
  const struct {
    const char* name;
    std::string bytes;
    size_t header;   // bytes before the pixel data
    size_t densest;  // 0: not cut, FreeImage refuses it so
  } files[] = {
      // 8 PackBits runs of 128 a row.
      {"packbits.tif", Tiff(1024, 1024, 8, 1, 32773, Repeated(run128, 1024 * 16)), 0, 0},
      // Runs of 63, then the rest of the last row in one run, then its palette.
      {"runs.pcx", Pcx(1024, 1024, 8, 1, true, Repeated(std::string("\xFF\x00", 2), pcx_runs - 2) + "\xC4\x00" + pcx_palette),
       128, pcx_runs},
      // Four runs of 255 and one of 4, and an end of row (of bitmap at last); and an end of
      // bitmap alone, which leaves every pixel colour 0 (run-length BMP has no floor).
      {"runs.bmp", Bmp(1024, 1024, 8, 1, rle8), 0, 0},
      {"ended-at-once.bmp", Bmp(1024, 1024, 8, 1, std::string("\0\1", 2)), 0, 0},
      // The row table, then 8 runs of 128 a row of each channel.
      {"packbits.psd", Psd(1024, 1024, 3, 1, Repeated(Be16(16), 2 * 3 * 1024) + Repeated(run128, 3 * 1024 * 16)), 0, 0},
      // Stored pixels, and runs of 128 pixels in a count and a pixel.
      {"stored.ppm", Pnm("P6", 1024, 1024, 255, std::string(3 * 1024 * 1024, '\x40')),
       Pnm("P6", 1024, 1024, 255, "").size(), 3 * 1024 * 1024},
      {"stored.tga", Tga(1024, 1024, 24, false, std::string(3 * 1024 * 1024, '\x40')), 18, 3 * 1024 * 1024},
      {"runs.tga", Tga(1024, 1024, 24, true, Repeated(std::string("\xFF\x40\x40\x40", 4), 8192 * 4)), 0, 0},
  };
  for (const auto& f : files) {
    write(f.name, f.bytes);
    FiBitmap bmp;
    EXPECT_EQ(bmp.load(path(f.name).c_str(), true), 0) << f.name << ": " << bmp.error();
    EXPECT_EQ(bmp.width(), 1024u) << f.name;
    EXPECT_EQ(bmp.height(), 1024u) << f.name;
    if (f.densest == 0) continue;
    write(f.name, f.bytes.substr(0, f.header + f.densest / 64));
    EXPECT_EQ(bmp.load(path(f.name).c_str(), true), 0) << f.name << " cut to 1/64 of its data: " << bmp.error();
    EXPECT_EQ(bmp.width(), 1024u) << f.name;
    write(f.name, f.bytes.substr(0, f.header + f.densest / 64 - 1));
    EXPECT_EQ(bmp.load(path(f.name).c_str(), true), -1) << f.name << " cut below 1/64 of its data";
    EXPECT_EQ(bmp.error().find("its pixel data of " + std::to_string(f.densest / 64 - 1) + " bytes is less than 1/64 of"), 0u)
        << f.name << ": " << bmp.error();
  }
}

// A byte-encoded Sun raster cut in a run shows its data up to its last whole run and black after
// it, where FreeImage alone goes on with the last byte it read (and a byte a read, for as long).
TEST_F(FiBitmapTest, ASunRasterCutInARunIsBlackAfterItsLastWholeRun) {
  using namespace fixture;
  // 1000 x 1000 BGR pixels, 3,000,000 bytes in runs of 256 that cross pixels and rows, none black.
  const auto run_value = [](uint64_t run) { return static_cast<unsigned char>(1 + run * 37 % 255); };
  std::string runs;
  for (uint64_t run = 0; run < 2000; ++run) runs += std::string("\x80\xFF") + static_cast<char>(run_value(run));
  write("cut.ras", Ras(1000, 1000, 24, 2, runs + "\x80\xFF"));
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(path("cut.ras").c_str(), true), 0) << bmp.error();
  ASSERT_EQ(bmp.width(), 1000u);
  ASSERT_EQ(bmp.height(), 1000u);
  // 2000 runs of 256 bytes: 170 rows and 2/3 of a pixel.
  unsigned wrong = 0;
  for (uint64_t y = 0; y < 1000; ++y) {
    for (uint64_t x = 0; x < 1000; ++x) {
      const unsigned char* p = bmp.bits() + (999 - y) * bmp.pitch() + x * 4;
      for (uint64_t i = 0; i < 3; ++i) {
        const uint64_t at = (y * 1000 + x) * 3 + i;
        wrong += p[i] != (at < 2000 * 256 ? run_value(at / 256) : 0);
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Stored Sun raster rows cut short show black after the data, where FreeImage alone repeats the
// last row it read at 24 and 32 bits (it reads them through a buffer of its own).
TEST_F(FiBitmapTest, AStoredSunRasterCutShortIsBlackAfterItsData) {
  using namespace fixture;
  constexpr uint64_t kSide = 100, kRows = 40;  // and half a row more
  for (const uint32_t depth : {8u, 24u, 32u}) {
    SCOPED_TRACE(::testing::Message() << depth << " bits");
    const uint64_t row_bytes = kSide * depth / 8;
    // Every byte of a row is its row's value, so the order of its samples does not matter.
    const auto value = [](uint64_t y) { return static_cast<unsigned char>(1 + y * 7 % 250); };
    std::string data;
    for (uint64_t y = 0; y < kRows; ++y) data += std::string(row_bytes, static_cast<char>(value(y)));
    data += std::string(row_bytes / 2, static_cast<char>(value(kRows)));
    write("cut.ras", Ras(kSide, kSide, depth, 1, data));
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(path("cut.ras").c_str(), true), 0) << bmp.error();
    ASSERT_EQ(bmp.width(), kSide);
    unsigned wrong = 0;
    for (uint64_t y = 0; y < kSide; ++y) {
      for (uint64_t x = 0; x < kSide; ++x) {
        const unsigned char* p = bmp.bits() + (kSide - 1 - y) * bmp.pitch() + x * 4;
        const uint64_t at = y * row_bytes + x * depth / 8;  // the pixel's first byte in the data
        // A grey 8-bit picture shows its byte; a cut through a pixel leaves it part black.
        const unsigned char want = at + depth / 8 <= data.size() ? value(y) : 0;
        for (int i = 0; i < 3; ++i) wrong += at + depth / 8 <= data.size() || at >= data.size() ? p[i] != want : 0;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The same readers let through what FreeImage decodes, at the size it decodes.
TEST_F(FiBitmapTest, SmallFilesOfTheMeasuredTypesStillLoad) {
  using namespace fixture;
  struct Good {
    std::string name;
    unsigned width, height;
  };
  std::vector<Good> goods;
  auto saved = [&](const std::string& name, FREE_IMAGE_FORMAT fif, int bpp, int flags) {
    FIBITMAP* dib = FreeImage_Allocate(64, 48, bpp);  // JPEG 2000's coder needs 32 pixels a side
    ASSERT_NE(dib, nullptr);
    if (bpp == 8) {
      RGBQUAD* pal = FreeImage_GetPalette(dib);
      for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    EXPECT_TRUE(FreeImage_Save(fif, dib, path(name).c_str(), flags)) << name;
    FreeImage_Unload(dib);
    goods.push_back({name, 64, 48});
  };
  saved("baseline.jpg", FIF_JPEG, 24, JPEG_BASELINE);
  saved("progressive.jpg", FIF_JPEG, 24, JPEG_PROGRESSIVE);
  saved("code.j2k", FIF_J2K, 24, 0);
  saved("boxes.jp2", FIF_JP2, 24, 0);
  saved("palette.gif", FIF_GIF, 8, 0);
  saved("alpha.jng", FIF_JNG, 32, 0);

  // An MNG around a PNG FreeImage writes.
  FIBITMAP* dib = FreeImage_Allocate(6, 4, 24);
  FIMEMORY* mem = FreeImage_OpenMemory();
  ASSERT_TRUE(FreeImage_SaveToMemory(FIF_PNG, dib, mem, 0));
  BYTE* png = nullptr;
  DWORD png_size = 0;
  ASSERT_TRUE(FreeImage_AcquireMemory(mem, &png, &png_size));
  write("movie.mng", kMngSignature + Mhdr(6, 4) + std::string(reinterpret_cast<char*>(png) + 8, png_size - 8) +
                         Chunk("MEND", ""));
  FreeImage_CloseMemory(mem);
  FreeImage_Unload(dib);
  goods.push_back({"movie.mng", 6, 4});

  write("two-planes.iff", Iff("ILBM", Bmhd(2, 2, 1, 0) + IffChunk("CMAP", "\x00\x00\x00\xFF\xFF\xFF") +
                                          IffChunk("BODY", "\x80\x00\x40\x00")));
  goods.push_back({"two-planes.iff", 2, 2});
  write("packed.lbm", Iff("PBM ", Bmhd(4, 2, 8, 1) + IffChunk("BODY", "\xFD\x07\x03wxyz")));
  goods.push_back({"packed.lbm", 4, 2});
  const std::string row = "\x07\x05" + std::string("\x10\x20\x30\x40\x50\x60", 6);
  write("direct.pct", Pict(2, 2, PictDirectBits(2, 2) + row + row));
  goods.push_back({"direct.pct", 2, 2});
  write("phone.wbmp", Wbmp(20, 3, 9));
  goods.push_back({"phone.wbmp", 20, 3});
  write("bits.xbm", Xbm(10, 3, 6));
  goods.push_back({"bits.xbm", 10, 3});
  write("c64.koa", Koala());
  goods.push_back({"c64.koa", 320, 200});

  for (const Good& good : goods) {
    FiBitmap bmp;
    EXPECT_EQ(bmp.load(path(good.name).c_str(), true), 0) << good.name << ": " << bmp.error();
    EXPECT_EQ(bmp.width(), good.width) << good.name;
    EXPECT_EQ(bmp.height(), good.height) << good.name;
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(FiBitmap::peek_size(path(good.name).c_str(), width, height)) << good.name;
    EXPECT_EQ(width, good.width) << good.name;
  }
}

// The picture the decoder hands back is bounded at 32 bits a pixel, whatever its depth; what its
// decode holds at its peak, by the decoder's own limit.
TEST(ImageSizeProblem, ThePictureIsBoundedAt32BitsAndItsDecodeByTheDecodersLimit) {
  constexpr uint64_t kDefault = vorn::decoder::kDefaultMemoryBytes;
  struct Case {
    uint64_t w, h;
    unsigned peak_bits;  // a pixel, at the decode's peak
    uint64_t memory_bytes;
    const char* why;  // empty: decoded
  } cases[] = {
      {32768, 8192, 32, kDefault, ""},
      {32769, 1, 32, kDefault, "a side above 32768 pixels is refused"},
      {1, 32769, 8, kDefault, "a side above 32768 pixels is refused"},
      {32768, 8193, 32, kDefault, "it would take 1025 MiB, more than the 1024 MiB allowed for one picture"},
      {0, 5, 32, kDefault, "it has no pixels"},
      {1, 1, 1, kDefault, ""},
      // A picture of 1 GiB whose decode holds 1536 MiB, and one that holds more.
      {16384, 16384, 48, kDefault, ""},
      {16384, 16384, 64, kDefault, "decoding it would take 2048 MiB, more than the decoder's 1536 MiB"},
      // A progressive 4:4:4 JPEG of 12000 x 12000: 549 MiB of picture, its decode 1236 MiB; an
      // RGB JPEG 2000 of 10000 x 10000, 32-bit samples beside FreeImage's copy: 1431 MiB.
      {12000, 12000, 72, kDefault, ""},
      {10000, 10000, 120, kDefault, ""},
      // A picture too large is refused for that, however little its decode holds.
      {20000, 20000, 8, kDefault, "it would take 1526 MiB, more than the 1024 MiB allowed for one picture"},
      // A decoder given less.
      {8000, 8000, 24, 160ull << 20, "decoding it would take 184 MiB, more than the decoder's 160 MiB"},
      {8000, 8000, 24, 184ull << 20, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorn::decode_limits_problem(c.w, c.h, c.peak_bits, c.memory_bytes), c.why)
        << c.w << " x " << c.h << " at " << c.peak_bits << " bits";
    EXPECT_EQ(vorn::image_size_problem(c.w, c.h), std::string(c.why).find("decoding") == 0 ? "" : c.why)
        << "the picture alone, " << c.w << " x " << c.h;
  }
  // Past what 64 bits hold: refused, not wrapped.
  EXPECT_EQ(vorn::decode_memory_problem(uint64_t{1} << 32, uint64_t{1} << 32, 128, kDefault).find("decoding it would take "), 0u);
}

TEST(DescribedSize, HeadersFreeImageCannotReadAloneAreMeasured) {
  using Head = std::vector<unsigned char>;
  // GIF: a 2-entry global colour table, a comment extension, then a 300 x 5 picture on a 10 x 400 screen,
  // and a block of LZW data enough for it.
  Head gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 0x90, 1, 0x80, 0, 0, 1, 2, 3, 4, 5, 6,
              0x21, 0xFE, 2, 'h', 'i', 0, 0x2C, 0, 0, 0, 0, 0x2C, 1, 5, 0, 0, 2, 200};
  gif.resize(gif.size() + 200, 0x55);
  gif.push_back(0);
  // The size read from the first n bytes of a file of that type; false when they do not say.
  vorn::DescribedSize size;
  const auto measured = [&size](FREE_IMAGE_FORMAT type, const Head& head, size_t n) {
    const vorn::Measured m = vorn::measure_image(type, vorn::memory_bytes(head.data(), n));
    if (m.known) size = m.size;
    return m.known;
  };
  ASSERT_TRUE(measured(FIF_GIF, gif, gif.size()));
  EXPECT_EQ(size.width, 300u);
  EXPECT_EQ(size.height, 5u) << "the picture's size, not its screen's";
  EXPECT_FALSE(measured(FIF_GIF, gif, 26)) << "the picture lies beyond the head";
  // SGI: 3 channels of 2 bytes, 70 x 9.
  Head sgi = {0x01, 0xDA, 0, 2, 0, 3, 0, 70, 0, 9, 0, 3};
  sgi.resize(512 + 70 * 9 * 3 * 2 / 64 + 1);  // the 512-byte header, and a share of the rows
  ASSERT_TRUE(measured(FIF_SGI, sgi, sgi.size()));
  EXPECT_EQ(size.width, 70u);
  EXPECT_EQ(size.height, 9u);
  EXPECT_EQ(size.bits_per_pixel, 48u);
  EXPECT_FALSE(measured(FIF_SGI, gif, gif.size()));
  EXPECT_FALSE(measured(FIF_DDS, sgi, sgi.size()));
}

TEST(FreeImageLockTest, ReentrantOnOneThread) {
  platform::CriticalSectionLock outer(FreeImageLock());
  FiBitmap bmp;
  EXPECT_EQ(bmp.unload(), 0);  // takes the lock again while held
}

TEST(FreeImageLockTest, EachModuleHasItsOwn) {
  using LockFn = void* (*)();
  void* a = dlopen("./libfi_lock_module_a.so", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(a, nullptr) << dlerror();
  void* b = dlopen("./libfi_lock_module_b.so", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(b, nullptr) << dlerror();
  auto lock_a = reinterpret_cast<LockFn>(dlsym(a, "module_free_image_lock"));
  auto lock_b = reinterpret_cast<LockFn>(dlsym(b, "module_free_image_lock"));
  ASSERT_NE(lock_a, nullptr);
  ASSERT_NE(lock_b, nullptr);
  EXPECT_NE(lock_a(), lock_b());
  EXPECT_NE(lock_a(), static_cast<void*>(&FreeImageLock()));
  EXPECT_NE(lock_b(), static_cast<void*>(&FreeImageLock()));
  // Nothing of the holder is exported for another module to bind to.
  EXPECT_EQ(dlsym(a, "_Z13FreeImageLockv"), nullptr);
  dlclose(b);
  dlclose(a);
}

}  // namespace
