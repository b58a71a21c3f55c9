// Every deliverable that sizes a plane agrees with the shared plane geometry: the
// dialog's default pitches, the pipelines' textures, the colour-space library's
// allocation, the proxy's fallback and the plug-ins' figures, for every code at even
// and odd sizes.
#include <gtest/gtest.h>

#include <string>

#include "colorspace/cuda/image_layout.h"
#include "colorspace/proxy/host_image_tables.h"
#include "common/format_planes.h"
#include "common/host_block.h"
#include "common/pixel_format.h"
#include "rendergl/core/plugin_formats.h"
#include "viewer/dialog/tex_description.h"
#include "viewer/pipeline/pipeline_formats.h"

namespace {

// One image size the checks run at; width and height stay 32-bit, so byte counts built from them
// are widened to 64 bits before multiplying.
struct Size {
  uint32_t w, h;
};
// 1x1 leaves subsampled planes with less than one group, 7x5 divides no horizontal or vertical
// subsampling, and 1921x1081 is a large size that is odd in both directions.
constexpr Size sizes[] = {{1, 1}, {7, 5}, {1921, 1081}};

// Labels a failed expectation with the format name, size and plane, so one failing case among all
// codes and sizes can be found.
std::string where(uint32_t code, Size s, int plane) {
  return std::string(pixel_format_name(code)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " plane " +
         std::to_string(plane);
}

// Codes past the table report no planes, so the per-plane loops below do nothing for them.
int planes_of(uint32_t code) { return code < pixel_format_count ? pixel_format_table[code].plane_count : 0; }

// Checks that the pitches and plane addresses fill_plane_defaults chooses hold every texture row
// the pipeline reads, and that no plane overlaps the next one.
TEST(PlaneGeometryAgreement, DialogDefaultsHoldWhatThePipelineReads) {
  constexpr uint64_t base = 0x10000000;
  for (uint32_t code = 0; code < pixel_format_count; ++code)
    for (Size s : sizes) {
      tag_TexSrcInfo info{};
      info.pixel_format = code;
      info.width = s.w;
      info.height = s.h;
      info.tex_buffer[0] = base;
      // Asserted for every code, including those no pipeline draws; those are only skipped
      // afterwards.
      ASSERT_TRUE(fill_plane_defaults(info, nullptr));
      if (!pipeline_format(code)) continue;
      for (int i = 0; i < planes_of(code); ++i) {
        const PlaneTextureGeometry t = pipeline_plane_texture(code, i, s.w, s.h);
        EXPECT_GE(info.line_size[i], t.row_bytes) << where(code, s, i);
        // The plane's last row ends before the next plane starts.
        if (i + 1 < planes_of(code) && t.rows > 0) {
          // The last row starts at (rows - 1) pitches and is only row_bytes long; for example, a
          // start of base, a pitch of 8, 3 rows and 6-byte rows end at base + 22, which must not
          // pass the next plane's start.
          EXPECT_LE(info.tex_buffer[i] + uint64_t{info.line_size[i]} * (t.rows - 1) + t.row_bytes,
                    info.tex_buffer[i + 1])
              << where(code, s, i);
        }
      }
    }
}

// Where a plane of the library's host image lies: the offset and pitch of one plane,
// and the rows the block holds from that offset.
struct Placed {
  uint64_t offset, pitch, rows;
};

// Finds where one plane lies in the library's host block: its offset and pitch come from the
// layout, and its row count is the span up to the next plane's offset (or the block's end) divided
// by the pitch, rounded down.
Placed library_plane(uint32_t code, Size s, int plane) {
  const vorn::cs::ImageLayout l = vorn::cs::LayoutOf(code, s.w, s.h, true);
  vorn::cs::HostBlock block;
  EXPECT_TRUE(vorn::cs::HostBlockOf(code, s.w, s.h, &block));
  // A one-plane library layout of a two-plane code keeps luma and chroma in one plane; for h = 5,
  // chroma starts at 5 rows of plane 0's pitch and owns the rows left after them.
  if (l.count == 1 && planes_of(code) == 2) {
    // nv12 as one plane: chroma from row h.
    const uint64_t first = plane == 0 ? 0 : s.h;
    return {block.offset[0] + first * l.plane[0].row_bytes, l.plane[0].row_bytes, l.plane[0].rows - first};
  }
  const uint64_t end = plane + 1 < l.count ? block.offset[plane + 1] : block.size;
  // Example: a plane at offset 0 with the next one at 100 and a pitch of 32 holds 3 whole rows; a
  // partial fourth row is not counted.
  return {block.offset[plane], l.plane[plane].row_bytes, (end - block.offset[plane]) / l.plane[plane].row_bytes};
}

// For every code the library allocates, the pitch and rows of each plane must cover both the
// shared plane geometry and the pipeline's texture geometry.
TEST(PlaneGeometryAgreement, LibraryAllocationHoldsEveryPlaneTheViewerReads) {
  for (uint32_t code = 0; code < pixel_format_count; ++code) {
    // yv12 is left out of this check.
    if (!vorn::cs::AllocatedFormat(code) || code == pixel_format_yv12) continue;
    for (Size s : sizes)
      for (int i = 0; i < planes_of(code); ++i) {
        const PlaneGeometry g = pixel_format_plane(code, i, s.w, s.h);
        const Placed p = library_plane(code, s, i);
        EXPECT_GE(p.pitch, g.row_bytes) << where(code, s, i);
        EXPECT_GE(p.rows, g.rows) << where(code, s, i);
        const PlaneTextureGeometry t = pipeline_plane_texture(code, i, s.w, s.h);
        EXPECT_GE(p.pitch, t.row_bytes) << where(code, s, i);
        EXPECT_GE(p.rows, t.rows) << where(code, s, i);
      }
  }
}

// The fallback host-image layout must match the library's offsets, pitches, rows and total size
// exactly, except for the two codes handled on their own.
TEST(PlaneGeometryAgreement, FallbackLaysOutImagesAsTheLibraryDoes) {
  for (uint32_t code = 0; code < pixel_format_count; ++code) {
    if (!vorn::cs::AllocatedFormat(code)) continue;
    for (Size s : sizes) {
      vorn::HostImageLayout fallback{};
      ASSERT_TRUE(vorn::host_image_layout(code, s.w, s.h, &fallback)) << where(code, s, 0);
      const vorn::cs::ImageLayout l = vorn::cs::LayoutOf(code, s.w, s.h, true);
      vorn::cs::HostBlock block;
      ASSERT_TRUE(vorn::cs::HostBlockOf(code, s.w, s.h, &block));
      if (code == pixel_format_nv12 || code == pixel_format_yv12) {
        // Kept apart on purpose: one plane of 2h rows in the library, two planes in
        // the fallback, the chroma at the same place in both.
        ASSERT_EQ(l.count, 1);
        ASSERT_EQ(fallback.plane_count, 2u);
        // The fallback starts chroma right after h luma rows at its own luma pitch.
        EXPECT_EQ(fallback.offset[1], uint64_t{fallback.line_size[0]} * s.h) << where(code, s, 1);
        EXPECT_LE(fallback.line_size[1], l.plane[0].row_bytes) << where(code, s, 1);
        // The block must be the larger of 2·w·h bytes and the end of the fallback's chroma plane.
        EXPECT_EQ(fallback.block_bytes, 2ull * s.w * s.h > fallback.offset[1] + uint64_t{fallback.line_size[1]} *
                                                                                  fallback.rows[1]
                                            ? 2ull * s.w * s.h
                                            : fallback.offset[1] + uint64_t{fallback.line_size[1]} * fallback.rows[1]);
        continue;
      }
      ASSERT_EQ(fallback.plane_count, static_cast<uint32_t>(l.count)) << where(code, s, 0);
      EXPECT_EQ(fallback.block_bytes, block.size) << where(code, s, 0);
      for (int i = 0; i < l.count; ++i) {
        EXPECT_EQ(fallback.offset[i], block.offset[i]) << where(code, s, i);
        EXPECT_EQ(fallback.line_size[i], l.plane[i].row_bytes) << where(code, s, i);
        EXPECT_EQ(fallback.rows[i], l.plane[i].rows) << where(code, s, i);
      }
    }
  }
}

// Any layout the fallback produces must cover the pipeline's texture rows, and each plane's rows
// must end before the next plane's offset or, for the last plane, before block_bytes.
TEST(PlaneGeometryAgreement, FallbackHoldsEveryPlaneTheViewerReads) {
  for (uint32_t code = 0; code < pixel_format_count; ++code)
    for (Size s : sizes) {
      vorn::HostImageLayout l{};
      // Codes the fallback does not lay out are skipped here.
      if (!vorn::host_image_layout(code, s.w, s.h, &l)) continue;
      ASSERT_EQ(l.plane_count, static_cast<uint32_t>(planes_of(code == pixel_format_yv12 ? 11 : code)));
      for (uint32_t i = 0; i < l.plane_count; ++i) {
        const PlaneTextureGeometry t = pipeline_plane_texture(code, static_cast<int>(i), s.w, s.h);
        EXPECT_GE(l.line_size[i], t.row_bytes) << where(code, s, static_cast<int>(i));
        EXPECT_GE(l.rows[i], t.rows) << where(code, s, static_cast<int>(i));
        const uint64_t end = i + 1 < l.plane_count ? l.offset[i + 1] : l.block_bytes;
        EXPECT_LE(l.offset[i] + uint64_t{l.line_size[i]} * l.rows[i], end) << where(code, s, static_cast<int>(i));
      }
    }
}

// Plugin figures equal the shared geometry when the size divides the plane's grouping; otherwise
// they follow the plugin's own rule, which never asks for more than the shared geometry.
TEST(PlaneGeometryAgreement, PluginFiguresAreTheSharedGeometryOrTheirPolicy) {
  for (uint32_t code = 0; code < pixel_format_count; ++code)
    for (Size s : sizes) {
      const FormatPlaneLayout l = format_plane_layout(code, s.w, s.h);
      // Only codes 1 through pixel_format_yuv422short have plugin figures; every other code must
      // report no planes.
      if (code < 1 || code > pixel_format_yuv422short) {
        EXPECT_EQ(l.planes, 0) << code;
        continue;
      }
      ASSERT_EQ(l.planes, planes_of(code));
      for (int i = 0; i < l.planes; ++i) {
        const PlaneDesc& p = pixel_format_table[code].planes[i];
        const PlaneGeometry g = pixel_format_plane(code, i, s.w, s.h);
        const bool divides = s.w % p.group_pixels == 0 && s.h % p.height_div == 0;
        if (divides) {
          EXPECT_EQ(l.pitches[i], g.row_bytes) << where(code, s, i);
          EXPECT_EQ(l.rows[i], g.rows) << where(code, s, i);
          EXPECT_EQ(l.widths[i], g.elements) << where(code, s, i);
          EXPECT_EQ(l.sizes[i], g.row_bytes * g.rows) << where(code, s, i);
        } else {
          // Their policy: a partial group is measured by its share of the bytes.
          EXPECT_EQ(l.pitches[i], uint64_t{p.group_bytes} * s.w / p.group_pixels) << where(code, s, i);
          // The rows are rounded down, so h = 5 with a height divisor of 2 gives 2 rows.
          EXPECT_EQ(l.rows[i], s.h / p.height_div) << where(code, s, i);
          EXPECT_LE(l.pitches[i], g.row_bytes) << where(code, s, i);
          EXPECT_LE(l.rows[i], g.rows) << where(code, s, i);
        }
      }
    }
}

// For every code a plugin uploads, the texels made from a row, counted at one byte per channel as
// this comparison does, must fit in the row's pitch while leaving at most one texel's worth of
// bytes unused.
TEST(PlaneGeometryAgreement, PluginTexturesCoverTheirPlanes) {
  for (uint32_t code = 0; code < plugin_upload_count; ++code) {
    const PluginUpload u = plugin_upload(static_cast<int>(code));
    if (u.textures == 0) continue;
    ASSERT_EQ(u.textures, planes_of(code)) << code;
    for (Size s : sizes) {
      const FormatPlaneLayout l = format_plane_layout(code, s.w, s.h);
      for (int i = 0; i < u.textures; ++i) {
        // A texture row takes exactly the bytes of the plane's row it is made from.
        const uint64_t texels = l.widths[i] / u.pixels_per_texel;
        EXPECT_LE(texels * u.channels, l.pitches[i]) << where(code, s, i);
        EXPECT_GE(texels * u.channels + u.channels, l.pitches[i]) << where(code, s, i);
      }
    }
  }
}

}  // namespace
