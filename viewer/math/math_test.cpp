/*
 * Unit tests for the viewer math. Small helpers apply a matrix to a vector in column-major order
 * and build translation and scale matrices. The tests cover the operand order of multiply, the
 * exact values and error bound of fast_sqrt, degree wrapping, clamp with reversed bounds, the
 * vector helpers, ViewFrame caching, the camera projection, the two-sided ray-triangle test and
 * the pixel-to-view mapping.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/math/vorn_math.h"

namespace vorn {
namespace {

// Column-major: out_r = sum_c M[4c + r] * v_c.
vec4 transform(const Matrix4& m, const vec4& v) {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float out[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r] += m[4 * c + r] * in[c];
  return {out[0], out[1], out[2], out[3]};
}

// The offset goes into elements 12 to 14, the last column in this layout.
Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Matrix4 scaling(float s) {
  Matrix4 m;
  // Scales x, y and z and leaves w at 1.
  m[0] = m[5] = m[10] = s;
  return m;
}

TEST(MathMatrixProduct, IdentityIsNeutralOnBothSides) {
  // Distinct entries make any transposition or mixed-up element fail the comparison.
  const Matrix4 m({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  EXPECT_EQ(multiply(Matrix4::identity(), m), m);
  EXPECT_EQ(multiply(m, Matrix4::identity()), m);
}

TEST(MathMatrixProduct, AppliesFirstOperandFirst) {
  const vec4 origin{0, 0, 0, 1};
  // Translate then scale moves the origin to 2; scale then translate to 1.
  EXPECT_FLOAT_EQ(transform(multiply(translation(1, 0, 0), scaling(2)), origin).x, 2.0f);
  EXPECT_FLOAT_EQ(transform(multiply(scaling(2), translation(1, 0, 0)), origin).x, 1.0f);
}

TEST(MathMatrixProduct, UnitToClipMapsUnitSquareOntoClipSpace) {
  // Scales by 2, then shifts by -1, so (0,0) maps to (-1,-1) and (1,1) maps to (1,1).
  const Matrix4 unit_to_clip({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1});
  const vec4 lo = transform(unit_to_clip, {0, 0, 0, 1});
  const vec4 hi = transform(unit_to_clip, {1, 1, 0, 1});
  EXPECT_FLOAT_EQ(lo.x, -1.0f);
  EXPECT_FLOAT_EQ(lo.y, -1.0f);
  EXPECT_FLOAT_EQ(hi.x, 1.0f);
  EXPECT_FLOAT_EQ(hi.y, 1.0f);
}

struct SqrtCase {
  float x;
  float expected;
};

TEST(MathFastSqrt, MatchesTheBitLevelEstimate) {
  // The expected values are this estimate, not true roots; 1 gives 0.9772, about 2.3 % low.
  for (const SqrtCase& c : {SqrtCase{1.0f, 0.9772f}, SqrtCase{4.0f, 1.9544f}, SqrtCase{2.0f, 1.4544f}}) {
    EXPECT_NEAR(fast_sqrt(c.x), c.expected, 1e-4f) << c.x;
  }
  // Zero comes out as a tiny positive number, not as 0.
  const float zero = fast_sqrt(0.0f);
  EXPECT_GT(zero, 0.0f);
  EXPECT_LT(zero, 1e-19f);
}

TEST(MathFastSqrt, StaysWithinThreePercent) {
  // Multiplying by 1.37 steps through 13 decades in about 95 samples.
  for (float x = 1e-6f; x < 1e7f; x *= 1.37f) {
    EXPECT_NEAR(fast_sqrt(x) / std::sqrt(x), 1.0f, 0.03f) << x;
  }
}

TEST(MathDegreesToRadians, RemainderKeepsTheSign) {
  struct Case {
    int degrees;
    float radians;
  };
  // 450 wraps to 90 degrees, -270 stays at -3π/2 because the remainder keeps its sign, and 360
  // wraps to 0.
  for (const Case& c : {Case{90, 1.5707964f}, Case{450, 1.5707964f}, Case{-90, -1.5707964f},
                        Case{-270, -4.712389f}, Case{360, 0.0f}, Case{0, 0.0f}}) {
    EXPECT_FLOAT_EQ(degrees_to_radians(c.degrees), c.radians) << c.degrees;
  }
}

TEST(MathClamp, ReplacesByTheBoundPassed) {
  struct Case {
    int v, lo, hi, expected;
  };
  // With lo 10 and hi 0, 5 is below lo and becomes 10; 20 is not below lo but is above hi, so it
  // becomes 0.
  for (const Case& c : {Case{-5, 0, 10, 0}, Case{5, 0, 10, 5}, Case{10, 0, 10, 10}, Case{11, 0, 10, 10},
                        Case{5, 10, 0, 10}, Case{20, 10, 0, 0}}) {
    int v = c.v;
    clamp(v, c.lo, c.hi);
    EXPECT_EQ(v, c.expected) << c.v << " in " << c.lo << ".." << c.hi;
  }
}

TEST(MathVectorOps, LerpEndsAndCross) {
  const vec4 a{1, 2, 3, 1}, b{5, 6, 7, 1};
  const vec4 at0 = lerp(a, b, 0.0f), at1 = lerp(a, b, 1.0f), mid = lerp(a, b, 0.5f);
  EXPECT_EQ(at0.x, a.x);
  EXPECT_EQ(at1.z, b.z);
  EXPECT_FLOAT_EQ(mid.y, 4.0f);
  // The w inputs of 7 are ignored, and the result's w is 0.
  const vec4 z = cross(vec4{1, 0, 0, 7}, vec4{0, 1, 0, 7});
  EXPECT_EQ(z.z, 1.0f);
  EXPECT_EQ(z.w, 0.0f);
  // (4,6) divided by w = 2 gives (2,3).
  EXPECT_FLOAT_EQ(project(vec4{4, 6, 0, 2}).y, 3.0f);
  // The loose tolerance allows for length using fast_sqrt.
  EXPECT_NEAR(length(vec4{3, 4, 0, 0}), 5.0f, 0.15f);
}

TEST(MathViewFrameCache, RebuildsOnlyAfterAChange) {
  ViewFrame frame;
  EXPECT_TRUE(frame.dirty());
  // Default axes and the origin give an identity view on the first call.
  EXPECT_EQ(frame.view(), Matrix4::identity());
  EXPECT_FALSE(frame.dirty());
  frame.set({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 3, 4, 1});
  EXPECT_TRUE(frame.dirty());
  const Matrix4 v = frame.view();
  EXPECT_FALSE(frame.dirty());
  // The negated position lands in elements 12 to 14.
  EXPECT_FLOAT_EQ(v[12], -2.0f);
  EXPECT_FLOAT_EQ(v[13], -3.0f);
  EXPECT_FLOAT_EQ(v[14], -4.0f);
  frame.reset();
  EXPECT_EQ(frame.view(), Matrix4::identity());
}

TEST(MathCameraProjection, PlaneZMinusOneFillsTheWindow) {
  Camera camera;
  const float aspect = 800.0f / 600.0f;
  camera.setup({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, degrees_to_radians(90), aspect, 1.0f, 500.0f);
  // multiply(view, projection) applies the view first.
  const Matrix4 mvp = multiply(camera.view(), camera.projection());
  // With fov 90 degrees and near 1, the window at z = -1 spans ±aspect by ±1, so its corners
  // should reach the clip-space corners.
  const vec2 top_right = project(transform(mvp, {aspect, 1, -1, 1}));
  const vec2 bottom_left = project(transform(mvp, {-aspect, -1, -1, 1}));
  EXPECT_NEAR(top_right.x, 1.0f, 1e-5f);
  EXPECT_NEAR(top_right.y, 1.0f, 1e-5f);
  EXPECT_NEAR(bottom_left.x, -1.0f, 1e-5f);
  EXPECT_NEAR(bottom_left.y, -1.0f, 1e-5f);
  EXPECT_NEAR(camera.extent().x, 2.0f * aspect, 1e-5f);
}

TEST(MathCameraProjection, ZeroAspectOnlyReplacedBySetPerspective) {
  Camera a;
  a.set_perspective(degrees_to_radians(90), 0.0f, 1.0f, 500.0f);
  EXPECT_EQ(a.aspect(), 1.0f);
  // An aspect of 1 makes the x and y scale terms equal.
  EXPECT_FLOAT_EQ(a.projection()[0], a.projection()[5]);
  Camera b;
  b.setup({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, degrees_to_radians(90), 0.0f, 1.0f, 500.0f);
  // setup() stores the zero aspect unchanged.
  EXPECT_EQ(b.aspect(), 0.0f);
}

TEST(MathRayTriangle, TwoSidedHitsAndMisses) {
  // The triangle lies in the plane z = -1, with its corner c at the upper left.
  const vec4 a{-1, -1, -1, 1}, b{1, -1, -1, 1}, c{-1, 1, -1, 1};
  const vec4 origin{0, 0, 0, 1};
  vec3 hit;
  // Front side and back side (reversed winding) both hit, at t = 1.
  ASSERT_TRUE(intersect_ray_triangle(Ray(origin, {-0.5f, -0.5f, -1, 0}), a, b, c, hit));
  // hit.x is t, and this ray reaches z = -1 at t = 1, at the point (-0.5, -0.5), inside the
  // triangle.
  EXPECT_NEAR(hit.x, 1.0f, 1e-6f);
  ASSERT_TRUE(intersect_ray_triangle(Ray(origin, {-0.5f, -0.5f, -1, 0}), a, c, b, hit));
  EXPECT_NEAR(hit.x, 1.0f, 1e-6f);
  // Behind the origin: still a hit, with t < 0.
  ASSERT_TRUE(intersect_ray_triangle(Ray(origin, {0.5f, 0.5f, 1, 0}), a, b, c, hit));
  // The reversed direction meets the plane at t = -1.
  EXPECT_LT(hit.x, 0.0f);
  // Parallel to the plane, and beside the triangle.
  EXPECT_FALSE(intersect_ray_triangle(Ray(origin, {1, 0, 0, 0}), a, b, c, hit));
  // This ray lands at (0.9, 0.9) on the plane, where x + y = 1.8 is beyond the hypotenuse.
  EXPECT_FALSE(intersect_ray_triangle(Ray(origin, {0.9f, 0.9f, -1, 0}), a, b, c, hit));
}

TEST(MathScreenToView, CornersAndCentre) {
  const vec2 size{800, 600};
  const float aspect = 800.0f / 600.0f;
  struct Case {
    vec2 pixel;
    vec2 view;
  };
  // The centre maps to the origin, the top left pixel to (-aspect, 1) and the bottom right to
  // (aspect, -1).
  for (const Case& c : {Case{{400, 300}, {0, 0}}, Case{{0, 0}, {-aspect, 1}}, Case{{800, 600}, {aspect, -1}}}) {
    const vec2 v = screen_to_view(c.pixel, size);
    EXPECT_NEAR(v.x, c.view.x, 1e-6f) << c.pixel.x;
    EXPECT_NEAR(v.y, c.view.y, 1e-6f) << c.pixel.y;
  }
}

}  // namespace
}  // namespace vorn
