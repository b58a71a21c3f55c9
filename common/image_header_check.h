// Checks made on an image file before FreeImage decodes it: the size it describes, and the
// header of TGA, the one type FreeImage reads that has no signature to recognise it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// The largest side accepted and the most memory one picture may take at 32 bits per pixel
// (and at its own depth, when that is deeper).
inline constexpr uint64_t kMaxImageSide = 32768;
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// Bytes of the file's start that the checks read.
inline constexpr size_t kImageHeadBytes = 18;

// Empty when a width x height picture of bits_per_pixel bits may be decoded, else why not.
std::string image_size_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel);

// Empty when the first head_size bytes of a file of file_size bytes are a valid TGA header
// (image type, colour-map fields, depth, sizes) and the file is long enough for what the
// header describes; else what is wrong.
std::string tga_header_problem(const unsigned char* head, size_t head_size, uint64_t file_size);

}  // namespace vorn
