/*
 * Tests ImageFile against a 3 x 2 PPM written by hand into each fixture's own temporary folder.
 * The tests cover the description open gives, a table of load sizes, files that cannot be decoded,
 * the size read from the header alone and hostile files. The expected bytes are worked out by hand
 * from the rows written, so each test also checks the row order and the BGRA byte order the source
 * hands out.
 */
#include "viewer/loader/image_file.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "image_decoding/hostile_images_for_tests.h"
#include "platform/child_memory_for_tests.h"

namespace {

namespace fs = std::filesystem;

// 3 x 2 image by hand, top row first: the source hands it out bottom row first as BGRA.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/image_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Binary PPM header for width 3, height 2 and a maximum of 255, followed by raw RGB at 9 bytes
    // per row.
    std::string data = "P6\n3 2\n255\n";
    const unsigned char top[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const unsigned char bottom[] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    data.append(reinterpret_cast<const char*>(top), sizeof top);
    data.append(reinterpret_cast<const char*>(bottom), sizeof bottom);
    std::ofstream(dir_ / "img.ppm", std::ios::binary) << data;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name = "img.ppm") const { return (dir_ / name).string(); }

  // BGRA bytes, bottom row first.
  static std::vector<unsigned char> expected() {
    // Each RGB triple is reversed and given alpha 255, bottom row first, so the top-left 1, 2, 3
    // becomes 3, 2, 1, 255 at byte 12.
    return {13, 12, 11, 255, 16, 15, 14, 255, 19, 18, 17, 255, 3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255};
  }

  fs::path dir_;
};

TEST_F(ImageFileTest, DescribesOneBgraPlane) {
  tag_TexSrcInfo info{};
  // A value open must leave alone, since it sets only the pitch of plane 0.
  info.line_size[1] = 77;
  auto src = loader::ImageFile::open(path(), info);
  ASSERT_TRUE(src);
  EXPECT_EQ(info.pixel_format, 15u);
  EXPECT_EQ(info.width, 3u);
  EXPECT_EQ(info.height, 2u);
  // 3 pixels of 4 bytes each.
  EXPECT_EQ(info.line_size[0], 12u);
  EXPECT_EQ(info.line_size[1], 77u);
}

struct CopyCase {
  const char* name;
  uint64_t address;
  int64_t size;
  int64_t copied;
};

class ImageFileCopy : public ImageFileTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ImageFileCopy, CopiesTheSmallerOfImageAndRequest) {
  const CopyCase& c = GetParam();
  tag_TexSrcInfo info{};
  auto src = loader::ImageFile::open(path(), info);
  ASSERT_TRUE(src);
  // The buffer is one byte longer than the request and filled with 0xEE. The last byte shows that
  // nothing is written past size, and a negative size still gets a one-byte buffer.
  std::vector<unsigned char> buf(static_cast<size_t>(std::max<int64_t>(c.size, 0)) + 1, 0xEE);
  EXPECT_EQ(src->load(c.address, buf.data(), c.size), c.copied);
  const auto want = expected();
  for (int64_t i = 0; i < c.copied; ++i) ASSERT_EQ(buf[size_t(i)], want[size_t(i)]) << i;
  for (int64_t i = c.copied; i < c.size; ++i) ASSERT_EQ(buf[size_t(i)], 0) << i;
  EXPECT_EQ(buf.back(), 0xEE);
}

// Larger asks for 100 and gets 24 plus 76 zeros, Smaller gets the first 10 bytes, and Zero and
// Negative copy nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageFileCopy,
    ::testing::Values(CopyCase{"Exact", 0, 24, 24}, CopyCase{"Larger", 0, 100, 24}, CopyCase{"Smaller", 0, 10, 10},
                      CopyCase{"AddressIgnored", 0xDEADBEEF, 24, 24}, CopyCase{"Zero", 0, 0, 0},
                      CopyCase{"Negative", 0, -24, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFileTest, UndecodableFileGivesNoSourceAndKeepsTheDescription) {
  std::ofstream(dir_ / "bad.png") << "no image";
  tag_TexSrcInfo info{};
  info.width = 640;
  EXPECT_FALSE(loader::ImageFile::open(path("bad.png"), info));
  EXPECT_FALSE(loader::ImageFile::open(path("missing.png"), info));
  EXPECT_EQ(info.width, 640u);
  // Stays 0 from the value-initialised info, which shows that open touched nothing.
  EXPECT_EQ(info.pixel_format, 0u);
}

TEST_F(ImageFileTest, SizeIsReadFromTheHeaderAlone) {
  // A 5001 x 3 PNG saved by FreeImage directly, whose size peek_size must read from the header.
  FIBITMAP* wide = FreeImage_Allocate(5001, 3, 24);
  ASSERT_NE(wide, nullptr);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, wide, path("wide.png").c_str(), 0));
  FreeImage_Unload(wide);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(loader::ImageFile::peek_size(path("wide.png"), width, height));
  EXPECT_EQ(width, 5001u);
  EXPECT_EQ(height, 3u);
  std::ofstream(dir_ / "bad.png") << "no image";
  EXPECT_FALSE(loader::ImageFile::peek_size(path("bad.png"), width, height));
  EXPECT_FALSE(loader::ImageFile::peek_size(path("missing.png"), width, height));
}

TEST_F(ImageFileTest, HostileFilesGiveNoSourceAndSayWhyWithLittleMemory) {
  for (const fixture::HostileImage& image : fixture::kHostileImages) {
    // Each file runs in a child process, so a crash shows as not exited and the memory rise is
    // measured; codes 9 to 12 tell which check failed.
    const platform::testing::ChildRun run = platform::testing::RunInChild([&] {
      tag_TexSrcInfo info{};
      info.width = 640;
      std::string why;
      // The header peek runs the same checks and refuses too.
      uint32_t width = 0, height = 0;
      if (loader::ImageFile::peek_size(fixture::HostileImagePath(image), width, height)) return 9;
      if (loader::ImageFile::open(fixture::HostileImagePath(image), info, &why)) return 10;
      if (why.find(image.why) == std::string::npos) return 11;
      return info.width == 640 && info.pixel_format == 0 ? 0 : 12;
    });
    EXPECT_TRUE(run.exited) << image.file << " crashed the source";
    EXPECT_EQ(run.status, 0) << image.file;
    EXPECT_LT(run.peak_rise_bytes, fixture::kHostileImagePeakBytes) << image.file;
  }
}

}  // namespace
