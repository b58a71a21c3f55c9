// Test support: an independent reader of baseline JPEG files: the segments in
// order, the tables they carry, and the entropy-coded blocks decoded back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn::codec::test {

struct Segment {
  uint8_t marker = 0;  // the byte after 0xFF
  std::vector<uint8_t> payload;  // without marker and length
};

using Block = std::array<int16_t, 64>;  // natural order

struct JpegFile {
  std::vector<Segment> segments;  // SOI ... SOS, then EOI
  std::vector<uint8_t> scan;      // entropy-coded bytes between SOS and EOI, still stuffed
  bool ends_with_eoi = false;
};

// Splits a file into its segments; false when it is malformed.
bool ParseJpeg(const std::vector<uint8_t>& file, JpegFile* out, std::string* error);

// Decodes `mcus` MCUs of six blocks (Y Y Y Y Cb Cr) from the file's scan with
// the DHT tables it carries. False on a code the tables do not hold.
bool DecodeMcus(const JpegFile& file, int mcus, std::vector<Block>* blocks, std::string* error);

}  // namespace vorn::codec::test
