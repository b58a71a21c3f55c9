// 4x4 float matrix, column-major: row r, column c is element 4c + r (what
// OpenGL reads from an untransposed uniform).
#pragma once

#include <array>
#include <cstddef>

namespace vorn {

struct Matrix4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  constexpr Matrix4() = default;
  constexpr explicit Matrix4(const std::array<float, 16>& values) : m(values) {}
  constexpr float& operator[](int i) { return m[static_cast<std::size_t>(i)]; }
  constexpr float operator[](int i) const { return m[static_cast<std::size_t>(i)]; }
  constexpr const float* data() const { return m.data(); }
  static constexpr Matrix4 identity() { return Matrix4(); }
  friend constexpr bool operator==(const Matrix4&, const Matrix4&) = default;
};

// The product that applies a first and b second (b * a in column-major reading).
constexpr Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 c;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      c[4 * i + j] = sum;
    }
  }
  return c;
}

}  // namespace vorn
