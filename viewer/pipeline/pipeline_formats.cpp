/*
 * Builds, once, the table of codes drawn by the built-in pipelines. Each family's base name is
 * tried with the suffixes "", "_10" and "_10LE", and a row is kept only when
 * pixel_format_from_name knows that name. All lookups scan this table in order. The plane texture
 * geometry takes the row bytes from pixel_format_plane and groups them by the row's channel count
 * and component width.
 */
#include "pipeline_formats.h"

#include <string>

namespace {

// The base name, its pipeline, and the components of a texel in each of up to three planes, where
// 0 means the plane is not drawn.
struct Family {
  const char* base;
  PipelineKind kind;
  uint8_t channels[3];
};

// One row a family; the support tables list them in this order.
constexpr Family families[] = {
    {"bgra32", PipelineKind::rgb, {4, 0, 0}},        {"rgba32", PipelineKind::rgb, {4, 0, 0}},
    {"bgr24", PipelineKind::rgb, {3, 0, 0}},         {"rgb24", PipelineKind::rgb, {3, 0, 0}},
    {"yuv444", PipelineKind::yuv_planar, {1, 1, 1}}, {"yuv422", PipelineKind::yuv_planar, {1, 1, 1}},
    {"yuv420", PipelineKind::yuv_planar, {1, 1, 1}}, {"yuv411", PipelineKind::yuv_planar, {1, 1, 1}},
    {"yuv", PipelineKind::yuv_packed, {3, 0, 0}},    {"yuva", PipelineKind::yuv_packed, {4, 0, 0}},
    // A texel of yuyv and uyvy holds a pair of pixels.
    {"yuyv", PipelineKind::yuv_packed, {4, 0, 0}},   {"uyvy", PipelineKind::yuv_packed, {4, 0, 0}},
    {"nv12", PipelineKind::nv12, {1, 2, 0}},         {"gray8", PipelineKind::gray8, {1, 0, 0}},
};

// Rows follow family order, then suffix order, which is the order the support tables list.
std::vector<DrawnFormat> build_rows() {
  std::vector<DrawnFormat> rows;
  for (const Family& f : families)
    for (const char* suffix : {"", "_10", "_10LE"})
      if (auto code = pixel_format_from_name(std::string(f.base) + suffix))
        rows.push_back({*code, f.kind, {f.channels[0], f.channels[1], f.channels[2]}});
  return rows;
}

// A 10-bit code stores each component in two bytes.
uint8_t component_bytes(uint32_t code) { return pixel_format_is_10bit(code) ? 2 : 1; }

}  // namespace

const std::vector<DrawnFormat>& pipeline_formats() {
  // A function-local static, built on the first call and shared by all later calls.
  static const std::vector<DrawnFormat> rows = build_rows();
  return rows;
}

const DrawnFormat* pipeline_format(uint32_t code) {
  for (const DrawnFormat& f : pipeline_formats())
    if (f.code == code) return &f;
  return nullptr;
}

// Null for a code with no row, even if the pixel-format table has a name for it.
const char* pipeline_registry_name(uint32_t code) { return pipeline_format(code) ? pixel_format_name(code) : nullptr; }

pipeline_support_table pipeline_support(PipelineKind kind) {
  pipeline_support_table table;
  for (const DrawnFormat& f : pipeline_formats())
    if (f.kind == kind) table.push_back({pixel_format_name(f.code), static_cast<int32_t>(f.code)});
  return table;
}

std::vector<const char*> pipeline_samplers(PipelineKind kind) {
  switch (kind) {
    case PipelineKind::nv12: return {"tex2D_y", "tex2D_uv"};
    case PipelineKind::yuv_planar: return {"tex2D_y", "tex2D_u", "tex2D_v"};
    case PipelineKind::none: return {};
    // The rgb, gray8 and yuv_packed pipelines all sample one unit named tex2D_v.
    default: return {"tex2D_v"};
  }
}

bool pipeline_samples_nearest(PipelineKind kind) {
  return kind == PipelineKind::nv12 || kind == PipelineKind::yuv_planar || kind == PipelineKind::yuv_packed;
}

float pipeline_scale_color(uint32_t code) {
  // Only drawn codes can get 64; an undrawn low-bits code gives 1.
  return pipeline_format(code) && pixel_format_is_low_bits(code) ? 64.0f : 1.0f;
}

PlaneTextureGeometry pipeline_plane_texture(uint32_t code, int plane, uint32_t w, uint32_t h) {
  const DrawnFormat* f = pipeline_format(code);
  // An unknown code, a plane outside 0 to 2, or a plane with no channels gives all zeros.
  if (!f || plane < 0 || plane >= 3 || f->channels[plane] == 0) return PlaneTextureGeometry{0, 0, 0, 0, 0};
  const PlaneGeometry g = pixel_format_plane(code, plane, w, h);
  const uint8_t cb = component_bytes(code);
  const uint64_t texel_bytes = uint64_t{f->channels[plane]} * cb;
  // A plane never holds more texels than the image has pixels, so both fit 32 bits.
  const uint64_t texels = g.row_bytes / texel_bytes;
  return PlaneTextureGeometry{static_cast<uint32_t>(texels), static_cast<uint32_t>(g.rows), f->channels[plane], cb,
                              texels * texel_bytes};
}
