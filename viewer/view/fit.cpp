#include "viewer/view/fit.h"

#include <cmath>
#include <optional>

namespace vorn {

float view_half_width = 1.0f;
float view_half_height = 1.0f;

bool set_view_extent(const vec2& view_size) {
  if (!(view_size.x > 0.0f) || !(view_size.y > 0.0f)) return false;
  view_half_height = 1.0f;
  view_half_width = view_size.x / view_size.y;
  return true;
}

namespace {

float image_aspect(const vec2& image) { return image.y == 0.0f ? 1.0f : image.x / image.y; }

int resolve_auto(int mode, float aspect) {
  if (mode != FIT_AUTO) return mode;
  if (aspect < 1.0f) return FIT_VERTICAL;
  if (aspect > 1.0f) return FIT_HORIZONTAL;
  return FIT_AUTO;
}

// The left (or bottom) edge of a centred run of image pixels, in whole window pixels: when
// window and image differ by an odd count, centring exactly would put every edge between two
// screen pixels and each screen pixel would sample two image pixels.
double pixel_aligned_start(float view_pixels, float image_pixels) {
  return std::floor((static_cast<double>(view_pixels) - static_cast<double>(image_pixels)) / 2.0);
}

}  // namespace

void fit_quad(vec4 positions[4], int mode, const vec2& view, const vec2& image) {
  const float a = image_aspect(image);
  const float hw = view_half_width, hh = view_half_height;
  double w = 2.0, h = 2.0;
  std::optional<double> x_start, y_start;  // set where the quad is placed other than centred
  switch (resolve_auto(mode, a)) {
    case FIT_NONE: {
      const float sx = 2.0f * hw / view.x;
      const float sy = 2.0f * hh / view.y;
      w = static_cast<double>(image.x) * sx;
      h = static_cast<double>(image.y) * sy;
      if (std::isfinite(sx) && std::isfinite(sy)) {
        x_start = pixel_aligned_start(view.x, image.x) * sx - hw;
        y_start = pixel_aligned_start(view.y, image.y) * sy - hh;
      }
      break;
    }
    case FIT_VERTICAL:
      h = 2.0f * hh;
      w = a * h;
      break;
    case FIT_HORIZONTAL:
      w = 2.0f * hw;
      // A zero-width image has no height to speak of: a flat quad, not an infinite one.
      h = a == 0.0f ? 0.0 : w / a;
      break;
    case FIT_STRETCH:
      w = 2.0f * hw;
      h = 2.0f * hh;
      break;
    default:  // Auto with a square image, and unknown modes
      break;
  }
  const float x0 = static_cast<float>(x_start.value_or(-w / 2.0));
  const float y0 = static_cast<float>(y_start.value_or(-h / 2.0));
  const float x1 = static_cast<float>(x0 + w), y1 = static_cast<float>(y0 + h);
  positions[0] = vec4(x0, y0, -1.0f, 1.0f);
  positions[1] = vec4(x0, y1, -1.0f, 1.0f);
  positions[2] = vec4(x1, y1, -1.0f, 1.0f);
  positions[3] = vec4(x1, y0, -1.0f, 1.0f);
}

void fit_into_quad(vec4 positions[4], int mode, const vec4 p[4], const vec2& view, const vec2& image) {
  const vec4 ex = p[3] - p[0];
  const vec4 ey = p[1] - p[0];
  const float lx = length(ex), ly = length(ey);
  const float a = image_aspect(image);
  int resolved = resolve_auto(mode, a);
  // A square image in Auto fills the quad's height, as fit_quad gives it the full height.
  if (resolved == FIT_AUTO) resolved = FIT_VERTICAL;
  switch (resolved) {
    case FIT_NONE: {
      const float sx = image.x * lx / view.x;
      const float sy = image.y * ly / view.y;
      const float fx = static_cast<float>((static_cast<double>(lx) - sx) / 2.0 / lx);
      const float fy = static_cast<float>((static_cast<double>(ly) - sy) / 2.0 / ly);
      const vec4 ox = ex * fx, oy = ey * fy;
      positions[0] = p[0] + ox + oy;
      positions[1] = p[1] + ox - oy;
      positions[2] = p[2] - ox - oy;
      positions[3] = p[3] - ox + oy;
      break;
    }
    case FIT_VERTICAL: {
      const float fx = static_cast<float>((static_cast<double>(lx) - static_cast<double>(a) * ly) / 2.0 / lx);
      const vec4 ox = ex * fx;
      positions[0] = p[0] + ox;
      positions[1] = p[1] + ox;
      positions[2] = p[2] - ox;
      positions[3] = p[3] - ox;
      break;
    }
    case FIT_HORIZONTAL: {
      // A zero-width image collapses to the quad's middle line instead of going infinite.
      const double fitted = a == 0.0f ? 0.0 : static_cast<double>(lx) / a;
      const float fy = static_cast<float>((static_cast<double>(ly) - fitted) / 2.0 / ly);
      const vec4 oy = ey * fy;
      positions[0] = p[0] + oy;
      positions[1] = p[1] - oy;
      positions[2] = p[2] - oy;
      positions[3] = p[3] + oy;
      break;
    }
    case FIT_STRETCH:
      for (int i = 0; i < 4; ++i) positions[i] = p[i];
      break;
    default:  // unknown modes leave the image where it is
      break;
  }
}

void describe_image(const ImageSlot& image, const vornImage& record, RowOrder rows, bool flip_horizontal,
                    bool flip_vertical, const vec2& view_size, uint32_t dirty) {
  *image.record = record;
  *image.rows_bottom_up = rows == RowOrder::bottom_up;
  *image.dirty = dirty;
  *image.fit_mode = FIT_AUTO;
  *image.flip_horizontal = flip_horizontal;
  *image.flip_vertical = flip_vertical;
  fit_quad(image.positions, FIT_AUTO, view_size, image.size());
}

}  // namespace vorn
