// The kept planes: recorded as they were read, read back across loads, written without
// padding, and never a partial or empty file.
#include "viewer/app/plane_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/child_memory_for_tests.h"
#include "test_images.h"

namespace vorn {
namespace {

// Serves bytes i -> (address + i) & 0xFF.
class CountingSource final : public IDataTransfer {
 public:
  // Each byte served is the low eight bits of its address plus its offset, so a byte read back
  // shows where it came from (address 300 gives 44); every load reports the full size.
  int64_t load(uint64_t address, void* destination, int64_t size) override {
    auto* out = static_cast<uint8_t*>(destination);
    for (int64_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(address + static_cast<uint64_t>(i));
    return size;
  }
  int release() override { return 0; }
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PlaneSnapshot, ReadsBackWhatWasLoadedAcrossChunks) {
  CountingSource source;
  PlaneSnapshot snap;
  {
    auto rec = snap.record(&source);
    uint8_t buf[8];
    rec->load(100, buf, 4);
    rec->load(104, buf, 8);
  }
  uint8_t out[10];
  // Loads covered 100..103 and 104..111, so 101..110 spans both chunks and must come back as one
  // run.
  ASSERT_TRUE(snap.read(101, out, 10));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 101 + i);
  // This read needs bytes 110..113, which reach past the last loaded byte, 111.
  EXPECT_FALSE(snap.read(110, out, 4)) << "byte 112 was never loaded";
  EXPECT_FALSE(snap.read(99, out, 1));
}

// NV12 4 x 2 here is two luma rows of four bytes at pitch 6 from address 0, and one chroma row of
// two U, V pairs at pitch 5 from address 50; the file must hold only 0..3, 6..9 and 50..53.
TEST(PlaneSnapshot, WritesNv12PlanesAtTheirAddressesWithoutPadding) {
  fixture::TempDir dir;
  CountingSource source;
  PlaneSnapshot snap;
  tag_TexSrcInfo info{};
  info.pixel_format = 11;
  info.width = 4;
  info.height = 2;
  info.line_size[0] = 6;
  info.line_size[1] = 5;
  info.tex_buffer[0] = 0;
  info.tex_buffer[1] = 50;
  {
    auto rec = snap.record(&source);
    std::vector<uint8_t> buf(16);
    rec->load(0, buf.data(), 12);
    rec->load(50, buf.data(), 5);
  }
  const std::string out = dir / "out.nv12";
  ASSERT_EQ(write_raw_planes(out, snap, info), "");
  EXPECT_EQ(read_all(out), (std::vector<uint8_t>{0, 1, 2, 3, 6, 7, 8, 9, 50, 51, 52, 53}));
  // The temporary file beside the output must not outlive a successful write.
  EXPECT_FALSE(std::filesystem::exists(out + ".vorn-partial"));
  // Planes held bottom row first: each plane's rows are written top row first.
  ASSERT_EQ(write_raw_planes(out, snap, info, true), "");
  // Only the two luma rows swap; the single chroma row has nowhere to move.
  EXPECT_EQ(read_all(out), (std::vector<uint8_t>{6, 7, 8, 9, 0, 1, 2, 3, 50, 51, 52, 53}));
}

// Each case must fail with a message and leave the earlier file exactly as it was.
TEST(PlaneSnapshot, RefusesBeforeTouchingTheFile) {
  fixture::TempDir dir;
  const std::string out = dir / "keep.raw";
  fixture::WriteBytes(out, "keep");
  CountingSource source;
  PlaneSnapshot snap;
  tag_TexSrcInfo info{};
  info.pixel_format = 1;
  info.width = 4;
  info.height = 4;
  info.line_size[0] = 4;
  {
    auto rec = snap.record(&source);
    uint8_t buf[8];
    rec->load(0, buf, 8);  // half the plane
  }
  struct Case {
    const char* label;
    tag_TexSrcInfo info;
  };
  tag_TexSrcInfo unknown = info;
  unknown.pixel_format = 0;
  tag_TexSrcInfo narrow = info;
  // A pitch of 2 under a four-byte row would make rows share bytes.
  narrow.line_size[0] = 2;  // rows overlap: not the planes shown
  for (const Case& c : {Case{"incomplete", info}, Case{"unknown format", unknown}, Case{"pitch below row", narrow}}) {
    EXPECT_NE(write_raw_planes(out, snap, c.info), "") << c.label;
    EXPECT_EQ(read_all(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << c.label;
  }
}

// Runs in a child so the peak rise in memory can be measured: refusing must come from the record
// of what was read, not from a buffer of the described size.
TEST(PlaneSnapshot, AHugeDescribedSizeIsRefusedWithMemoryOfWhatWasRead) {
  fixture::TempDir dir;
  const std::string out = dir / "huge.raw";
  // 64 bytes were read; the description claims rows of 512 MiB (bgra32, 128 Mi pixels wide).
  const platform::testing::ChildRun run = platform::testing::RunInChild([&] {
    CountingSource source;
    PlaneSnapshot snap;
    snap.record(&source)->load(0, std::vector<uint8_t>(64).data(), 64);
    tag_TexSrcInfo info{};
    info.pixel_format = 15;
    info.width = 128u << 20;
    info.height = 4000;
    info.line_size[0] = 0xFFFFFFFFu;
    const std::string error = write_raw_planes(out, snap, info);
    // The child's exit status carries the result: 0 only when the error says the planes were not
    // read completely.
    return error.find("not read completely") != std::string::npos ? 0 : 1;
  });
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.peak_rise_bytes, int64_t{64} << 20);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The error must name the path it could not write.
TEST(PlaneSnapshot, UnwritableFolderIsReportedAndLeavesNothing) {
  PlaneSnapshot snap;
  CountingSource source;
  snap.record(&source)->load(0, std::vector<uint8_t>(4).data(), 4);
  tag_TexSrcInfo info{};
  info.pixel_format = 1;
  info.width = 4;
  info.height = 1;
  info.line_size[0] = 4;
  const std::string error = write_raw_planes("/nonexistent-folder/out.raw", snap, info);
  EXPECT_NE(error.find("/nonexistent-folder/out.raw"), std::string::npos) << error;
}

}  // namespace
}  // namespace vorn
