/*
 * Tests RowFile against a fresh 1000-byte file of known bytes in a temporary folder, created in
 * SetUp and removed in TearDown. A parameter table checks, for each offset and size, the returned
 * count, the bytes taken from the file, the zero fill up to size, and a sentinel byte past size
 * that must stay untouched. Separate tests check that a failed read does not spoil the next one,
 * and that open refuses a missing path, a folder and a named pipe.
 */
#include "viewer/loader/row_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

class RowFileTest : public ::testing::Test {
 protected:
  static constexpr size_t kFileBytes = 1000;
  // The value wraps modulo 256, and neighbouring bytes differ, so an off-by-one offset shows up;
  // byte_at(10) is 131.
  static unsigned char byte_at(size_t i) { return static_cast<unsigned char>(i * 13 + 1); }

  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/row_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream out(dir_ / "planes.raw", std::ios::binary);
    // The stream closes at the end of SetUp, flushing all 1000 bytes before any test opens the
    // file.
    for (size_t i = 0; i < kFileBytes; ++i) out.put(static_cast<char>(byte_at(i)));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "planes.raw").string(); }

  fs::path dir_;
};

struct ReadCase {
  const char* name;
  uint64_t offset;
  int64_t size;
  int64_t read;  // bytes that come from the file starting at offset
};

class RowFileRead : public RowFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RowFileRead, ReturnsWhatItReadAndZeroesTheRest) {
  const ReadCase& c = GetParam();
  auto src = loader::RowFile::open(path());
  ASSERT_TRUE(src);
  // The extra byte is the sentinel; a negative size is clamped to 0, so the vector still has room
  // for it.
  std::vector<unsigned char> buf(static_cast<size_t>(std::max<int64_t>(c.size, 0)) + 1, 0xEE);
  EXPECT_EQ(src->load(c.offset, buf.data(), c.size), c.read);
  for (int64_t i = 0; i < c.read; ++i) ASSERT_EQ(buf[size_t(i)], byte_at(size_t(c.offset) + size_t(i))) << i;
  for (int64_t i = c.read; i < c.size; ++i) ASSERT_EQ(buf[size_t(i)], 0) << i;
  EXPECT_EQ(buf.back(), 0xEE);  // nothing beyond size is touched
}

// In PastTheEnd, 900 + 300 passes the end at 1000, so 100 bytes are read and 200 zeroed. If
// HighBitsKept were cut to 32 bits it would read 10 bytes at offset 16. NegativeOffset is -8 as a
// signed value, so it reads nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, RowFileRead,
    ::testing::Values(ReadCase{"Whole", 0, 1000, 1000}, ReadCase{"Middle", 16, 100, 100},
                      ReadCase{"PastTheEnd", 900, 300, 100}, ReadCase{"StartsAtTheEnd", 1000, 10, 0},
                      ReadCase{"BeyondTheEnd", 5000, 10, 0},
                      // Offsets are 64-bit: the high bits are not dropped.
                      ReadCase{"HighBitsKept", (uint64_t{1} << 32) + 16, 10, 0},
                      ReadCase{"Offset2Pow31", uint64_t{1} << 31, 10, 0},
                      ReadCase{"NegativeOffset", ~uint64_t{0} - 7, 10, 0},
                      ReadCase{"ZeroSize", 0, 0, 0}, ReadCase{"NegativeSize", 0, -5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RowFileTest, ReadPastTheEndDoesNotSpoilTheNextRead) {
  auto src = loader::RowFile::open(path());
  ASSERT_TRUE(src);
  std::vector<unsigned char> buf(200);
  // This read stops at the end of the file and leaves the stream at end-of-file.
  EXPECT_EQ(src->load(950, buf.data(), 200), 50);
  // All ones is -1 as a signed offset, so nothing is read.
  EXPECT_EQ(src->load(~uint64_t{0}, buf.data(), 10), 0);
  // This read must return all 20 bytes even after the end-of-file and the refused offset.
  EXPECT_EQ(src->load(10, buf.data(), 20), 20);
  EXPECT_EQ(buf[0], byte_at(10));
}

TEST_F(RowFileTest, MissingFileGivesNoSource) {
  EXPECT_FALSE(loader::RowFile::open((dir_ / "none.raw").string()));
  EXPECT_FALSE(loader::RowFile::open(dir_.string()));
  // mkfifo makes a named pipe, which open must reject without blocking.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(loader::RowFile::open((dir_ / "pipe").string()));  // would wait for a writer
}

}  // namespace
