// Test support: the NAL units of an Annex-B stream and its pictures decoded by
// libavcodec, to check what the encoder layer writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nvenc::testing {

struct NalUnit {
  int type = 0;  // nal_unit_type
  size_t offset = 0;  // first byte after the start code
  size_t size = 0;
};

// Splits at 00 00 01 / 00 00 00 01 start codes; empty when the stream does not
// begin with one.
std::vector<NalUnit> SplitAnnexB(const std::vector<uint8_t>& stream);

struct DecodedPicture {
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::vector<uint8_t> y, u, v;  // 4:2:0 planes without padding
};

// Decodes every picture of the stream in output order; false on a decoding error.
bool DecodeH264(const std::vector<uint8_t>& stream, std::vector<DecodedPicture>* pictures);

}  // namespace nvenc::testing
