// Files real encoders write, of the codings whose floors once refused them, load at their size
// through the holder (our checks, then the decoder process) as FreeImage alone decodes them; the
// floors that hold refuse a complete file too small for its picture in words that say so.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crafted_images_for_tests.h"
#include "fi_bitmap.h"
#include "image_header_check.h"
#include "platform/temp_dir_for_tests.h"

namespace {

namespace fs = std::filesystem;

// The files, with the commands that wrote them in MADE-BY.txt beside them.
const fs::path kEncoded = VORN_ENCODED_IMAGES_DIR;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// FreeImage's own decode of the bytes, in this process, as the yardstick: its size, or 0 x 0.
std::pair<unsigned, unsigned> FreeImageAlone(const std::string& bytes) {
  FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()));
  FREE_IMAGE_FORMAT type = FreeImage_GetFileTypeFromMemory(memory, 0);
  FIBITMAP* dib = type == FIF_UNKNOWN ? nullptr : FreeImage_LoadFromMemory(type, memory, 0);
  FreeImage_CloseMemory(memory);
  const std::pair<unsigned, unsigned> size{dib ? FreeImage_GetWidth(dib) : 0, dib ? FreeImage_GetHeight(dib) : 0};
  FreeImage_Unload(dib);
  return size;
}

struct Encoded {
  const char* file;
  unsigned width, height;
};

void PrintTo(const Encoded& e, std::ostream* os) { *os << e.file; }

std::vector<Encoded> EncodedFiles() {
  return {
      // PNG: floors of the samples the file stores (grey and alpha, 1, 2 and 4 bits, a palette),
      // never of the 32 or 8 bits FreeImage converts them to.
      {"png-la8-grey-alpha-4000x3000-pil.png", 4000, 3000},
      {"png-la8-flat-1920x1080-pil.png", 1920, 1080},
      {"png-la16-flat-1920x1080-im.png", 1920, 1080},
      {"png-grey1-flat-4000x3000-optipng.png", 4000, 3000},
      {"png-grey2-thirds-1920x1080-pnmtopng.png", 1920, 1080},
      {"png-pal1-flat-4000x3000-pil.png", 4000, 3000},
      {"png-pal1-halves-1920x1080-pnmtopng.png", 1920, 1080},
      {"png-pal2-flat-1920x1080-pngcrush.png", 1920, 1080},
      {"png-pal2-thirds-1920x1080-im.png", 1920, 1080},
      {"png-pal2-thirds-4000x3000-optipng.png", 4000, 3000},
      {"png-pal4-halves-1920x1080-pil.png", 1920, 1080},
      {"png-pal4-stripes-1920x1080-pnmtopng.png", 1920, 1080},
      // TIFF: LZMA and Zstandard; JBIG, LERC and WebP, of no floor; a single strip whose byte
      // count is 0, which libtiff reads to the end of the file.
      {"tiff-lzma-flat-4000x3000-tiffcp.tif", 4000, 3000},
      {"tiff-zstd-flat-4000x3000-tiffcp.tif", 4000, 3000},
      {"tiff-zstd-onestrip-4000x3000-tiffcp.tif", 4000, 3000},
      {"tiff-webp-flat-4000x3000-tiffcp.tif", 4000, 3000},
      {"tiff-lerc-flat-4096x4096-tiffcp.tif", 4096, 4096},
      {"tiff-jbig-flat-4096x4096-tiffcp.tif", 4096, 4096},
      {"tiff-none-stripbytecounts0-64x48-tiffcp.tif", 64, 48},
      {"tiff-lzw-stripbytecounts0-64x48-tiffcp.tif", 64, 48},
      {"tiff-lzma-stripbytecounts0-4000x3000-tiffcp.tif", 4000, 3000},
      // Sun raster: a row of 2 bytes coded as 2 literals, shorter than a run.
      {"ras-rle-bilevel-1x1-pnmtorast.ras", 1, 1},
      {"ras-rle-bilevel-flat-1920x1080-pnmtorast.ras", 1920, 1080},
      // TGA, stored and run-length coded.
      {"tga-rgb-gradient-96x64-im.tga", 96, 64},
      {"tga-rgba-gradient-96x64-im.tga", 96, 64},
      {"tga-rgb-gradient-96x64-pamtotga.tga", 96, 64},
      {"tga-grey-gradient-96x64-pil.tga", 96, 64},
      {"tga-pal-gradient-96x64-pil.tga", 96, 64},
      {"tga-rle-flat-640x480-im.tga", 640, 480},
      {"tga-rle-flat-640x480-pil.tga", 640, 480},
      {"tga-rle-rgba-flat-640x480-pil.tga", 640, 480},
      {"tga-rle-flat-640x480-pamtotga.tga", 640, 480},
      {"tga-rle-stripes-255x257-pil.tga", 255, 257},
      // A GIF's picture of 17 x 13 on a logical screen of 20000 x 20000: decoded at its own size.
      {"gif-17x13-frame-on-20000-square-screen-gifsicle.gif", 17, 13},
      // GIFs of the least and the largest minimum code sizes encoders give.
      {"gif-noise-256colours-64x48-im.gif", 64, 48},
      {"gif-bilevel-64x48-im.gif", 64, 48},
      // PCX runs; PICT and lossless WebP, of no floor.
      {"pcx-rle-flat-640x480-im.pcx", 640, 480},
      // PCX planes of odd widths, their rows just as long as their pixels need.
      {"pcx-rgb-gradient-35x20-im.pcx", 35, 20},
      {"pcx-rgb-gradient-33x20-ppmtopcx.pcx", 33, 20},
      {"pcx-16colours-stripes-33x20-ppmtopcx.pcx", 33, 20},
      {"pict-flat-640x480-im.pct", 640, 480},
      // Icons of bitmaps, their heights counting their masks.
      {"ico-rgba-gradient-32x32-im.ico", 32, 32},
      {"ico-16colours-gradient-16x16-im.ico", 16, 16},
      // XPM rows of a character a pixel and of two.
      {"xpm-16colours-gradient-64x48-im.xpm", 64, 48},
      {"xpm-gradient-64x48-ppmtoxpm.xpm", 64, 48},
      {"xpm-noise-64x48-ppmtoxpm.xpm", 64, 48},
      {"webp-lossless-flat-4096x4096-cwebp.webp", 4096, 4096},
  };
}

class EncodedFile : public ::testing::TestWithParam<Encoded> {};

TEST_P(EncodedFile, LoadsAtItsSizeAsFreeImageDecodesIt) {
  const Encoded& e = GetParam();
  const fs::path file = kEncoded / e.file;
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(FreeImageAlone(Read(file)), std::make_pair(e.width, e.height));
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(file.c_str(), true), 0) << bmp.error();
  EXPECT_EQ(bmp.width(), e.width);
  EXPECT_EQ(bmp.height(), e.height);
}

INSTANTIATE_TEST_SUITE_P(Table, EncodedFile, ::testing::ValuesIn(EncodedFiles()), [](const auto& info) {
  std::string n = info.param.file;
  for (char& c : n)
    if (c == '-' || c == '.') c = '_';
  return n;
});

// Flat pages of 16384 x 16384 in a few hundred bytes, of codings without a floor: their checks let
// them through (a decode of them takes a gibibyte, so it is left to the corpus script).
TEST(EncodedFile, FlatPagesOfCodingsWithoutAFloorPassTheirChecks) {
  for (const char* name : {"tiff-jbig-flat-16384x16384-tiffcp.tif", "tiff-lerc-flat-4strips-16384x16384-tiffcp.tif"}) {
    const std::string bytes = Read(kEncoded / name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_LT(bytes.size(), 600u) << name;
    const vorn::Measured m = vorn::measure_image(FIF_TIFF, vorn::memory_bytes(bytes.data(), bytes.size()));
    EXPECT_EQ(m.problem, "") << name;
  }
}

// TGAs cut to 3/4 and 1/2 of their length load at their size as FreeImage loads them: stored data
// needs 1/64 of itself, run-length data 1/64 of its densest packets. Where FreeImage pads its rows
// (255 pixels of 3 bytes), its own reader of run-length data cut short goes on with stale bytes and
// writes past its picture (valgrind shows it, for the half of this one): the decoder hands it runs
// of black after the last whole packet instead, so it never runs out of data.
TEST(EncodedFile, TgasCutShortLoadAtTheSizeFreeImageGivesThem) {
  platform::testing::TempDir dir;
  int loaded = 0;
  for (const Encoded& e : EncodedFiles()) {
    const std::string name = e.file;
    if (name.substr(0, 4) != "tga-") continue;
    const std::string whole = Read(kEncoded / name);
    ASSERT_FALSE(whole.empty()) << name;
    for (const size_t quarters : {3u, 2u}) {
      const std::string cut = whole.substr(0, whole.size() * quarters / 4);
      const std::string what = name + " cut to " + std::to_string(quarters) + "/4";
      const auto alone = FreeImageAlone(cut);
      ASSERT_NE(alone.first, 0u) << what;
      FiBitmap bmp;
      const int result = bmp.load(dir.write(std::to_string(quarters) + name, cut).c_str(), true);
      EXPECT_EQ(result, 0) << what << ": " << bmp.error();
      EXPECT_EQ(bmp.width(), alone.first) << what;
      EXPECT_EQ(bmp.height(), alone.second) << what;
      ++loaded;
    }
  }
  EXPECT_EQ(loaded, 20);
}

// A run-length TGA of padded rows (21 pixels of 3 bytes), cut a byte short of its last packet: the
// pixels of its whole packets keep their colour, the rest of the picture is black.
TEST(EncodedFile, ARunLengthTgaCutShortKeepsItsWholePacketsAndTheRestIsBlack) {
  using namespace fixture;
  std::string literals;
  for (int i = 0; i < 16; ++i) literals += "\x7F" + std::string(384, '\x55');
  literals += "\x33" + std::string(156, '\x55');
  platform::testing::TempDir dir;
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(dir.write("cut.tga", Tga(21, 100, 24, true, literals.substr(0, literals.size() - 1))).c_str(),
                     true),
            0)
      << bmp.error();
  ASSERT_EQ(bmp.width(), 21u);
  ASSERT_EQ(bmp.height(), 100u);
  // Bottom row first, as the file stores them: pixel k lies in row k / 21.
  const auto pixel = [&](unsigned k) {
    const unsigned char* p = bmp.bits() + (k / 21) * bmp.pitch() + (k % 21) * 4;
    return std::vector<unsigned>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0), (std::vector<unsigned>{0x55, 0x55, 0x55, 255}));
  EXPECT_EQ(pixel(2047), (std::vector<unsigned>{0x55, 0x55, 0x55, 255}));
  EXPECT_EQ(pixel(2048), (std::vector<unsigned>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(2099), (std::vector<unsigned>{0, 0, 0, 255}));
}

// A complete file whose pixel data is too small for its picture is neither cut short nor of a
// header that is not valid: the refusal says what it is, in the same words for every type.
TEST(DataFloor, ACompleteFileTooSmallForItsPictureIsRefusedForWhatItIs) {
  using namespace fixture;
  std::string pcx_palette = "\x0C";
  for (int i = 0; i < 256; ++i) pcx_palette += std::string(3, static_cast<char>(i));
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } files[] = {
      // A PCX of runs of 63, its palette after them: 4096 x 4096 pixels in 2000 bytes of runs.
      {"complete.pcx", Pcx(4096, 4096, 8, 1, true, Repeated(std::string("\xFF\x00", 2), 2000) + pcx_palette),
       "its pixel data of 2769 bytes is less than 1/64 of what its coding needs for a 4096 x 4096 picture, at least "
       "532611 bytes (runs of 63 bytes in 2)"},
      // A PNG up to its IEND, whose IDAT holds 1000 bytes for 8192 x 8192 grey pixels.
      {"complete.png", Png(8192, 8192, 8, 0, 1000),
       "its pixel data of 1000 bytes is less than 1/64 of what its coding needs for a 8192 x 8192 picture, at least "
       "65035 bytes (deflate at 1032:1)"},
      // A TIFF whose one strip holds what its byte count says, stored.
      {"complete.tif", Tiff(2048, 2048, 8, 1, 1, std::string(1000, '\0')),
       "its pixel data of 1000 bytes is less than 1/64 of what its coding needs for a 2048 x 2048 picture, at least "
       "4194304 bytes (stored as it is)"},
      // A Radiance picture, weighed by FreeImage's header-only read alone: the whole file counts.
      {"complete.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 4096\n" + std::string(200, '\x02'),
       "the whole file of 251 bytes is less than 1/64 of what its coding needs for a 4096 x 4096 picture, at least "
       "1056832 bytes (runs of 127 bytes in 2)"},
  };
  platform::testing::TempDir dir;
  for (const auto& f : files) {
    FiBitmap bmp;
    EXPECT_EQ(bmp.load(dir.write(f.name, f.bytes).c_str(), true), -1) << f.name;
    EXPECT_EQ(bmp.error(), f.why) << f.name;
    EXPECT_EQ(bmp.error().find("cut short"), std::string::npos) << f.name;
    EXPECT_EQ(bmp.error().find("not valid"), std::string::npos) << f.name;
  }
}

}  // namespace
