// Where the planes of one image come from, as the texture-description dialog states it.
#pragma once

#include <cstddef>
#include <cstdint>

struct tag_TexSrcInfo {
  uint32_t pixel_format;
  uint32_t width;
  uint32_t height;
  uint32_t line_size[4];  // plane pitches in bytes
  uint32_t reserved;
  uint64_t tex_buffer[4];  // plane source addresses, read through an IDataTransfer
};

static_assert(sizeof(tag_TexSrcInfo) == 64);
static_assert(offsetof(tag_TexSrcInfo, line_size) == 12);
static_assert(offsetof(tag_TexSrcInfo, reserved) == 28);
static_assert(offsetof(tag_TexSrcInfo, tex_buffer) == 32);
