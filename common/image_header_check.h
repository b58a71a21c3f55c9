// Checks made on an image file before FreeImage decodes it: the size it describes, and the
// header of TGA, the one type FreeImage reads that has no signature to recognise it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// The largest side accepted and the most memory one picture may take at 32 bits per pixel
// (and at its own depth, when that is deeper).
// The fuzz target builds with a smaller picture limit (VORN_MAX_IMAGE_BYTES), so that it spends
// its memory budget on the checks rather than on pictures the real limit lets through.
inline constexpr uint64_t kMaxImageSide = 32768;
#ifdef VORN_MAX_IMAGE_BYTES
inline constexpr uint64_t kMaxImageBytes = VORN_MAX_IMAGE_BYTES;
#else
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;
#endif

// Bytes of the file's start that the checks read (a GIF's first picture may stand behind
// colour tables and extension blocks).
inline constexpr size_t kImageHeadBytes = 65536;

// Empty when a width x height picture of bits_per_pixel bits may be decoded, else why not.
std::string image_size_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel);

// Empty when the first head_size bytes of a file of file_size bytes are a valid TGA header
// (image type, colour-map fields, depth, sizes) and the file is long enough for what the
// header describes; else what is wrong.
std::string tga_header_problem(const unsigned char* head, size_t head_size, uint64_t file_size);

// The size a file describes, for the types FreeImage cannot read header-only but whose headers
// are simple: GIF (the logical screen and the first picture, whichever is larger), DDS and SGI.
// False when the head does not say (not that type, or the first GIF picture lies further on).
struct DescribedSize {
  uint64_t width = 0, height = 0;
  unsigned bits_per_pixel = 32;
};
bool gif_described_size(const unsigned char* head, size_t head_size, DescribedSize* out);
bool dds_described_size(const unsigned char* head, size_t head_size, DescribedSize* out);
bool sgi_described_size(const unsigned char* head, size_t head_size, DescribedSize* out);

}  // namespace vorn
