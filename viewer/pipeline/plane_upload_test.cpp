#include "plane_upload.h"

#include <gtest/gtest.h>

namespace {

using vorn::check_plane;
using vorn::plan_plane_unpack;

struct UnpackCase {
  const char* name;
  uint32_t code, w, h;
  int plane;
  uint64_t pitch;
  uintptr_t address;
  int row_length;
  bool copy_rows;
};

class PlaneUnpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(PlaneUnpack, StepsRowsAtThePitch) {
  const UnpackCase& c = GetParam();
  const vorn::plane_unpack u = plan_plane_unpack(c.pitch, pipeline_plane_texture(c.code, c.plane, c.w, c.h), c.address);
  EXPECT_EQ(u.row_length, c.row_length);
  EXPECT_EQ(u.copy_rows, c.copy_rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneUnpack,
    ::testing::Values(
        // Unpadded rows of 9 bytes: GL would round them to 12 without a row length.
        UnpackCase{"rgb24_tight_odd", 12, 3, 4, 0, 9, 0x1000, 3, false},
        UnpackCase{"rgb24_1366", 12, 1366, 2, 0, 4098, 0x1000, 1366, false},
        UnpackCase{"rgba_padded", 13, 5, 3, 0, 32, 0x1000, 8, false},
        // A pitch that is no whole number of texels is copied row by row.
        UnpackCase{"rgb24_pitch_10", 12, 3, 4, 0, 10, 0x1000, 0, true},
        UnpackCase{"gray10_odd_pitch", 24, 3, 4, 0, 7, 0x1000, 0, true},
        // 16-bit samples on an odd address are copied too.
        UnpackCase{"gray10_odd_address", 39, 3, 4, 0, 6, 0x1001, 0, true},
        UnpackCase{"gray10_one_row", 39, 3, 1, 0, 5, 0x1000, 0, false},
        UnpackCase{"nv12_chroma", 11, 6, 4, 1, 8, 0x1000, 4, false},
        UnpackCase{"yuyv_pairs", 8, 6, 2, 0, 16, 0x1000, 4, false},
        UnpackCase{"yuv420_chroma", 6, 8, 6, 2, 5, 0x1001, 5, false}),
    [](const ::testing::TestParamInfo<UnpackCase>& info) { return std::string(info.param.name); });

TEST(PlaneCheck, PitchSmallerThanTheRowIsRefused) {
  const PlaneTextureGeometry rgb = pipeline_plane_texture(12, 0, 3, 2);
  const uint8_t byte = 0;
  EXPECT_EQ(check_plane(9, rgb, &byte, 4096), "");
  EXPECT_EQ(check_plane(8, rgb, &byte, 4096), "pitch 8 is smaller than its row of 9 bytes");
  // An odd-width nv12 keeps its last half pair: the chroma row needs one byte more.
  const PlaneTextureGeometry uv = pipeline_plane_texture(11, 1, 5, 4);
  EXPECT_EQ(check_plane(5, uv, &byte, 4096), "pitch 5 is smaller than its row of 6 bytes");
  EXPECT_EQ(check_plane(6, uv, &byte, 4096), "");
}

TEST(PlaneCheck, ImpossibleSizesAndMissingDataAreRefused) {
  const uint8_t byte = 0;
  const PlaneTextureGeometry wide = pipeline_plane_texture(15, 0, 70000, 2);
  EXPECT_EQ(check_plane(70000ull * 4, wide, &byte, 16384), "70000 x 2 texels exceed the largest texture (16384)");
  const PlaneTextureGeometry huge = pipeline_plane_texture(33, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_NE(check_plane(0xFFFFFFFFu, huge, &byte, 16384), "");
  EXPECT_EQ(check_plane(12, pipeline_plane_texture(15, 0, 3, 2), nullptr, 4096), "no data");
  // An empty plane needs nothing.
  EXPECT_EQ(check_plane(0, pipeline_plane_texture(8, 0, 1, 4), nullptr, 4096), "");
}

}  // namespace
