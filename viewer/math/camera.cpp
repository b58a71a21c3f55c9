/*
 * ViewFrame stores four axis vectors and rebuilds its view matrix only when view() runs after
 * set() has marked it dirty. Camera owns a frame plus the fov, aspect and clip distances. setup()
 * and set_perspective() store these and rebuild the projection matrix and near-plane extent.
 * projection() rebuilds on every call.
 */
#include "viewer/math/camera.h"

#include <cmath>

namespace vorn {

// The w values are kept as passed; Camera::set_frame passes 0 for the axes and 1 for the position.
void ViewFrame::set(const vec4& right, const vec4& up, const vec4& forward, const vec4& position) {
  right_ = right;
  up_ = up;
  forward_ = forward;
  position_ = position;
  dirty_ = true;
}

void ViewFrame::reset() { set({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}); }

const Matrix4& ViewFrame::view() {
  if (dirty_) {
    // The rows are the frame axes themselves; forward is not negated.
    view_mat_ = Matrix4({right_.x, up_.x, forward_.x, 0.0f,  //
                         right_.y, up_.y, forward_.y, 0.0f,  //
                         right_.z, up_.z, forward_.z, 0.0f,  //
                         -dot4(position_, right_), -dot4(position_, up_), -dot4(position_, forward_), 1.0f});
    dirty_ = false;
  }
  return view_mat_;
}

void Camera::setup(const vec3& position, const vec3& right, const vec3& up, const vec3& forward, float fov,
                   float aspect, float near, float far) {
  set_frame(position, right, up, forward);
  fov_ = fov;
  aspect_ = aspect;
  near_ = near;
  far_ = far;
  rebuild_projection();
}

void Camera::set_frame(const vec3& position, const vec3& right, const vec3& up, const vec3& forward) {
  frame_.set({right.x, right.y, right.z, 0.0f}, {up.x, up.y, up.z, 0.0f}, {forward.x, forward.y, forward.z, 0.0f},
             {position.x, position.y, position.z, 1.0f});
}

void Camera::set_perspective(float fov, float aspect, float near, float far) {
  fov_ = fov;
  // Only this path replaces a zero aspect, so setup() keeps an aspect of 0.
  aspect_ = aspect == 0.0f ? 1.0f : aspect;
  near_ = near;
  far_ = far;
  rebuild_projection();
}

const Matrix4& Camera::projection() {
  // The rebuild runs even when no parameter changed.
  rebuild_projection();
  return projection_mat_;
}

void Camera::rebuild_projection() {
  // glFrustum(l, r, b, t, near, far) with t = near * tan(fov / 2), r = t * aspect.
  const float t = near_ * std::tan(fov_ / 2.0f);
  const float b = -t;
  const float r = t * aspect_;
  const float l = -r;
  // With fov 90 degrees and near 1, t is 1, so the extent is (2 * aspect, 2).
  extent_ = vec2(r - l, t - b);
  // Because l = -r and b = -t, the two offsets in the third column are zero.
  projection_mat_ = Matrix4({2.0f * near_ / (r - l), 0.0f, 0.0f, 0.0f,  //
                             0.0f, 2.0f * near_ / (t - b), 0.0f, 0.0f,  //
                             (r + l) / (r - l), (t + b) / (t - b), -(far_ + near_) / (far_ - near_), -1.0f,  //
                             0.0f, 0.0f, -2.0f * far_ * near_ / (far_ - near_), 0.0f});
}

}  // namespace vorn
