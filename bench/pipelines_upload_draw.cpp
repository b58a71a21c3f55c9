// A frame of video must reach the screen within a frame time: upload the planes
// of a 3840x2160 image into textures and draw them through the format's pipeline
// into an off-screen image of the same size, waiting for the GPU each time.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <memory>
#include <random>
#include <vector>

#include "common/pixel_format.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "viewer/gl/testing/gl_test_support.h"
#include "viewer/pipeline/render_pipeline.h"

namespace {

constexpr uint32_t frame_width = 3840;
constexpr uint32_t frame_height = 2160;

struct render_fixture {
  render_fixture() {
    if (create_gl_context(context, window.native()) != 0) return;
    rc.init(&make_builtin_pipeline);
    target.reset(create_only<RenderImage>::create());
    target->alloc_target(vorn::vec2{float(frame_width), float(frame_height)});
    ready = rc.set_render_target(target.get()) == 0;
    rc.set_render_target(nullptr);
  }
  ~render_fixture() {
    target.reset();
    rc.release();
    context.release();
  }
  gl_test::test_window window;
  ogl_shared_context context;
  VViewerRC rc;
  std::unique_ptr<RenderImage> target;
  bool ready = false;
};

render_fixture& fixture() {
  static render_fixture f;
  return f;
}

// range(0): pixel format; range(1): 1 for float textures.
void BM_UploadAndDraw(benchmark::State& state) {
  render_fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no GL context (run under an X display)");
    return;
  }
  const auto code = static_cast<uint32_t>(state.range(0));
  f.rc.gl_tex_format = state.range(1) ? gl_tex_format_rgba32f : gl_tex_format_rgba;
  IPipeline* pipeline = f.rc.find_pipeline(static_cast<int>(code));

  // Natural pitches, random samples.
  vornImage image{};
  image.pixel_format = code;
  image.width = frame_width;
  image.height = frame_height;
  std::vector<uint8_t> planes[3];
  std::mt19937 rng(1);
  uint64_t frame_bytes = 0;
  for (int i = 0; i < pixel_format_table[code].plane_count; ++i) {
    const PlaneGeometry g = pixel_format_plane(code, i, frame_width, frame_height);
    planes[i].resize(g.row_bytes * g.rows);
    for (uint8_t& b : planes[i]) b = static_cast<uint8_t>(rng());
    image.data[i] = planes[i].data();
    image.line_size[i] = static_cast<uint32_t>(g.row_bytes);
    frame_bytes += planes[i].size();
  }

  TexImage tex;
  RenderParam param{};
  param.current_vao_buffer = &f.rc.unit_vao;
  for (auto _ : state) {
    if (pipeline->upload(&f.rc, &image, &tex) != 0) {
      state.SkipWithError("upload refused the frame");
      break;
    }
    f.rc.set_render_target(f.target.get());
    f.rc.set_viewport(0, 0, frame_width, frame_height);
    f.rc.mvp_mat44 = unit_to_clip_matrix;
    pipeline->render(&f.rc, &tex, &param);
    f.rc.set_render_target(nullptr);
    glFinish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame_bytes));
  state.SetLabel(std::string(pixel_format_name(code)) + (state.range(1) ? " float" : " 8-bit"));
}

BENCHMARK(BM_UploadAndDraw)
    ->ArgsProduct({{pixel_format_nv12, pixel_format_yuv420, pixel_format_yuyv, pixel_format_bgra32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
