// Small value vectors of the viewer's geometry. A position carries w = 1, a
// direction or offset w = 0.
#pragma once

#include <bit>
#include <cstdint>

namespace vorn {

struct vec2 {
  float x = 0.0f, y = 0.0f;
  constexpr vec2() = default;
  constexpr vec2(float x_, float y_) : x(x_), y(y_) {}
  constexpr vec2& operator+=(const vec2& b) { x += b.x; y += b.y; return *this; }
};
constexpr vec2 operator-(const vec2& a, const vec2& b) { return {a.x - b.x, a.y - b.y}; }
constexpr vec2 operator/(const vec2& a, float s) { return {a.x / s, a.y / s}; }
constexpr vec2 operator/(const vec2& a, const vec2& b) { return {a.x / b.x, a.y / b.y}; }

struct vec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr vec3() = default;
  constexpr vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};
constexpr vec3 cross(const vec3& a, const vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

struct vec4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  constexpr vec4() = default;
  constexpr vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  // Widening keeps a 2-D offset an offset (w = 0).
  constexpr explicit vec4(const vec2& v) : x(v.x), y(v.y) {}
  constexpr vec4& operator+=(const vec4& b) { x += b.x; y += b.y; z += b.z; w += b.w; return *this; }
  constexpr vec4& operator/=(float s) { x /= s; y /= s; z /= s; w /= s; return *this; }
};
constexpr vec4 operator+(const vec4& a, const vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr vec4 operator-(const vec4& a, const vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
constexpr vec4 operator-(const vec4& a) { return {-a.x, -a.y, -a.z, -a.w}; }
constexpr vec4 operator*(const vec4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
constexpr vec4 operator/(const vec4& a, float s) { return {a.x / s, a.y / s, a.z / s, a.w / s}; }

constexpr float dot4(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
constexpr float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr vec4 cross(const vec4& a, const vec4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// (x / w, y / w)
constexpr vec2 project(const vec4& a) { return {a.x / a.w, a.y / a.w}; }
constexpr vec4 lerp(const vec4& a, const vec4& b, float t) {
  const float s = 1.0f - t;
  return {a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, a.w * s + b.w * t};
}

struct dvec2 {
  double x, y;
  constexpr dvec2(double x_, double y_) : x(x_), y(y_) {}
  constexpr dvec2& operator*=(const dvec2& b) { x *= b.x; y *= b.y; return *this; }
};

struct ivec2 {
  int32_t x, y;
  constexpr ivec2(int32_t x_, int32_t y_) : x(x_), y(y_) {}
};

// Mean of a bit-level estimate of sqrt(x) and x times the classic inverse-root
// estimate, without refinement: within 3 %, and every length in the viewer is
// measured with it, so the transition fits depend on exactly this value.
constexpr float fast_sqrt(float x) {
  const int32_t i = std::bit_cast<int32_t>(x) >> 1;
  const float a = std::bit_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(i) + 0x1FBCF800u));
  const float b = x * std::bit_cast<float>(static_cast<int32_t>(0x5F3759DFu - static_cast<uint32_t>(i)));
  return 0.5f * (a + b);
}

constexpr float length(const vec4& a) { return fast_sqrt(dot4(a, a)); }

// The remainder keeps the sign of the input, as C's % does.
constexpr float degrees_to_radians(int degrees) {
  return static_cast<float>(degrees % 360) / 180.0f * 3.1415927f;
}

// Replaces v by the bound it passes; lo wins when hi < lo and v < lo.
constexpr void clamp(int& v, int lo, int hi) {
  if (v < lo) {
    v = lo;
  } else if (v > hi) {
    v = hi;
  }
}

}  // namespace vorn
