// A camera frame with a cached view matrix, and the perspective camera built on it.
#pragma once

#include "viewer/math/matrix4.h"
#include "viewer/math/vec.h"

namespace vorn {

class ViewFrame {
 public:
  void set(const vec4& right, const vec4& up, const vec4& forward, const vec4& position);
  void reset();
  const vec4& position() const { return position_; }
  // Rebuilt first when a vector changed since the last call.
  const Matrix4& view();
  bool dirty() const { return dirty_; }

 private:
  bool dirty_ = true;
  Matrix4 view_mat_;
  vec4 right_{1, 0, 0, 0};
  vec4 up_{0, 1, 0, 0};
  vec4 forward_{0, 0, 1, 0};
  vec4 position_{0, 0, 0, 1};
};

class Camera {
 public:
  // fov in radians, aspect width / height.
  void setup(const vec3& position, const vec3& right, const vec3& up, const vec3& forward, float fov, float aspect,
             float near, float far);
  void set_frame(const vec3& position, const vec3& right, const vec3& up, const vec3& forward);
  // An aspect of exactly 0 is taken as 1.
  void set_perspective(float fov, float aspect, float near, float far);
  const Matrix4& projection();
  const Matrix4& view() { return frame_.view(); }
  ViewFrame& frame() { return frame_; }
  // Width and height of the near-plane window at the last rebuild.
  vec2 extent() const { return extent_; }
  float aspect() const { return aspect_; }

 private:
  void rebuild_projection();

  Matrix4 projection_mat_;
  ViewFrame frame_;
  vec2 extent_;
  float fov_ = 0.0f;
  float near_ = 0.0f;
  float far_ = 0.0f;
  float aspect_ = 0.0f;
};

}  // namespace vorn
