/*
 * Tests FiBitmap, the holder that loads an image file through FreeImage and keeps its decoded
 * pixels, along with the header checks and size limits it uses. SetUp makes a fresh temporary
 * folder and TearDown removes it. Each test builds its input there, either from hand-written bytes
 * or by saving a bitmap FreeImage allocates. It then loads the file and checks the pixels, depth,
 * error text, and whether the bitmap held before the load survived. Loads of oversized or looping
 * files run in a child process, so a crash or a runaway allocation is measured instead of ending
 * the test binary. The last tests cover the size limit, the described-size readers, and the
 * FreeImage lock.
 */
#include "fi_bitmap.h"

#include <FreeImage.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crafted_images_for_tests.h"
#include "hostile_images_for_tests.h"
#include "image_header_check.h"
#include "platform/child_memory_for_tests.h"

namespace {

namespace fs = std::filesystem;

class FiBitmapTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
  // string literal; each test gets its own folder.
  void SetUp() override {
    char tmpl[] = "/tmp/fi_bitmap_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // remove_all also takes the subfolders and fifos some tests create inside the folder.
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any load reads it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // 2 x 2 binary PPM written by hand: top row red, green; bottom row blue, white.
  std::string ppm(const std::string& name) const {
    // Binary PPM header (magic, width and height, maximum sample value), followed by 12 raw bytes:
    // three RGB samples per pixel, top row first.
    std::string data = "P6\n2 2\n255\n";
    const unsigned char px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    data.append(reinterpret_cast<const char*>(px), sizeof px);
    write(name, data);
    return path(name);
  }

  // Saves an image FreeImage makes: type, width, height, bpp, format.
  std::string save(const std::string& name, FREE_IMAGE_TYPE type, int w, int h, int bpp, FREE_IMAGE_FORMAT fif) const {
    // Pixels are not filled; only the header type, size and depth matter to the callers.
    FIBITMAP* dib = FreeImage_AllocateT(type, w, h, bpp);
    EXPECT_NE(dib, nullptr);
    // An 8-bit bitmap gets a linear grey ramp, with entry i set to (i, i, i).
    if (bpp == 8 && type == FIT_BITMAP) {
      RGBQUAD* pal = FreeImage_GetPalette(dib);
      for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    // EXPECT rather than ASSERT, because ASSERT only works in functions returning void; a failed
    // save then shows up as a failed load in the caller.
    EXPECT_TRUE(FreeImage_Save(fif, dib, path(name).c_str(), 0));
    FreeImage_Unload(dib);
    return path(name);
  }

  fs::path dir_;
};

// FreeImage rows are bottom row first, BGRA at 32 bits per pixel.
void expect_bgra(const FiBitmap& bmp, unsigned x, unsigned y_from_bottom, unsigned b, unsigned g, unsigned r) {
  // The offset uses pitch(), not line(), because rows may be padded. For the 2 x 2 image, pixel
  // (1, 1) starts at pitch() + 4.
  const unsigned char* p = bmp.bits() + y_from_bottom * bmp.pitch() + x * 4;
  EXPECT_EQ(p[0], b);
  EXPECT_EQ(p[1], g);
  EXPECT_EQ(p[2], r);
  // Every pixel expected here is opaque, since a PPM carries no alpha.
  EXPECT_EQ(p[3], 255);
}

TEST_F(FiBitmapTest, RowsComeBottomFirstAsBgra) {
  FiBitmap bmp;
  // The second argument asks for a 32-bit result; 0 means the load succeeded.
  ASSERT_EQ(bmp.load(ppm("a.ppm").c_str(), true), 0);
  EXPECT_EQ(bmp.width(), 2u);
  EXPECT_EQ(bmp.height(), 2u);
  EXPECT_EQ(bmp.bpp(), 32u);
  // line() is the unpadded row length: 2 pixels x 4 bytes = 8.
  EXPECT_EQ(bmp.line(), 8u);
  // The bottom row in memory is the PPM's second row, blue then white.
  expect_bgra(bmp, 0, 0, 255, 0, 0);    // blue, bottom left
  expect_bgra(bmp, 1, 0, 255, 255, 255);
  expect_bgra(bmp, 0, 1, 0, 0, 255);    // red, top left
  expect_bgra(bmp, 1, 1, 0, 255, 0);
}

TEST_F(FiBitmapTest, ContentWinsOverName) {
  // A PNG stored under a JPEG name: decoding it as JPEG would fail.
  FIBITMAP* src = FreeImage_Load(FIF_PPMRAW, ppm("a.ppm").c_str(), 0);
  ASSERT_NE(src, nullptr);
  // FreeImage_Save writes the format it is given, not the one the extension names, so the .jpg
  // file holds PNG bytes.
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, src, path("really_png.jpg").c_str(), 0));
  FreeImage_Unload(src);

  FiBitmap bmp;
  ASSERT_EQ(bmp.load(path("really_png.jpg").c_str(), true), 0);
  EXPECT_EQ(bmp.bpp(), 32u);
  expect_bgra(bmp, 0, 1, 0, 0, 255);  // exact pixels: lossless, so not decoded as JPEG
}

// One row of the depth table: how the file is saved, whether 32 bits are forced, the expected
// return of load, and the depth afterwards.
struct DepthCase {
  const char* name;
  FREE_IMAGE_TYPE type;
  int bpp;
  FREE_IMAGE_FORMAT fif;
  bool force32;
  int result;
  unsigned bpp_after;  // 0: the holder is empty
};

// Lets googletest print only the case name when a parameter appears in a failure message.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class FiBitmapDepth : public FiBitmapTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(FiBitmapDepth, ConvertsKeepsOrRefuses) {
  const DepthCase& c = GetParam();
  // A width of 5 makes row lengths easy to predict: at 24 bits that is 15 bytes, which is not a
  // multiple of 4.
  const std::string file = save(std::string(c.name), c.type, 5, 3, c.bpp, c.fif);
  FiBitmap bmp;
  EXPECT_EQ(bmp.load(file.c_str(), c.force32), c.result);
  EXPECT_EQ(bmp.bpp(), c.bpp_after);
  EXPECT_EQ(bmp.empty(), c.bpp_after == 0);
  if (c.bpp_after != 0) {
    // For example, 5 x 32 / 8 = 20 bytes at 32 bits, or 5 x 24 / 8 = 15 at 24 bits.
    EXPECT_EQ(bmp.line(), 5u * c.bpp_after / 8);
  }
}

// Only a 24-bit source keeps its depth when force32 is false. The 8-bit grey and 48-bit sources
// still come out at 32 bits, and every floating-point source is refused, forced or not, leaving
// the holder empty.
INSTANTIATE_TEST_SUITE_P(
    Table, FiBitmapDepth,
    ::testing::Values(DepthCase{"rgb24_forced.png", FIT_BITMAP, 24, FIF_PNG, true, 0, 32},
                      DepthCase{"rgb24_kept.png", FIT_BITMAP, 24, FIF_PNG, false, 0, 24},
                      DepthCase{"rgba32.png", FIT_BITMAP, 32, FIF_PNG, false, 0, 32},
                      DepthCase{"gray8.png", FIT_BITMAP, 8, FIF_PNG, false, 0, 32},
                      DepthCase{"rgb48.png", FIT_RGB16, 48, FIF_PNG, true, 0, 32},
                      // Float samples cannot be shown as bgra32, even at 32 bits per pixel.
                      DepthCase{"float32.tif", FIT_FLOAT, 32, FIF_TIFF, true, -1, 0},
                      DepthCase{"float32_kept.tif", FIT_FLOAT, 32, FIF_TIFF, false, -1, 0},
                      DepthCase{"rgbf96.pfm", FIT_RGBF, 96, FIF_PFM, true, -1, 0}),
    [](const auto& info) {
      // Test names may not contain '.', so "rgb24_forced.png" becomes "rgb24_forced_png".
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '.') ch = '_';
      return n;
    });

// When no reader recognises the file, load refuses it before touching the held bitmap, so the red
// pixel at the top left is still there.
TEST_F(FiBitmapTest, UnknownTypeKeepsTheBitmapHeldBefore) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("a.ppm").c_str(), true), 0);
  write("notes.qqq", "just some text, no image here\n");
  EXPECT_EQ(bmp.load(path("notes.qqq").c_str(), true), -1);
  EXPECT_EQ(bmp.width(), 2u);
  EXPECT_EQ(bmp.height(), 2u);
  expect_bgra(bmp, 0, 1, 0, 0, 255);
}

// Unlike an unrecognised file, a file whose signature selects a reader but which then fails to
// decode leaves the holder empty, with null bits and zero width.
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

// Each case first loads a 2 x 2 picture, so the width and height afterwards show whether the
// checked file replaced it. A file that passes its check loads as a 2 x 1 TGA.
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
      {"short.tga", "\x00\x00\x02", "shorter than the 18-byte header"},
      {"bad_cmap.tga", std::string("\x00\x27\x02", 3) + std::string(15, '\0'), "colour-map type 39 is unknown"},
      {"bad_depth.tga", tga_header.substr(0, 16) + std::string("\x07\x00", 2) + "abcdef", "7 bits per pixel"},
      {"truncated.tga", tga_header + "abc", "need at least 24 bytes, the file has 21"},
      {"good.tga", tga_header + "abcdef", ""},
      {"tga_under_another_name.bmp", tga_header + "abcdef", ""},  // recognised by its content
  };
  // A fresh holder per case, so no case sees the result of the one before.
  for (const Case& c : cases) {
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
    write(c.name, c.bytes);
    const int result = bmp.load(path(c.name).c_str(), true);
    // An empty expected error marks a case that must load.
    if (*c.error == '\0') {
      EXPECT_EQ(result, 0) << c.name << ": " << bmp.error();
      EXPECT_EQ(bmp.width(), 2u) << c.name;
      EXPECT_EQ(bmp.height(), 1u) << c.name;
      continue;
    }
    // The error text is matched by substring, so each case names only the part that identifies its
    // check.
    EXPECT_EQ(result, -1) << c.name;
    EXPECT_NE(bmp.error().find(c.error), std::string::npos) << c.name << ": " << bmp.error();
    // Refused before decoding: the picture held before is still there.
    EXPECT_EQ(bmp.width(), 2u) << c.name;
    EXPECT_EQ(bmp.height(), 2u) << c.name;
  }
}

// The missing file is tried on an empty holder, so emptiness after the null path shows nothing was
// loaded by either call.
TEST_F(FiBitmapTest, MissingFileAndNullPathAreRefused) {
  FiBitmap bmp;
  EXPECT_EQ(bmp.load(path("nowhere.png").c_str(), true), -1);
  EXPECT_NE(bmp.error().find("cannot be opened"), std::string::npos) << bmp.error();
  EXPECT_EQ(bmp.load(nullptr, true), -1);
  EXPECT_TRUE(bmp.empty());
}

// Opening a fifo for reading blocks until a writer appears, so a load that opened it would hang.
// The exact error text shows both were refused from their file type alone.
TEST_F(FiBitmapTest, AFolderOrAFifoIsRefusedWithoutWaiting) {
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(ppm("held.ppm").c_str(), true), 0);
  // Named .png so that its name alone would pick a reader.
  fs::create_directory(path("folder.png"));
  ASSERT_EQ(::mkfifo(path("fifo.tga").c_str(), 0600), 0);
  for (const char* name : {"folder.png", "fifo.tga"}) {
    EXPECT_EQ(bmp.load(path(name).c_str(), true), -1) << name;
    EXPECT_EQ(bmp.error(), "it is not a regular file") << name;
    EXPECT_EQ(bmp.width(), 2u) << name;
  }
}

// unload on an empty holder returns 0 and can be repeated.
TEST_F(FiBitmapTest, EachBitmapHasOneOwner) {
  FiBitmap empty;
  EXPECT_EQ(empty.unload(), 0);
  EXPECT_EQ(empty.unload(), 0);

  FiBitmap a;
  ASSERT_EQ(a.load(ppm("a.ppm").c_str(), true), 0);
  unsigned char* bits = a.bits();
  // The moved-to holder has the same pixel pointer, so the pixels change hands without a copy, and
  // the source is left empty.
  FiBitmap b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.bits(), bits);
  FiBitmap c;
  c = std::move(b);
  EXPECT_EQ(c.bits(), bits);
  EXPECT_EQ(c.unload(), 0);
  EXPECT_TRUE(c.empty());  // ASan reports a double unload if ownership leaked
}

// Every fixture file must fail with the text in its why field. It must also leave the held 2 x 2
// picture in place and raise the child's memory peak by less than kHostileImagePeakBytes.
TEST_F(FiBitmapTest, HostileFilesAreRefusedBeforeTheirPixelsWithTheHeldBitmapKept) {
  for (const fixture::HostileImage& image : fixture::kHostileImages) {
    const std::string file = fixture::HostileImagePath(image);
    const std::string held = ppm("held.ppm");
    // In a child: the peak of memory it touched is measured, and a crash cannot take the test down.
    const platform::testing::ChildRun run = platform::testing::RunInChild([&] {
      FiBitmap bmp;
      // Distinct return codes 10 to 13 tell, through run.status, which step failed inside the
      // child.
      if (bmp.load(held.c_str(), true) != 0) return 10;
      if (bmp.load(file.c_str(), true) != -1) return 11;
      if (bmp.error().find(image.why) == std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", image.file, bmp.error().c_str());
        return 12;
      }
      return bmp.width() == 2 && bmp.height() == 2 ? 0 : 13;  // nothing changed
    });
    // exited is false when the child ended by a signal rather than by returning.
    EXPECT_TRUE(run.exited) << image.file << " crashed the load";
    EXPECT_EQ(run.status, 0) << image.file;
    EXPECT_LT(run.peak_rise_bytes, fixture::kHostileImagePeakBytes) << image.file;
  }
}

// Tiny files of the types FreeImage cannot measure without decoding (or whose header-only read
// allocates), each promising gigabytes or making FreeImage's reader loop for ever.
struct CraftedBomb {
  // One crafted file: its name (whose extension may select the reader), its bytes, and the text
  // the refusal must contain.
  const char* name;
  std::string bytes;
  const char* why;  // part of the error the load must give
};

std::vector<CraftedBomb> CraftedBombs() {
  using namespace fixture;
  // One 32768 x 16384 three-component JPEG, embedded in both the JNG and the PICT cases.
  const std::string progressive = Jpeg(0xC2, 32768, 16384, 3);
  return {
      // Within the side and area limits, but its coefficients and picture together are not.
      {"jpeg-progressive-16384-square.jpg", Jpeg(0xC2, 16384, 16384, 3),
       "the image is 16384 x 16384 pixels: it would take 2304 MiB"},
      {"mng-png-30000-square.mng", kMngSignature + Mhdr(1, 1) + Ihdr(30000, 30000) + Chunk("IDAT", "x") +
                                       Chunk("IEND", "") + Chunk("MEND", ""),
       "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"jng-progressive-jpeg.jng", kJngSignature + Jhdr(8, 8) + Chunk("JDAT", progressive) + Chunk("IEND", ""),
       "the image is 32768 x 16384 pixels: it would take 4608 MiB"},
      {"ilbm-30000-square.iff", Iff("ILBM", Bmhd(30000, 30000, 24, 0) + IffChunk("BODY", "xy")),
       "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"pbm-20000-square.lbm", Iff("PBM ", Bmhd(20000, 20000, 8, 1) + IffChunk("BODY", "\x80")),
       "the image is 20000 x 20000 pixels: it would take 1526 MiB"},
      {"pbm-rows-cut.lbm", Iff("PBM ", Bmhd(64, 64, 8, 1) + IffChunk("BODY", std::string(4, '\x80'))),
       "its IFF header is not valid: its BODY data ends in row 1 of 64"},
      {"pict-30000-square.pct", Pict(10, 10, PictDirectBits(30000, 30000)),
       "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"pict-progressive-jpeg.pct", Pict(8, 8, Be16(0x8200) + Be32(4096) + std::string(6, '\0') + progressive),
       "the image is 32768 x 16384 pixels: it would take 4608 MiB"},
      // A short comment, then an opcode whose length leads back to it.
      {"pict-opcodes-in-a-loop.pct", Pict(8, 8, Be16(0x00A0) + Be16(0) + Be16(0x00D0) + Be32(0xFFFFFFF6)),
       "its PICT header is not valid: an opcode at byte 562 moves backwards"},
      {"wbmp-30000-square.wbmp", Wbmp(30000, 30000, 16),
       "its WBMP header is not valid: its 30000 x 30000 pixels need 112500000 bytes of rows, the file has 16"},
      {"xbm-30000-square.xbm", Xbm(30000, 30000, 1), "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
      {"jp2-20000-square.jp2", Jp2(10, 10, J2k(20000, 20000)),
       "the image is 20000 x 20000 pixels: it would take 5723 MiB"},
  };
}

// Each file is loaded in a child with a 60-second alarm. It must be refused with its own text and
// keep the held picture, peek_size must refuse it as well, and the memory peak must stay below the
// fixture limit.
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
      // peek_size returning true would mean it reported a size for a file the load refused.
      if (FiBitmap::peek_size(file.c_str(), width, height)) return 13;
      return bmp.width() == 2 && bmp.height() == 2 ? 0 : 14;  // nothing changed
    });
    EXPECT_TRUE(run.exited) << bomb.name << " crashed the load or never ended";
    EXPECT_EQ(run.status, 0) << bomb.name;
    EXPECT_LT(run.peak_rise_bytes, fixture::kHostileImagePeakBytes) << bomb.name;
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
  // Saves a 64 x 48 bitmap in the given format and records the size the load must report; 8-bit
  // saves get the grey palette.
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
  // The PNG's 8-byte signature is dropped and its chunks placed after the MHDR, which gives a 6 x
  // 4 MNG.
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
  // The Koala file always decodes at 320 x 200, so no size is passed in.
  write("c64.koa", Koala());
  goods.push_back({"c64.koa", 320, 200});

  for (const Good& good : goods) {
    FiBitmap bmp;
    EXPECT_EQ(bmp.load(path(good.name).c_str(), true), 0) << good.name << ": " << bmp.error();
    EXPECT_EQ(bmp.width(), good.width) << good.name;
    EXPECT_EQ(bmp.height(), good.height) << good.name;
    uint32_t width = 0, height = 0;
    // peek_size must accept every file that loads and report the same width the decode gives.
    EXPECT_TRUE(FiBitmap::peek_size(path(good.name).c_str(), width, height)) << good.name;
    EXPECT_EQ(width, good.width) << good.name;
  }
}

// Each side may be at most 32768, and the area at most 32768 x 8192 pixels at 32 bits per pixel.
// One extra row (8193) is refused, 16384 x 16384 passes at 24 bits but not at 64, and a zero side
// is refused.
TEST(ImageSizeProblem, SidesAndAreaAreBounded) {
  struct Case {
    uint64_t w, h;
    unsigned bpp;
    bool ok;
  } cases[] = {{32768, 8192, 32, true},   {32769, 1, 32, false}, {1, 32769, 8, false}, {32768, 8193, 32, false},
               {16384, 16384, 24, true},  {16384, 16384, 64, false},  // the decode itself is deeper than 32
               {0, 5, 32, false},         {1, 1, 1, true}};
  // An empty string from image_size_problem means the size is acceptable.
  for (const Case& c : cases)
    EXPECT_EQ(vorn::image_size_problem(c.w, c.h, c.bpp).empty(), c.ok) << c.w << " x " << c.h << " at " << c.bpp;
}

TEST(DescribedSize, HeadersFreeImageCannotReadAloneAreMeasured) {
  using Head = std::vector<unsigned char>;
  // GIF: a 2-entry global colour table, a comment extension, then a 300 x 5 picture on a 10 x 400 screen.
  Head gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 0x90, 1, 0x80, 0, 0, 1, 2, 3, 4, 5, 6,
              0x21, 0xFE, 2, 'h', 'i', 0, 0x2C, 0, 0, 0, 0, 0x2C, 1, 5, 0};
  vorn::DescribedSize size;
  // The expected size is the larger of screen and picture in each direction: width max(10, 300) =
  // 300, height max(400, 5) = 400.
  ASSERT_TRUE(vorn::gif_described_size(gif.data(), gif.size(), &size));
  EXPECT_EQ(size.width, 300u);
  EXPECT_EQ(size.height, 400u);
  // Cut to 26 bytes, the head ends before the picture, and the reader refuses rather than
  // guessing.
  EXPECT_FALSE(vorn::gif_described_size(gif.data(), 26, &size)) << "the picture lies beyond the head";
  // SGI: 3 channels of 2 bytes, 70 x 9.
  Head sgi = {0x01, 0xDA, 0, 2, 0, 3, 0, 70, 0, 9, 0, 3};
  ASSERT_TRUE(vorn::sgi_described_size(sgi.data(), sgi.size(), &size));
  EXPECT_EQ(size.width, 70u);
  EXPECT_EQ(size.height, 9u);
  // 3 channels x 2 bytes x 8 = 48 bits per pixel.
  EXPECT_EQ(size.bits_per_pixel, 48u);
  // Each reader refuses bytes meant for a different reader.
  EXPECT_FALSE(vorn::sgi_described_size(gif.data(), gif.size(), &size));
  EXPECT_FALSE(vorn::dds_described_size(sgi.data(), sgi.size(), &size));
}

// unload takes the lock while this thread already holds it; a non-reentrant lock would deadlock
// here.
TEST(FreeImageLockTest, ReentrantOnOneThread) {
  platform::CriticalSectionLock outer(FreeImageLock());
  FiBitmap bmp;
  EXPECT_EQ(bmp.unload(), 0);  // takes the lock again while held
}

// Two modules loaded side by side must each return their own lock object, distinct from this
// binary's lock.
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
  // Closed in the reverse order of opening.
  dlclose(b);
  dlclose(a);
}

}  // namespace
