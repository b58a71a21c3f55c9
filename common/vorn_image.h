// The image record every library of the toolkit passes across its boundary.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the planes of a vornImage live.
enum vornMemoryKind : uint32_t {
  memory_kind_none = 0,    // host memory the record does not own (media-source frames)
  memory_kind_device = 1,  // GPU memory, one pitched allocation per plane
  memory_kind_host = 2,    // ordinary host memory
  memory_kind_pinned = 3,  // page-locked host memory
};

// Kinds 0 to 3. Planes of any other kind could lie anywhere: no operation may touch them.
constexpr bool is_known_memory_kind(uint32_t kind) { return kind <= memory_kind_pinned; }

struct vornImage {
  uint8_t* data[4];       // first byte of each plane, null where a plane is absent
  uint32_t line_size[4];  // pitch of each plane in bytes
  uint32_t width;
  uint32_t height;
  uint32_t width_max;     // allocated width in pixels
  uint32_t height_max;    // allocated height in rows
  uint32_t pixel_format;  // see pixel_format.h
  uint32_t memory_kind;   // vornMemoryKind
};

// The record crosses every library boundary: its 64-bit layout is fixed.
static_assert(sizeof(vornImage) == 72);
static_assert(alignof(vornImage) == 8);
static_assert(offsetof(vornImage, data) == 0);
static_assert(offsetof(vornImage, line_size) == 32);
static_assert(offsetof(vornImage, width) == 48);
static_assert(offsetof(vornImage, height) == 52);
static_assert(offsetof(vornImage, width_max) == 56);
static_assert(offsetof(vornImage, height_max) == 60);
static_assert(offsetof(vornImage, pixel_format) == 64);
static_assert(offsetof(vornImage, memory_kind) == 68);
