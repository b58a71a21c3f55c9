// Rays, the two-sided ray-triangle test and the pixel-to-view mapping of the mouse pick.
#pragma once

#include "viewer/math/vec.h"

namespace vorn {

struct Ray {
  vec4 origin;
  vec4 direction;
  constexpr Ray(const vec4& o, const vec4& d) : origin(o), direction(d) {}
};

// Moller-Trumbore, accepting either winding. On a hit, hit = (t, u, v); t is not
// tested, so a triangle behind the origin hits with t < 0.
bool intersect_ray_triangle(const Ray& ray, const vec4& a, const vec4& b, const vec4& c, vec3& hit);

// A client pixel (origin top left) onto the plane z = -1 of the viewer's camera
// (fov 90 degrees, aspect size.x / size.y): x in [-w/h, w/h], y in [-1, 1], y up.
// The size must not be empty.
constexpr vec2 screen_to_view(const vec2& p, const vec2& size) {
  const float w = size.x, h = size.y;
  return {(p.x - w / 2.0f) / (w / 2.0f) * (w / h), ((h - p.y) - h / 2.0f) / (h / 2.0f)};
}

}  // namespace vorn
