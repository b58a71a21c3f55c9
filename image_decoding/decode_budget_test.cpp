// The processor-time budget of a decode: what its table gives, that files of real encoders keep
// well within it, and that floods of work from a few bytes are ended at it.
#include "decode_budget.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "crafted_images_for_tests.h"
#include "image_decoder_client.h"
#include "image_header_check.h"
#include "libjpeg_writer_for_tests.h"

namespace {

namespace fs = std::filesystem;
using vorn::decoder::BudgetFor;
using vorn::decoder::Coding;

constexpr Coding kCodings[] = {Coding::stored, Coding::jpeg, Coding::jpeg_progressive, Coding::jpeg_arithmetic,
                               Coding::jpeg2000, Coding::png, Coding::gif, Coding::tiff, Coding::other};

// The most tiles a JPEG 2000 codestream holds: its tile-parts name them in 16 bits, and the
// decoder takes no more.
constexpr uint64_t kMostTiles = 65535;

// A grey 255 x 257 codestream in tiles of a pixel, of which it holds those given, each a tile-part
// of one empty packet: the smallest a tile can be.
std::string TilesOfAPixel(uint64_t held) {
  using namespace fixture;
  // No SOP markers, no quantization: what FreeImage's decoder reads without a word.
  const std::string main = J2kSegment(0xFF52, std::string("\0\0\0\x01\0\0\x04\x04\0\x01", 10)) +
                           J2kSegment(0xFF5C, std::string("\x40\x40", 2));
  std::string parts;
  for (uint64_t t = 0; t < held; ++t) parts += J2kTilePart(static_cast<unsigned>(t), 0, "", std::string(1, '\0'));
  return J2kStream(J2kSiz(255, 257, 1, 1, 1), main, parts);
}

// A file of 2 MB gets no more time than three times what the slowest valid file of its coding and
// picture takes, up to the largest picture the limits take (some 57 s: a grey arithmetic-coded
// JPEG at 16384 x 16384, where a flat one of cjpeg's 100 scans takes 17.6 s); the time grows with
// its bytes and pixels.
TEST(DecodeBudget, FewBytesGetLittleTimeWhateverPictureTheyPromise) {
  constexpr uint64_t kTwoMb = 2u << 20;
  for (const Coding c : kCodings) {
    SCOPED_TRACE(static_cast<int>(c));
    const double largest = BudgetFor(c, "X", kTwoMb, 16384, 16384, 1, 0).seconds;
    // JPEG 2000's tiles, as many as a codestream holds, add to that.
    EXPECT_LE(BudgetFor(c, "X", kTwoMb, 16384, 16384, 1, kMostTiles).seconds, 60.0);
    // 10000 x 10000 of three samples is the largest RGB JPEG 2000 the decoder's memory holds.
    EXPECT_LE(BudgetFor(c, "X", kTwoMb, 10000, 10000, 3, kMostTiles).seconds, 60.0);
    // A picture not measured before its decode counts as the largest.
    EXPECT_GE(BudgetFor(c, "X", kTwoMb, 0, 0, 1, 0).seconds, largest);
    EXPECT_LT(BudgetFor(c, "X", kTwoMb, 640, 480, 1, 0).seconds, BudgetFor(c, "X", kTwoMb, 8000, 8000, 1, 0).seconds);
    EXPECT_LT(BudgetFor(c, "X", 1000, 640, 480, 1, 0).seconds, BudgetFor(c, "X", 100u << 20, 640, 480, 1, 0).seconds);
  }
  // Not yet examined, a file gets its bytes' share, not that of a picture it may promise.
  EXPECT_LT(BudgetFor(Coding::unknown, "", 1000, 0, 0, 0, 0).seconds, 1.1);
  EXPECT_LT(BudgetFor(Coding::unknown, "", 100u << 20, 0, 0, 0, 0).seconds, BudgetFor(Coding::unknown, "", 1u << 30, 0, 0, 0, 0).seconds);
}

// Bytes a picture cannot be made of give no time: a 64 x 64 picture padded to gigabytes gets what
// one of a few hundred kilobytes gets, and no size a file system gives breaks the arithmetic.
TEST(DecodeBudget, BytesPastWhatTheCodingCanUseGiveNoTime) {
  constexpr uint64_t kHuge[] = {uint64_t{4} << 30, uint64_t{9} << 50, uint64_t{INT64_MAX}};
  for (const Coding c : kCodings) {
    SCOPED_TRACE(static_cast<int>(c));
    const double padded = BudgetFor(c, "X", kHuge[0], 64, 64, 3, 0).seconds;
    EXPECT_LT(padded, 2.0);
    for (const uint64_t bytes : kHuge) EXPECT_EQ(BudgetFor(c, "X", bytes, 64, 64, 3, 0).seconds, padded);
  }
  // Before examination, the most any coding can use for the largest picture: gigabytes count.
  EXPECT_LT(BudgetFor(Coding::unknown, "", kHuge[0], 0, 0, 0, 0).seconds, BudgetFor(Coding::unknown, "", kHuge[1], 0, 0, 0, 0).seconds);
  for (const uint64_t bytes : kHuge) {
    const vorn::decoder::DecodeBudget b = BudgetFor(Coding::unknown, "", bytes, 0, 0, 0, 0);
    EXPECT_TRUE(std::isfinite(b.seconds));
    if (bytes != kHuge[0]) {
      EXPECT_EQ(b.seconds, BudgetFor(Coding::unknown, "", kHuge[2], 0, 0, 0, 0).seconds);
    }
    EXPECT_NE(vorn::decoder::OverBudgetText(b).find(" s of processor time a file of "), std::string::npos);
  }
}

// JPEG 2000's tiles give time only as its codestream holds them, a tile-part of 14 bytes at least
// each: a SIZ that promises 65535 tiles of a pixel and holds one gets what a file of one tile gets,
// one that holds them all three times what the slowest tiles of real encoders take (RGBA tiles of
// 4 x 4, irreversible: 16.3 us a tile). No count a caller passes gives more than a codestream can
// name, and no other coding has tiles.
TEST(DecodeBudget, JpegTwoThousandTilesGiveTimeOnlyAsTheCodestreamHoldsThem) {
  struct Case {
    const char* name;
    uint64_t held;
  };
  const Case cases[] = {{"one_of_65535", 1}, {"half", kMostTiles / 2}, {"every_one", kMostTiles}};
  const auto budget = [](uint64_t bytes, uint64_t tiles) {
    return BudgetFor(Coding::jpeg2000, "J2K", bytes, 255, 257, 1, tiles).seconds;
  };
  const double one_tile = budget(1000, 1) - budget(1000, 0);
  EXPECT_LT(one_tile, 0.001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string codestream = TilesOfAPixel(c.held);
    const vorn::Measured m = vorn::measure_image(FIF_J2K, vorn::memory_bytes(codestream.data(), codestream.size()));
    ASSERT_EQ(m.problem, "");
    EXPECT_EQ(m.tiles, c.held);
    EXPECT_NEAR(budget(codestream.size(), m.tiles) - budget(codestream.size(), 0), c.held * one_tile, 1e-9);
  }
  EXPECT_GE(budget(1000, kMostTiles) - budget(1000, 0), kMostTiles * 3 * 16.3e-6);
  EXPECT_EQ(budget(1000, uint64_t{1} << 40), budget(1000, uint64_t{1} << 16));
  for (const Coding c : kCodings) {
    if (c == Coding::jpeg2000) continue;
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(BudgetFor(c, "X", 1000, 255, 257, 1, kMostTiles).seconds, BudgetFor(c, "X", 1000, 255, 257, 1, 0).seconds);
  }
}

TEST(DecodeBudget, TheRefusalSaysWhatWasExceeded) {
  struct Case {
    const char* type;
    uint64_t bytes, width, height;
    const char* says;
  };
  // Sizes to the nearest unit: 2,089,748 bytes are 2 MB, 1,048,064 are 1 MB, not 1024 KB.
  const Case cases[] = {
      {"JPEG", 12700, 16384, 16384, "a JPEG of 12 KB and 16384 x 16384 pixels"},
      {"JPEG", 12800, 16, 16, "a JPEG of 13 KB and 16 x 16 pixels"},
      {"XBM", 900, 640, 480, "an XBM of 900 bytes and 640 x 480 pixels"},
      {"PNG", 2089748, 0, 0, "a PNG of 2 MB"},
      {"PNG", 1048064, 0, 0, "a PNG of 1 MB"},
      {"TIFF", 5u << 20, 0, 0, "a TIFF of 5 MB"},
      {"RAW", 5u << 20, 0, 0, "a RAW of 5 MB"},
      {"JPEG-XR", 5u << 20, 0, 0, "a JPEG XR of 5 MB"},
      {"", 1, 0, 0, "a file of 1 byte"},
  };
  for (const Case& c : cases) {
    const vorn::decoder::DecodeBudget b = BudgetFor(Coding::jpeg, c.type, c.bytes, c.width, c.height, 3, 0);
    char allowed[32];
    std::snprintf(allowed, sizeof allowed, "%.1f", std::floor(b.seconds * 10) / 10);
    EXPECT_EQ(vorn::decoder::OverBudgetText(b),
              std::string("the decoder used more than the ") + allowed + " s of processor time " + c.says + " is allowed");
  }
}

// The figure a refusal names is the budget rounded down, so that no refusal reads as though the
// decoder used no more than it was allowed; below a second, to the hundredth.
TEST(DecodeBudget, TheRefusalNamesTheBudgetRoundedDown) {
  const struct {
    double seconds;
    const char* says;
  } cases[] = {{0.849, "0.84"}, {0.8, "0.80"}, {0.05, "0.05"}, {0.999, "0.99"}, {1.0, "1.0"}, {14.99, "14.9"}, {1e300, "1000000000000.0"}};
  for (const auto& c : cases) {
    vorn::decoder::DecodeBudget b;
    b.seconds = c.seconds;
    b.allowed = "a JPEG";
    EXPECT_EQ(vorn::decoder::OverBudgetText(b),
              std::string("the decoder used more than the ") + c.says + " s of processor time a JPEG is allowed")
        << c.seconds;
  }
}

class DecodeWithinBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/decode_budget_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static vorn::decoder::Decoded decode(const std::string& path, const DecoderLimits& limits = {}) {
    int fd = -1;
    const std::string why = vorn::decoder::OpenImageFile(path.c_str(), &fd);
    if (!why.empty()) {
      vorn::decoder::Decoded d;
      d.error = why;
      return d;
    }
    vorn::decoder::Decoded d = vorn::decoder::Decode(fd, path.c_str(), true, limits, nullptr);
    ::close(fd);
    return d;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

// Files real encoders wrote, of every coding the table has a row for and at the largest sizes the
// test data holds: each takes at most a third of its budget, on however busy a machine, for the
// budget counts the decoder's processor time.
TEST_F(DecodeWithinBudget, FilesOfRealEncodersUseAThirdOfTheirBudgetAtMost) {
  const std::string data = VORN_IMAGE_TESTDATA_DIR;
  const char* files[] = {
      "jpeg/arith-progressive-420-flat-11000-square.jpg",
      "jpeg/arith-gradient-grey-6000x4000.jpg",
      "jpeg/progressive-flat-grey-4000-square.jpg",
      "jpeg/pillow-444-quality-95-photo.jpg",
      "encoded/tiff-lerc-flat-4strips-16384x16384-tiffcp.tif",
      "encoded/tiff-jbig-flat-16384x16384-tiffcp.tif",
      "encoded/webp-lossless-flat-4096x4096-cwebp.webp",
      "encoded/png-la8-grey-alpha-4000x3000-pil.png",
      "encoded/ras-rle-bilevel-flat-1920x1080-pnmtorast.ras",
      "j2k/flat-grey-2048-square-tiles-256-layers-5.jp2",
      "j2k/sop-layers-5-precincts-down-to-2.j2k",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const vorn::decoder::Decoded d = decode(data + "/" + file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_GT(d.budget_seconds, 0.0);
    EXPECT_LE(d.cpu_seconds, d.budget_seconds / 3) << "of a budget of " << d.budget_seconds << " s";
  }
}

// The slowest scripts libjpeg's own encoder takes (cjpeg's most scans, 100: a DC scan, then three
// bands of each component at every bit from 10 down to 0), Huffman- and arithmetic-coded, of a flat
// 3000 x 3000 picture at full sampling: each uses at most a third of its budget.
TEST_F(DecodeWithinBudget, TheMostScansAnEncoderWritesUseAThirdOfTheBudgetAtMost) {
  std::vector<jpeg_scan_info> script;
  script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int c = 0; c < 3; ++c)
    for (const auto& [ss, se] : {std::pair{1, 5}, std::pair{6, 20}, std::pair{21, 63}}) {
      script.push_back({1, {c, 0, 0, 0}, ss, se, 0, 10});
      for (int al = 9; al >= 0; --al) script.push_back({1, {c, 0, 0, 0}, ss, se, al + 1, al});
    }
  ASSERT_EQ(script.size(), 100u);
  for (const bool arithmetic : {false, true}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
    const std::string file = fixture::WriteJpegWithLibjpeg(
        3000, 3000, 3,
        [&](jpeg_compress_struct& c) {
          for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
          c.scan_info = script.data();
          c.num_scans = static_cast<int>(script.size());
          c.arith_code = arithmetic ? TRUE : FALSE;
        },
        [](unsigned, unsigned, int c) { return static_cast<unsigned char>(60 + 50 * c); });
    ASSERT_FALSE(file.empty());
    const vorn::decoder::Decoded d = decode(write("scans.jpg", file));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_LE(d.cpu_seconds, d.budget_seconds / 3) << "of a budget of " << d.budget_seconds << " s";
  }
}

// A JNG is budgeted by the JPEG it holds, as that JPEG alone would be: here a grey progressive
// stream of the most scans libjpeg writes, whose budget as a JNG is that of the .jpg (less than a
// millisecond apart, for the JNG's chunks), not the most any JPEG coding gets.
TEST_F(DecodeWithinBudget, AJngIsBudgetedByTheJpegItHolds) {
  std::vector<jpeg_scan_info> script;
  script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
  for (const auto& [ss, se] : {std::pair{1, 5}, std::pair{6, 20}, std::pair{21, 63}}) {
    script.push_back({1, {0, 0, 0, 0}, ss, se, 0, 10});
    for (int al = 9; al >= 0; --al) script.push_back({1, {0, 0, 0, 0}, ss, se, al + 1, al});
  }
  const std::string jpeg = fixture::WriteJpegWithLibjpeg(
      1000, 800, 1,
      [&](jpeg_compress_struct& c) {
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
      },
      [](unsigned x, unsigned y, int) { return static_cast<unsigned char>(x ^ y); });
  ASSERT_FALSE(jpeg.empty());
  const std::string jng = fixture::kJngSignature +
                          fixture::Chunk("JHDR", fixture::Be32(1000) + fixture::Be32(800) +
                                                     std::string{'\x08', '\x08', '\x08', '\x08', 0, 0, 0, 0}) +
                          fixture::Chunk("JDAT", jpeg.substr(0, 5000)) + fixture::Chunk("JDAT", jpeg.substr(5000)) +
                          fixture::Chunk("IEND", "");
  const vorn::decoder::Decoded as_jpg = decode(write("scans.jpg", jpeg));
  const vorn::decoder::Decoded as_jng = decode(write("scans.jng", jng));
  ASSERT_TRUE(as_jpg.ok) << as_jpg.error;
  ASSERT_TRUE(as_jng.ok) << as_jng.error;
  EXPECT_EQ(std::memcmp(as_jpg.pixels.data(), as_jng.pixels.data(), size_t{as_jpg.pitch} * as_jpg.height), 0);
  EXPECT_NEAR(as_jng.budget_seconds, as_jpg.budget_seconds, 1e-3);
}

// A JNG with an alpha layer, as FreeImage writes one: its JPEG and the PNG of its alpha, of a flat
// 8000 x 8000 picture, within a third of a budget that counts both.
TEST_F(DecodeWithinBudget, AJngsAlphaLayerIsBudgetedBesideItsJpeg) {
  FIBITMAP* dib = FreeImage_Allocate(8000, 8000, 32);
  ASSERT_NE(dib, nullptr);
  for (unsigned y = 0; y < 8000; ++y) {
    BYTE* row = FreeImage_GetScanLine(dib, static_cast<int>(y));
    for (unsigned x = 0; x < 8000; ++x) std::memcpy(row + 4 * x, "\x5a\x78\xc8\x80", 4);
  }
  const std::string path = (dir_ / "alpha.jng").string();
  ASSERT_TRUE(FreeImage_Save(FIF_JNG, dib, path.c_str(), 0));
  FreeImage_Unload(dib);
  const vorn::decoder::Decoded d = decode(path);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_LE(d.cpu_seconds, d.budget_seconds / 3) << "of a budget of " << d.budget_seconds << " s";
}

// JPEG 2000 in tiles of a pixel, 65535 of them (OpenJPEG sets up and copies out each tile whatever
// its pixels: some 7 us a grey one): the decoder passes on the tiles its codestream holds, and the
// budget they give is used to a third at most. One that promises as many and holds one gets a
// tile's share alone.
TEST_F(DecodeWithinBudget, TilesOfAPixelGetTheirShareAndUseAThirdOfItAtMost) {
  struct Case {
    uint64_t held;
    bool a_third;  // the tiles' cost is backed: a third of the budget at most
  };
  for (const Case& c : {Case{kMostTiles, true}, Case{1, false}}) {
    SCOPED_TRACE(c.held);
    const std::string codestream = TilesOfAPixel(c.held);
    const vorn::decoder::Decoded d = decode(write("tiles.j2k", codestream));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 255u);
    EXPECT_EQ(d.budget_seconds, BudgetFor(Coding::jpeg2000, "J2K", codestream.size(), 255, 257, 1, c.held).seconds);
    if (c.a_third) {
      EXPECT_LE(d.cpu_seconds, d.budget_seconds / 3) << "of a budget of " << d.budget_seconds << " s";
    }
  }
}

// A file padded with a hole past any size a picture needs, up to petabytes where the file system
// allows it (tmpfs does): its budget is that of its picture, and nothing in the arithmetic of
// its clocks breaks; the 64 x 64 picture before the hole loads.
TEST_F(DecodeWithinBudget, AHugeHoleAfterThePictureLoadsWithThePicturesBudget) {
  const std::string picture = fixture::WriteJpegWithLibjpeg(
      64, 64, 3, [](jpeg_compress_struct&) {}, [](unsigned x, unsigned, int c) { return static_cast<unsigned char>(x * 4 + c); });
  ASSERT_FALSE(picture.empty());
  const std::string folder = fs::exists("/dev/shm") ? "/dev/shm" : dir_.string();
  const std::string path = folder + "/decode_budget_test_hole_" + std::to_string(::getpid()) + ".jpg";
  int tried = 0;
  for (const uint64_t size : {uint64_t{4} << 30, uint64_t{5} << 50}) {
    SCOPED_TRACE(size);
    {
      std::ofstream(path, std::ios::binary) << picture;
    }
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) continue;  // past what this file system holds
    ++tried;
    const vorn::decoder::Decoded d = decode(path);
    ::unlink(path.c_str());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 64u);
    EXPECT_LT(d.budget_seconds, 2.0);
  }
  EXPECT_GE(tried, 1);
}

// What a refusal for the budget says, and the time it names: at least the budget, and not far
// past it (the caller reads the decoder's time every quarter second; the decoder's own limit,
// twice the budget and 2 s in whole seconds, backs that).
void expect_ended_at_its_budget(const vorn::decoder::Decoded& d, const char* type, uint64_t bytes, uint64_t width,
                                uint64_t height, Coding coding, unsigned components) {
  ASSERT_FALSE(d.ok);
  const vorn::decoder::DecodeBudget budget = BudgetFor(coding, type, bytes, width, height, components);
  ASSERT_EQ(d.error, vorn::decoder::OverBudgetText(budget));
  EXPECT_GE(d.cpu_seconds, budget.seconds - 0.05);
  EXPECT_LE(d.cpu_seconds, vorn::decoder::OwnCpuLimitSeconds(budget.seconds) + 1);
}

// A flood of work in a few bytes, ended at its budget: 704 scans of flat coefficients of an
// arithmetic-coded progressive 8192 x 8192 picture (30 s of decoding), within the 896 visits of a
// component ITU T.81 allows.
TEST_F(DecodeWithinBudget, FloodsOfWorkAreEndedAtTheirBudget) {
  const std::string scans = std::string(VORN_HOSTILE_IMAGES_DIR) + "/jpeg-arith-704-scans-8192-flat.jpg";
  expect_ended_at_its_budget(decode(scans), "JPEG", fs::file_size(scans), 8192, 8192, Coding::jpeg_arithmetic, 1);
}

// A host whose interval timer interrupts every wait of the loading thread (profilers set one, and
// some scripting hosts): the decoder's time is read and judged on every wake, so the same flood
// is still ended at its budget, here a tenth of the whole.
TEST_F(DecodeWithinBudget, ABudgetHoldsInAHostWhoseTimerInterruptsEveryWait) {
  const std::string scans = std::string(VORN_HOSTILE_IMAGES_DIR) + "/jpeg-arith-704-scans-8192-flat.jpg";
  struct sigaction tick {}, was {};
  tick.sa_handler = [](int) {};
  tick.sa_flags = SA_RESTART;
  sigemptyset(&tick.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &was), 0);
  sigevent to_this_thread{};
  to_this_thread.sigev_notify = SIGEV_THREAD_ID;
  to_this_thread.sigev_signo = SIGALRM;
  to_this_thread._sigev_un._tid = static_cast<pid_t>(::gettid());  // glibc 2.36 names it no other way
  timer_t timer{};
  ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &to_this_thread, &timer), 0);
  const itimerspec every_50_ms{{0, 50'000'000}, {0, 50'000'000}};
  ASSERT_EQ(::timer_settime(timer, 0, &every_50_ms, nullptr), 0);
  DecoderLimits limits;
  limits.budget_share = 0.1;
  const vorn::decoder::Decoded d = decode(scans, limits);
  ::timer_delete(timer);
  ::sigaction(SIGALRM, &was, nullptr);

  ASSERT_FALSE(d.ok);
  vorn::decoder::DecodeBudget budget = BudgetFor(Coding::jpeg_arithmetic, "JPEG", fs::file_size(scans), 8192, 8192, 1);
  budget.seconds *= limits.budget_share;
  EXPECT_EQ(d.error, vorn::decoder::OverBudgetText(budget));
  EXPECT_GE(d.cpu_seconds, budget.seconds);
  // Read every quarter second at the most, as without the timer.
  EXPECT_LE(d.cpu_seconds, budget.seconds + 0.5) << "of a budget of " << budget.seconds << " s";
}

// Segments no pixel is made of cost no more than their bytes: libjpeg keeps every APPn and COM
// segment in a list it walks to its end for each one it adds (400,000 empty APP1 segments held a
// decode for 15 s), so FreeImage is not handed them. 400,000 empty APP1 segments before the
// frame and 100,000 empty comments between two scans: the file loads as it would without them,
// in well under a second.
TEST_F(DecodeWithinBudget, SegmentsNoPixelIsMadeOfAreNotHandedToFreeImage) {
  const std::string plain = std::string(VORN_IMAGE_TESTDATA_DIR) + "/jpeg/pillow-progressive-optimized-photo.jpg";
  std::string photo = read(plain);
  const size_t second_scan = photo.find("\xFF\xDA", photo.find("\xFF\xDA") + 2);
  ASSERT_NE(second_scan, std::string::npos);
  std::string comments, app1;
  for (int i = 0; i < 100000; ++i) comments += std::string("\xFF\xFE\x00\x02", 4);
  for (int i = 0; i < 400000; ++i) app1 += std::string("\xFF\xE1\x00\x02", 4);
  photo.insert(second_scan, comments);
  photo.insert(2, app1);
  const vorn::decoder::Decoded flood = decode(write("segments.jpg", photo));
  ASSERT_TRUE(flood.ok) << flood.error;
  EXPECT_LT(flood.cpu_seconds, 1.0);
  const vorn::decoder::Decoded alone = decode(plain);
  ASSERT_TRUE(alone.ok) << alone.error;
  ASSERT_EQ(flood.width, alone.width);
  ASSERT_EQ(flood.height, alone.height);
  EXPECT_EQ(std::memcmp(flood.pixels.data(), alone.pixels.data(), size_t{alone.pitch} * alone.height), 0);
}

}  // namespace
