// Shared fixtures for the back end's tests: the tables, a current context and
// images that free themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ocl_formats.h"
#include "ocl_tables.h"

namespace ocl_test {

inline OclImageFuncTable& image_table() { return *static_cast<OclImageFuncTable*>(FuncVTBL(0)); }
inline OclContextFuncTable& context_table() { return *static_cast<OclContextFuncTable*>(FuncVTBL(1)); }
inline OclEventFuncTable& event_table() { return *static_cast<OclEventFuncTable*>(FuncVTBL(2)); }

// A context made current for the scope and released after it.
class ContextScope {
 public:
  ContextScope() : ctx_(context_table().Create()) {}
  ~ContextScope() { context_table().Release(ctx_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  OclContext* get() const { return ctx_; }

 private:
  OclContext* ctx_;
};

// An image allocated through the table and freed through it.
struct Image {
  vornImage img{};
  int result = -1;
  Image(int kind, int format, int width, int height)
      : result(image_table().Malloc(&img, kind, format, width, height)) {}
  ~Image() { image_table().Free(&img); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  vornImage* operator->() { return &img; }
};

inline size_t plane_rows(const vornImage& img, int plane) {
  return static_cast<size_t>(ocl::ocl_plane_size(*ocl::ocl_format_desc(img.pixel_format), plane, img.width_max,
                                                 img.height).rows);
}

inline int plane_count(uint32_t code) {
  const ocl::OclFormatDesc* d = ocl::ocl_format_desc(code);
  return d ? d->plane_count : 0;
}

// Every code the allocator handles.
inline std::vector<int> allocated_codes() {
  std::vector<int> out;
  for (uint32_t c = 0; c < ocl::ocl_format_count; ++c)
    if (ocl::ocl_format_desc(c)) out.push_back(static_cast<int>(c));
  return out;
}

// A host plane filled with a pattern that differs per plane, row and column.
inline void fill_pattern(vornImage& img, uint8_t seed) {
  for (int p = 0; p < 3 && img.data[p]; ++p)
    for (size_t r = 0; r < plane_rows(img, p); ++r)
      for (size_t x = 0; x < img.line_size[p]; ++x)
        img.data[p][r * img.line_size[p] + x] = static_cast<uint8_t>(seed + p * 71 + r * 13 + x * 7);
}

inline size_t mem_size(uint8_t* plane) {
  size_t size = 0;
  clGetMemObjectInfo(reinterpret_cast<cl_mem>(plane), CL_MEM_SIZE, sizeof(size), &size, nullptr);
  return size;
}

template <typename Info, typename Object, typename Fn>
Info cl_info(Fn fn, Object obj, cl_uint what) {
  Info value{};
  fn(obj, what, sizeof(value), &value, nullptr);
  return value;
}

inline cl_uint ref_count(cl_event e) { return cl_info<cl_uint>(clGetEventInfo, e, CL_EVENT_REFERENCE_COUNT); }

}  // namespace ocl_test
