// What the decoder process learns of an image file before its pixels are decoded: its type
// (by content, then by name) and, wherever it can be read without decoding, its size.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decode_budget.h"
#include "image_header_check.h"

namespace vorn {

// An open image file as FreeImage reads it: buffered reads through a descriptor of its own.
class ImageInput {
 public:
  explicit ImageInput(int fd);
  ~ImageInput();
  ImageInput(const ImageInput&) = delete;
  ImageInput& operator=(const ImageInput&) = delete;

  bool ok() const { return file_ != nullptr; }
  int fd() const { return fd_; }
  FreeImageIO* io() { return &io_; }
  // The handle for FreeImage's *FromHandle calls, at the start of the file.
  fi_handle rewound();
  // From now on the file reads as the given ranges of it, in order, followed by `tail` and then
  // `zeros` zero bytes.
  struct Range {
    uint64_t from = 0, to = 0;
  };
  void present(std::vector<Range> ranges, std::vector<unsigned char> tail, uint64_t zeros = 0);

 private:
  static unsigned read_proc(void* buffer, unsigned size, unsigned count, fi_handle handle);
  static int seek_proc(fi_handle handle, long offset, int origin);
  static long tell_proc(fi_handle handle);
  // Reads n bytes of the file at its offset `at`; fewer only at its end.
  uint64_t read_file_at(uint64_t at, unsigned char* to, uint64_t n);

  int fd_;
  FILE* file_ = nullptr;
  FreeImageIO io_{};
  // Set by present: reads are served from these pieces of the file, then tail_.
  struct Piece {
    uint64_t at = 0, from = 0, length = 0;  // where it reads, where it lies in the file
  };
  bool presented_ = false;
  std::vector<Piece> pieces_;
  uint64_t pieces_end_ = 0, pos_ = 0;
  // Where file_ stands: it is sought only when a read starts elsewhere, for a seek drops its
  // buffer, and a reader that takes a byte at a time would have it refilled for every byte.
  uint64_t file_at_ = 0;
  std::vector<unsigned char> tail_;
  uint64_t zeros_ = 0;
};

// What is known of a file before its pixels are decoded.
struct Examined {
  FREE_IMAGE_FORMAT type = FIF_UNKNOWN;
  bool measured = false;  // width and height are known
  uint64_t width = 0, height = 0;
  decoder::Coding coding = decoder::Coding::unknown;  // the row of its processor-time budget
  unsigned components = 0;                            // samples a pixel, when known
  uint64_t tiles = 0;                                 // JPEG 2000: tiles its codestream holds
  bool png_alpha = false;                             // a JNG's alpha layer, decoded beside it
  // Of a known type, but FreeImage cannot read even its header, or cannot show its samples.
  bool undecodable = false;
  std::string error;         // empty when the pixels may be decoded
};

// From now on the input, a file of `size` bytes, reads as FreeImage is to read it once measured as
// m says: up to a completion's end, then its tail, less the ranges left out.
void present_measured(ImageInput& input, uint64_t size, const Measured& m);

// Type and size of the file open as input; name is its name, for the type by extension. A
// picture whose decode would take more than memory_bytes, the decoder's address-space limit,
// beside the held_bytes of it the decoder holds already, is refused.
Examined examine(ImageInput& input, const char* name, uint64_t memory_bytes, uint64_t held_bytes);

}  // namespace vorn
