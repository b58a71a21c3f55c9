/*
 * Checks the mapping from pixel-format codes to the pipelines that draw them, against the shared
 * pixel-format table. The first test walks every code and checks that each drawn code's pipeline
 * kind, registry name, colour scale and sampler count agree with that table. The second checks the
 * support list each pipeline kind publishes. The parameterized cases feed hand-worked sizes
 * through pipeline_plane_texture and compare every field of the plane texture geometry it returns.
 */
#include "pipeline_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PipelineFormats, FortyTwoCodesAreDrawnEachOnce) {
  int drawn = 0;
  for (uint32_t code = 0; code < pixel_format_count; ++code) {
    const DrawnFormat* f = pipeline_format(code);
    // Codes with no pipeline give null and are skipped, so only drawn codes are counted and
    // checked.
    if (!f) continue;
    ++drawn;
    EXPECT_NE(f->kind, PipelineKind::none) << code;
    EXPECT_STREQ(pipeline_registry_name(code), pixel_format_name(code));
    // Codes that pixel_format_is_low_bits reports must scale colour by 64; every other drawn code
    // scales by 1.
    EXPECT_EQ(pipeline_scale_color(code), pixel_format_is_low_bits(code) ? 64.0f : 1.0f) << code;
    // Each plane of a code is read through one sampler, so the kind's sampler list is as long as
    // the code's plane count.
    EXPECT_EQ(pipeline_samplers(f->kind).size(), size_t{pixel_format_table[code].plane_count}) << code;
  }
  EXPECT_EQ(drawn, 42);
  // yv12 has a pixel-format code but no pipeline, so it has no registry name either.
  EXPECT_EQ(pipeline_registry_name(pixel_format_yv12), nullptr);
}

// Each family lists its base format followed by its _10 and _10LE forms; RGB holds four such
// triples, and nv12 and gray8 hold one each.
TEST(PipelineFormats, SupportTablesListEachFamilyWithItsTenBitForms) {
  const pipeline_support_table rgb = pipeline_support(PipelineKind::rgb);
  ASSERT_EQ(rgb.size(), 12u);
  EXPECT_STREQ(rgb[0].name, "bgra32");
  EXPECT_STREQ(rgb[1].name, "bgra32_10");
  EXPECT_STREQ(rgb[2].name, "bgra32_10LE");
  EXPECT_STREQ(rgb[11].name, "rgb24_10LE");
  const pipeline_support_table nv12 = pipeline_support(PipelineKind::nv12);
  ASSERT_EQ(nv12.size(), 3u);
  EXPECT_EQ(nv12[2].code, 44);
  EXPECT_EQ(pipeline_support(PipelineKind::gray8).size(), 3u);
  EXPECT_EQ(pipeline_support(PipelineKind::yuv_packed).size(), 12u);
  EXPECT_EQ(pipeline_support(PipelineKind::yuv_planar).size(), 12u);
  EXPECT_TRUE(pipeline_support(PipelineKind::none).empty());
}

// One plane of one image size, followed by the texture geometry expected for it; all zeros means
// no texture at all.
struct TextureCase {
  uint32_t code, w, h;
  int plane;
  uint32_t texels, rows, channels, component_bytes;
  uint64_t row_bytes;
};

class PlaneTextureCases : public ::testing::TestWithParam<TextureCase> {};

TEST_P(PlaneTextureCases, HoldTheWholeTexelsOfThePlane) {
  const TextureCase& c = GetParam();
  const PlaneTextureGeometry g = pipeline_plane_texture(c.code, c.plane, c.w, c.h);
  EXPECT_EQ(g.texels, c.texels);
  EXPECT_EQ(g.rows, c.rows);
  EXPECT_EQ(g.channels, c.channels);
  EXPECT_EQ(g.component_bytes, c.component_bytes);
  EXPECT_EQ(g.row_bytes, c.row_bytes);
  // The texture row may be narrower than the plane's natural row, as when pair texels drop an odd
  // last column, but never wider, so an upload never reads past a row.
  EXPECT_LE(g.row_bytes, pixel_format_plane(c.code, c.plane, c.w, c.h).row_bytes);
}

// Worked example: code 11 at 5x5, plane 1 gives (5+1)/2 = 3 texels and 3 rows of 2 one-byte
// channels, so 6 bytes a row. The last case needs 0xFFFFFFFF x 4 x 2 bytes, a row size that only
// fits in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Textures, PlaneTextureCases,
    ::testing::Values(
        // A pair texel holds two pixels; the last column of an odd width has no texel of its own.
        TextureCase{8, 5, 3, 0, 2, 3, 4, 1, 8}, TextureCase{41, 6, 2, 0, 3, 2, 4, 2, 24},
        // Subsampled chroma keeps a last partial column and row of an odd size.
        TextureCase{11, 5, 5, 1, 3, 3, 2, 1, 6}, TextureCase{29, 8, 6, 1, 4, 3, 2, 2, 16},
        TextureCase{11, 5, 5, 0, 5, 5, 1, 1, 5}, TextureCase{6, 5, 7, 1, 3, 4, 1, 1, 3},
        TextureCase{38, 9, 3, 2, 3, 3, 1, 2, 6},
        TextureCase{30, 2, 2, 0, 2, 2, 3, 2, 12}, TextureCase{15, 7, 1, 0, 7, 1, 4, 1, 28},
        TextureCase{39, 3, 3, 0, 3, 3, 1, 2, 6},
        // No texture for a plane the code lacks or a code nothing draws.
        TextureCase{15, 7, 1, 1, 0, 0, 0, 0, 0}, TextureCase{10, 4, 4, 0, 0, 0, 0, 0, 0},
        // Sizes past 32 bits.
        TextureCase{33, 0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu, 1, 4, 2, 0xFFFFFFFFull * 8}),
    [](const ::testing::TestParamInfo<TextureCase>& info) {
      // Names each case after its format, size and plane, for example a name ending in
      // _5x3_plane0.
      return std::string(pixel_format_name(info.param.code)) + "_" + std::to_string(info.param.w) + "x" +
             std::to_string(info.param.h) + "_plane" + std::to_string(info.param.plane);
    });

}  // namespace
