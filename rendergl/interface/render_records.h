// Records and the GLSL program interface that both render-context plug-ins share with
// their hosts. Every record here crosses the library boundary: its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/native_window.h"

#define VORN_RENDER_EXPORT extern "C" __attribute__((visibility("default")))

// The host's window: the X window id, and the connection it was made on (only used to
// flush the window to the server before our own connection draws into it).
using RenderWindow = platform::NativeGLWindow;

// Sampling of a texture; words 0 to 6 are not read (creators pass 0).
struct TextureDesc {
  int32_t reserved[7];
  int32_t min_filter;  // 0 nearest, anything else linear
  int32_t mag_filter;  // 0 nearest, anything else linear
};
static_assert(sizeof(TextureDesc) == 36);
static_assert(offsetof(TextureDesc, min_filter) == 28 && offsetof(TextureDesc, mag_filter) == 32);

// Channels of a plane's source data.
enum TextureLayout : int32_t {
  texture_layout_red = 0,
  texture_layout_rg = 1,
  texture_layout_rgb = 2,
  texture_layout_bgr = 3,
  texture_layout_rgba = 4,
  texture_layout_bgra = 5,
};

// Component types of a plane's source data; any value not listed (3 by convention) is
// unsigned byte.
enum TextureDataType : int32_t {
  texture_type_byte = 0,
  texture_type_short = 1,
  texture_type_int = 2,
  texture_type_unsigned_byte = 3,
  texture_type_unsigned_short = 4,
  texture_type_unsigned_short_565 = 5,
  texture_type_unsigned_short_565_rev = 6,
  texture_type_unsigned_int = 7,
  texture_type_unsigned_int_1010102 = 8,
  texture_type_unsigned_int_1010102_alt = 9,
  texture_type_float = 10,
};

// One plane of an upload.
struct TexturePlane {
  int32_t width;      // texels
  int32_t height;     // rows
  int32_t layout;     // TextureLayout
  int32_t data_type;  // TextureDataType
  const void* data;   // host pixels, or null for none
  int32_t pitch;      // bytes per row of `data`; 0 for rows packed without padding
  int32_t padding;
};
static_assert(sizeof(TexturePlane) == 32);
static_assert(offsetof(TexturePlane, layout) == 8 && offsetof(TexturePlane, data_type) == 12);
static_assert(offsetof(TexturePlane, data) == 16 && offsetof(TexturePlane, pitch) == 24);

enum ShaderStageKind : int32_t { shader_stage_source = 0, shader_stage_file = 1 };

// One stage of a program: entry 0 is the vertex stage, entry 1 the fragment stage.
struct ShaderStage {
  int32_t kind;      // ShaderStageKind
  int32_t unused;
  const char* text;  // GLSL text or the path of a file holding it
  void* reserved;
};
static_assert(sizeof(ShaderStage) == 24);
static_assert(offsetof(ShaderStage, text) == 8);

// One attribute of a vertex layout.
struct VertexAttribute {
  int32_t kind;       // 0 position ... 6 edge flag, 7-9 generic 7-9, 10-25 generic 0-15
  int32_t data_type;  // 0 byte, 1 ubyte, 2 short, 3 ushort, 4 int, 5 uint, 6 float, 7-10 ushort
  int32_t components;
  int32_t stride;  // bytes
  int32_t offset;  // bytes into the buffer
  int32_t texture_unit;  // kind 5 only
};
static_assert(sizeof(VertexAttribute) == 24);
static_assert(offsetof(VertexAttribute, texture_unit) == 20);

// A GLSL program. A location of -1 means "look the name up".
class Shader {
 public:
  virtual int Build(const ShaderStage* stages, int count) = 0;
  virtual int DetachAll() = 0;
  virtual int Release() = 0;
  virtual int BindAttribLocation(int index, const char* name) = 0;
  virtual int Use() = 0;
  virtual int Unuse() = 0;
  virtual int Reserved7() = 0;
  virtual int SetUniformUintArray(const char* name, int components, const unsigned* values, int count,
                                  int location) = 0;
  virtual int SetUniformIntArray(const char* name, int components, const int* values, int count, int location) = 0;
  virtual int SetUniformFloatArray(const char* name, int components, const float* values, int count,
                                   int location) = 0;
  virtual int SetUniformUint(const char* name, int components, unsigned x, unsigned y, unsigned z, unsigned w,
                             int location) = 0;
  virtual int SetUniformInt(const char* name, int components, int x, int y, int z, int w, int location) = 0;
  virtual int SetUniformFloat(const char* name, int components, float x, float y, float z, float w,
                              int location) = 0;
  virtual int SetUniformMatrix(const char* name, int dimension, bool transpose, const float* values, int count,
                               int location) = 0;
  virtual int CheckError() = 0;
  virtual int GetUniformLocation(const char* name) = 0;

 protected:
  ~Shader() = default;  // destroyed through Release
};
