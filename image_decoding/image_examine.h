// What the decoder process learns of an image file before its pixels are decoded: its type
// (by content, then by name) and, wherever it can be read without decoding, its size.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <string>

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

 private:
  int fd_;
  FILE* file_ = nullptr;
  FreeImageIO io_{};
};

// What is known of a file before its pixels are decoded.
struct Examined {
  FREE_IMAGE_FORMAT type = FIF_UNKNOWN;
  bool measured = false;  // width and height are known
  uint64_t width = 0, height = 0;
  bool undecodable = false;  // of a known type, but FreeImage cannot read even its header
  std::string error;         // empty when the pixels may be decoded
};

// Type and size of the file open as input; name is its name, for the type by extension.
Examined examine(ImageInput& input, const char* name);

}  // namespace vorn
