/*
 * Moller-Trumbore, where the sign of det decides the direction of s so that either winding leaves
 * det positive, and u, v and t are divided by det only after the range checks pass.
 */
#include "viewer/math/ray.h"

namespace vorn {

bool intersect_ray_triangle(const Ray& ray, const vec4& a, const vec4& b, const vec4& c, vec3& hit) {
  const vec4 e1 = b - a;
  const vec4 e2 = c - a;
  const vec4 p = cross(ray.direction, e2);
  float det = dot3(e1, p);
  vec4 s;
  if (det > 0.0f) {
    s = ray.origin - a;
  } else {
    s = a - ray.origin;
    det = -det;
  }
  // A near-zero det means the ray is parallel to the plane.
  if (det < 0.0001f) return false;
  const float u = dot3(s, p);
  if (u < 0.0f || u > det) return false;
  const vec4 q = cross(s, e1);
  const float v = dot3(ray.direction, q);
  if (v < 0.0f || u + v > det) return false;
  const float t = dot3(e2, q);
  const float inv = 1.0f / det;
  hit = vec3(t * inv, u * inv, v * inv);
  return true;
}

}  // namespace vorn
