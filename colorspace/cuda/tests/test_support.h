// Helpers shared by the colour-space library's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/pixel_format.h"
#include "vorn_colorspace.h"

namespace vorn::cs::test {

// An image allocated through the library, freed on scope exit.
class Image {
 public:
  Image(int kind, int format, int width, int height);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  vornImage* get() { return &img_; }
  vornImage& operator*() { return img_; }
  vornImage* operator->() { return &img_; }
  int result() const { return result_; }

 private:
  vornImage img_{};
  int result_;
};

// A stream set, destroyed on scope exit.
class StreamSet {
 public:
  explicit StreamSet(unsigned count) : set_(VornEvent_Create(count)) {}
  ~StreamSet() { VornEvent_Destroy(set_); }
  StreamSet(const StreamSet&) = delete;
  StreamSet& operator=(const StreamSet&) = delete;
  VornEvent* get() const { return set_; }

 private:
  VornEvent* set_;
};

// Pixel bytes of plane i as they lie in memory now, without waiting for queued
// work (the CPU executor's device memory is host memory).
std::vector<uint8_t> RawRows(const vornImage& img, int plane, uint32_t row_bytes, uint32_t rows);
// Pixel bytes of plane i, rows x row_bytes, read through a host copy when the
// image lives on the device.
std::vector<uint8_t> ReadPlane(const vornImage& img, int plane, uint32_t row_bytes, uint32_t rows);
void WritePlane(vornImage& img, int plane, uint32_t row_bytes, uint32_t rows, const std::vector<uint8_t>& bytes);
// Bytes that differ from row to row and column to column, seeded.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// Everything written to standard output while it lives.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string Take();

 private:
  bool taken_ = false;
};

}  // namespace vorn::cs::test
