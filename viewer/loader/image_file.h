// Planes handed out from an image file decoded to 32 bits per pixel.
#pragma once

#include <cstdint>
#include <string>

#include "image_decoding/fi_bitmap.h"
#include "common/tex_src_info.h"
#include "viewer/loader/data_transfer.h"

namespace loader {

class ImageFile final : public IDataTransfer {
 public:
  // Decodes the file; on success describes it in info as one bgra32 plane (format, width,
  // height, pitch of plane 0). Null when the file cannot be decoded; info is then unchanged
  // and *why (when given) says what was wrong with the file.
  static DataTransferPtr open(const std::string& path, tag_TexSrcInfo& info, std::string* why = nullptr);
  // The picture's size from the file's header alone, so that a size that cannot be shown is
  // refused before a long decode. False when the header cannot be read that way.
  static bool peek_size(const std::string& path, uint32_t& width, uint32_t& height);

  // Copies the pixels from their first byte (bottom row first) whatever source_address says.
  int64_t load(uint64_t source_address, void* destination, int64_t size) override;
  int release() override;

 private:
  ImageFile() = default;
  ~ImageFile() = default;

  FiBitmap bitmap_;
};

}  // namespace loader
