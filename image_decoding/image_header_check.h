// Checks made on an image file before FreeImage decodes it: the size it describes, read by our
// own small readers wherever FreeImage has no cheap header-only read, and the header of TGA,
// the one type FreeImage reads that has no signature to recognise it by.
#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode_budget.h"

namespace vorn {

// The largest side accepted and the most memory one picture may take at 32 bits per pixel, as
// the decoder hands it back, whatever depth it is decoded at.
inline constexpr uint64_t kMaxImageSide = 32768;
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// Bytes of the file's start read for the TGA check.
inline constexpr size_t kImageHeadBytes = 65536;

// "W x H pixels", as refusals name a picture's size.
std::string size_text(uint64_t width, uint64_t height);

// Empty when a width x height picture may be decoded at all: its sides and its pixels at 32 bits
// within the limits above; else why not.
std::string image_size_problem(uint64_t width, uint64_t height);

// Empty when a decode that holds bits_per_pixel bits for each of width x height pixels at its peak
// (see DescribedSize), beside the held_bytes the decoder holds before it starts (its libraries
// and heap), fits within memory_bytes, the decoder's address-space limit; else why not, as the
// decoder's need.
std::string decode_memory_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel, uint64_t memory_bytes,
                                  uint64_t held_bytes = 0);

// Both, the picture's limits first: why a decoder of memory_bytes does not decode such a picture,
// or empty.
std::string decode_limits_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel, uint64_t memory_bytes,
                                  uint64_t held_bytes = 0);

// Empty when the first head_size bytes of a file of file_size bytes are a valid TGA header
// (image type, colour-map fields, depth, sizes; its 18th byte, the image descriptor, may be
// missing and reads as 0); else what is wrong. Its pixel data is weighed by measure_image, as any
// other type's, by the same reading of its header.
std::string tga_header_problem(const unsigned char* head, size_t head_size, uint64_t file_size);

// The whole of a file, read at any offset. read_at returns fewer than n bytes only at the end
// of the file (or on a read error, which the readers treat alike).
struct FileBytes {
  uint64_t size = 0;
  std::function<size_t(uint64_t offset, void* out, size_t n)> read_at;
};
// An open file, read with pread; the caller keeps the descriptor open while the bytes are used.
FileBytes file_bytes_of(int fd);
// Bytes in memory that outlive the result.
FileBytes memory_bytes(const void* data, size_t size);

// The size a picture will be decoded at: bits_per_pixel is what the decoder holds a pixel in at
// its peak (a progressive JPEG keeps every coefficient beside the picture, JPEG 2000 a 32-bit
// integer a sample beside FreeImage's copy), 32 at least. The 32-bit pixels it hands back add
// little to that: they are written out a batch of rows at a time.
struct DescribedSize {
  uint64_t width = 0, height = 0;
  unsigned bits_per_pixel = 32;
};

struct Measured {
  bool known = false;   // size holds what the decoder will allocate
  // The coding, where the reader tells it from its type's others (JPEG's); unknown: the type's.
  decoder::Coding coding = decoder::Coding::unknown;
  unsigned components = 0;  // samples a pixel, where the reader read them
  // JPEG 2000: the tiles of its SIZ that its codestream holds a tile-part of (14 bytes at least),
  // each of which the decoder sets up whatever its pixels.
  uint64_t tiles = 0;
  DescribedSize size;
  std::string problem;  // not empty: the file must be refused before any decoder reads it
  // The problem is that the pixel data holds less than its picture needs (worded in full: neither
  // its header nor a cut is blamed, for a complete file may be just that).
  bool below_floor = false;
  // The file is valid, only not of samples that can be shown (a JPEG of 2 components): worded
  // in full too, with no blame on its header.
  bool unshowable = false;
  // A JNG's alpha layer, a PNG FreeImage decodes beside its JPEG and puts in its picture.
  bool png_alpha = false;
  // Not empty: FreeImage's reader would run out of the file's bytes and go on with stale ones,
  // so the decoder is handed the file as its first data_end bytes (at most its size) followed by
  // `tail` and then `zeros` zero bytes (a run-length TGA cut short gets runs of black up to its
  // last pixel, stored rows cut short the zeros their picture lacks).
  struct Completion {
    uint64_t data_end = 0;
    std::vector<unsigned char> tail;
    uint64_t zeros = 0;
  };
  std::optional<Completion> completion;
  // Ranges [first, second) of the file, in order, that FreeImage is not handed: segments no pixel
  // is made of, whose keeping costs FreeImage more than their bytes (libjpeg keeps a JPEG's APPn
  // and COM segments in a list it walks to its end for each one it adds).
  std::vector<std::pair<uint64_t, uint64_t>> left_out;
};

// Reads the size of a file of the given type without decoding it: JPEG (its frame header),
// GIF (its first picture, wherever it lies, at its own size whatever the logical screen's),
// JPEG 2000 (SIZ, and a JP2's ihdr), MNG and JNG (MHDR, the first IHDR or JHDR and a JNG's JPEG),
// IFF/LBM (BMHD), PICT (its frame and the bounds of its picture), WBMP, XBM (its #defines; its
// data must hold the whole picture, or FreeImage's reader never ends), Koala (fixed), DDS and SGI.
// Other types: not known. Every reader refuses a file whose bytes hold less than 1/64 of what its
// coding needs at its densest for the picture it promises (with below_floor: "its pixel data of N
// bytes is less than ..."); PNG, BMP, ICO, the PNM types, PCX, Sun raster, PSD, TIFF and TGA are
// read for that alone (their size is left to FreeImage's header-only read); XPM only for strings
// FreeImage's reader would read or write past (its floor is header_only_floor_problem's).
// Reads only what the file holds, a bounded number of times.
Measured measure_image(FREE_IMAGE_FORMAT type, const FileBytes& file);

// Empty when a file of file_size bytes can hold the width x height picture that FreeImage's
// header-only read found in it, for the types no reader of ours weighs: 1/64 of the least any
// coding FreeImage reads for its type needs, of the samples such a file stores at the least
// (never of the depth FreeImage reads them at); else why not, in full. A picture the size limits
// refuse is refused for that.
std::string header_only_floor_problem(FREE_IMAGE_FORMAT type, uint64_t width, uint64_t height, uint64_t file_size);

}  // namespace vorn
