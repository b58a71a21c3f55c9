// A frame of video must reach the screen within a frame time: upload the planes
// of a 3840x2160 image into textures and draw them through the format's pipeline
// into an off-screen image of the same size, waiting for the GPU each time.
// In turns with it, libyuv converts the same frame to ARGB on one thread: the CPU
// road a user would otherwise take. Counters carry the medians and `x_libyuv`, our
// time over libyuv's. A second benchmark holds a repaint of the kept picture (what a
// pan or zoom draws) against its first upload and draw, a third breaks both into
// their parts and floors, and a fourth holds the texture memory of a picture against
// its bytes.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <memory>
#include <random>
#include <vector>

#if defined(VORN_BENCH_LIBYUV)
#include <libyuv.h>
#endif

#include "common/pixel_format.h"
#include "interleaved.h"
#include "viewer/gl/render_context.h"
#include "viewer/gl/render_image.h"
#include "platform/gl/testing/gl_test_support.h"
#include "viewer/pipeline/render_pipeline.h"

namespace {

constexpr uint32_t frame_width = 3840;
constexpr uint32_t frame_height = 2160;
// The window a repaint fills.
constexpr int view_width = 1600;
constexpr int view_height = 900;

struct render_fixture {
  render_fixture() {
    if (create_gl_context(context, window.native()) != 0) return;
    rc.init(&make_builtin_pipeline);
    target.reset(create_only<RenderImage>::create());
    target->alloc_target(vorn::vec2{float(frame_width), float(frame_height)});
    view.reset(create_only<RenderImage>::create());
    view->alloc_target(vorn::vec2{float(view_width), float(view_height)});
    ready = rc.set_render_target(target.get()) == 0;
    rc.set_render_target(nullptr);
  }
  ~render_fixture() {
    target.reset();
    view.reset();
    rc.release();
    context.release();
  }
  gl_test::test_window window{view_width, view_height};
  ogl_shared_context context;
  VViewerRC rc;
  std::unique_ptr<RenderImage> target, view;
  bool ready = false;
};

render_fixture& fixture() {
  static render_fixture f;
  return f;
}

// One frame of a code at natural pitches, random samples.
struct frame {
  explicit frame(uint32_t code) {
    image.pixel_format = code;
    image.width = frame_width;
    image.height = frame_height;
    std::mt19937 rng(1);
    for (int i = 0; i < pixel_format_table[code].plane_count; ++i) {
      const PlaneGeometry g = pixel_format_plane(code, i, frame_width, frame_height);
      planes[i].resize(g.row_bytes * g.rows);
      for (uint8_t& b : planes[i]) b = static_cast<uint8_t>(rng());
      image.data[i] = planes[i].data();
      image.line_size[i] = static_cast<uint32_t>(g.row_bytes);
      bytes += planes[i].size();
    }
  }
  vornImage image{};
  std::vector<uint8_t> planes[3];
  uint64_t bytes = 0;
};

// The pipeline of a code with the fixture set for one benchmark, or null (skipped).
IPipeline* start(benchmark::State& state, uint32_t code, bool float_textures) {
  render_fixture& f = fixture();
  if (!f.ready) {
    state.SkipWithError("no GL context (run under an X display)");
    return nullptr;
  }
  f.rc.gl_tex_format = float_textures ? gl_tex_format_rgba32f : gl_tex_format_rgba;
  state.SetLabel(std::string(pixel_format_name(code)) + (float_textures ? " float" : " 8-bit"));
  return f.rc.find_pipeline(static_cast<int>(code));
}

// The off-screen pass when the target has the picture's size (a texel a pixel), else the window pass.
void draw_into(render_fixture& f, RenderImage& target, int width, int height, IPipeline* pipeline, TexImage& tex) {
  f.rc.set_render_target(&target);
  f.rc.set_viewport(0, 0, width, height);
  f.rc.mvp_mat44 = unit_to_clip_matrix;
  RenderParam param{};
  param.current_vao_buffer = &f.rc.unit_vao;
  if (tex.tex_info.width == uint32_t(width) && tex.tex_info.height == uint32_t(height))
    render_texel_for_pixel(pipeline, &f.rc, &tex, &param);
  else
    pipeline->render(&f.rc, &tex, &param);
  f.rc.set_render_target(nullptr);
}

#if defined(VORN_BENCH_LIBYUV)
// The same frame to ARGB on one thread (libyuv's ARGB is our bgra32's byte order; a
// bgra32 frame is swapped to R, G, B, A as the off-screen pass makes it).
void libyuv_convert(const frame& in, std::vector<uint8_t>& argb) {
  const vornImage& m = in.image;
  const int w = static_cast<int>(m.width), h = static_cast<int>(m.height), stride = w * 4;
  switch (m.pixel_format) {
    case pixel_format_nv12:
      libyuv::NV12ToARGB(m.data[0], static_cast<int>(m.line_size[0]), m.data[1], static_cast<int>(m.line_size[1]),
                         argb.data(), stride, w, h);
      break;
    case pixel_format_yuv420:
      libyuv::I420ToARGB(m.data[0], static_cast<int>(m.line_size[0]), m.data[1], static_cast<int>(m.line_size[1]),
                         m.data[2], static_cast<int>(m.line_size[2]), argb.data(), stride, w, h);
      break;
    case pixel_format_yuyv:
      libyuv::YUY2ToARGB(m.data[0], static_cast<int>(m.line_size[0]), argb.data(), stride, w, h);
      break;
    default:
      libyuv::ARGBToABGR(m.data[0], static_cast<int>(m.line_size[0]), argb.data(), stride, w, h);
      break;
  }
}
#endif

// range(0): pixel format; range(1): 1 for float textures. Ours and libyuv take turns.
void BM_UploadAndDraw(benchmark::State& state) {
  const auto code = static_cast<uint32_t>(state.range(0));
  IPipeline* pipeline = start(state, code, state.range(1) != 0);
  if (!pipeline) return;
  render_fixture& f = fixture();
  frame in(code);
  TexImage tex;
  std::vector<vorn::bench::Contender> contenders = {{"ours", [&] {
                                                       if (pipeline->upload(&f.rc, &in.image, &tex) != 0)
                                                         state.SkipWithError("upload refused the frame");
                                                       draw_into(f, *f.target, frame_width, frame_height, pipeline,
                                                                 tex);
                                                       glFinish();
                                                     }}};
#if defined(VORN_BENCH_LIBYUV)
  std::vector<uint8_t> argb(size_t{frame_width} * frame_height * 4);
  contenders.push_back({"libyuv", [&] {
                          libyuv_convert(in, argb);
                          benchmark::DoNotOptimize(argb.data());
                        }});
#endif
  vorn::bench::RunInterleaved(state, contenders);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.bytes));
}

BENCHMARK(BM_UploadAndDraw)
    ->ArgsProduct({{pixel_format_nv12, pixel_format_yuv420, pixel_format_yuyv, pixel_format_bgra32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A pan or zoom draws the kept 4K picture into the window; the first showing of a
// picture makes its textures, uploads and runs the off-screen pass. `x_first` is the
// repaint over the first showing.
void BM_RepaintKeptPicture(benchmark::State& state) {
  const auto code = static_cast<uint32_t>(state.range(0));
  IPipeline* pipeline = start(state, code, false);
  if (!pipeline) return;
  render_fixture& f = fixture();
  IPipeline* screen = f.rc.find_pipeline(pixel_format_rgba32);
  frame in(code);
  vorn::bench::RunInterleaved(state, {{"repaint",
                                       [&] {
                                         draw_into(f, *f.view, view_width, view_height, screen, f.target->tex);
                                         glFinish();
                                       }},
                                      {"first", [&] {
                                         TexImage fresh;
                                         pipeline->upload(&f.rc, &in.image, &fresh);
                                         draw_into(f, *f.target, frame_width, frame_height, pipeline, fresh);
                                         glFinish();
                                       }}});
}

BENCHMARK(BM_RepaintKeptPicture)
    ->Arg(pixel_format_nv12)
    ->Arg(pixel_format_bgra32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Where the time of a first showing and of a repaint goes: the upload alone, the
// off-screen pass alone (textures kept), the window pass alone, each pass's floor
// (clearing its target and waiting), and the window pass as the program draws it, into
// the window's back buffer and swapped. `x_<part>` is the whole first showing over it.
void BM_DrawParts(benchmark::State& state) {
  const auto code = static_cast<uint32_t>(state.range(0));
  IPipeline* pipeline = start(state, code, false);
  if (!pipeline) return;
  render_fixture& f = fixture();
  IPipeline* screen = f.rc.find_pipeline(pixel_format_rgba32);
  frame in(code);
  TexImage tex;
  const float black[4] = {0, 0, 0, 1};
  const auto clear = [&](RenderImage* target, int width, int height) {
    f.rc.set_render_target(target);
    f.rc.set_viewport(0, 0, width, height);
    f.rc.clear(GL_COLOR_BUFFER_BIT, black);
    f.rc.set_render_target(nullptr);
  };
  const auto to_window = [&] {
    f.rc.set_render_target(nullptr);
    f.rc.set_viewport(0, 0, view_width, view_height);
    f.rc.mvp_mat44 = unit_to_clip_matrix;
    RenderParam param{};
    param.current_vao_buffer = &f.rc.unit_vao;
    screen->render(&f.rc, &f.target->tex, &param);
  };
  vorn::bench::RunInterleaved(state, {{"first",
                                       [&] {
                                         pipeline->upload(&f.rc, &in.image, &tex);
                                         draw_into(f, *f.target, frame_width, frame_height, pipeline, tex);
                                         glFinish();
                                       }},
                                      {"upload",
                                       [&] {
                                         pipeline->upload(&f.rc, &in.image, &tex);
                                         glFinish();
                                       }},
                                      {"offscreen",
                                       [&] {
                                         draw_into(f, *f.target, frame_width, frame_height, pipeline, tex);
                                         glFinish();
                                       }},
                                      {"offscreen_floor",
                                       [&] {
                                         clear(f.target.get(), frame_width, frame_height);
                                         glFinish();
                                       }},
                                      {"repaint",
                                       [&] {
                                         draw_into(f, *f.view, view_width, view_height, screen, f.target->tex);
                                         glFinish();
                                       }},
                                      {"repaint_floor",
                                       [&] {
                                         clear(f.view.get(), view_width, view_height);
                                         glFinish();
                                       }},
                                      {"window",
                                       [&] {
                                         to_window();
                                         f.context.swap_buffers();
                                         glFinish();
                                       }},
                                      {"window_floor", [&] {
                                         clear(nullptr, view_width, view_height);
                                         f.context.swap_buffers();
                                         glFinish();
                                       }}});
}

BENCHMARK(BM_DrawParts)->Arg(pixel_format_nv12)->Arg(pixel_format_yuv420)->Arg(pixel_format_bgra32)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes the driver keeps for level 0 of a texture, from the sizes of its components.
uint64_t texture_bytes(GLuint name) {
  glBindTexture(GL_TEXTURE_2D, name);
  GLint w = 0, h = 0, bits = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  for (GLenum size : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE}) {
    GLint b = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, size, &b);
    bits += b;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return uint64_t(w) * uint64_t(h) * uint64_t(bits) / 8;
}

// The textures of one 4K picture over its bytes (`x_picture`); the kept RGBA
// render image of the window comes on top and is not counted here.
void BM_TextureMemory(benchmark::State& state) {
  const auto code = static_cast<uint32_t>(state.range(0));
  IPipeline* pipeline = start(state, code, state.range(1) != 0);
  if (!pipeline) return;
  render_fixture& f = fixture();
  frame in(code);
  TexImage tex;
  uint64_t bytes = 0;
  for (auto _ : state) {
    pipeline->upload(&f.rc, &in.image, &tex);
    bytes = 0;
    for (int i = 0; i < pixel_format_table[code].plane_count; ++i)
      bytes += texture_bytes(tex.gl_tex_src_array.at(static_cast<unsigned>(i)));
  }
  state.counters["texture_MB"] = double(bytes) / 1e6;
  state.counters["picture_MB"] = double(in.bytes) / 1e6;
  state.counters["x_picture"] = double(bytes) / double(in.bytes);
}

BENCHMARK(BM_TextureMemory)
    ->ArgsProduct({{pixel_format_nv12, pixel_format_yuv420}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
