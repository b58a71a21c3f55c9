// The shipped GLSL texts, compiled in: what a pipeline uses when the search
// folders hold no readable, non-empty shader file.
#pragma once

namespace builtin_shader {
extern const char* const paint_vertex;  // paint.tranfrom.vert
extern const char* const rgb;           // paint.rgb.frag
extern const char* const gray8;         // paint.gray8.frag
extern const char* const yuv;           // paint.yuv.frag
extern const char* const nv12;          // paint.nv12.frag
extern const char* const yuv_planar;    // paint.yuv_p.frag
}  // namespace builtin_shader
