/*
 * Builds the cache entry for one listed file. Only a regular file is decoded, through the bitmap
 * with the caller's abandon test. A 32-bit result gets a frame record that points at the bitmap's
 * pixels. An abandoned decode gives no entry, and any other failure gives an entry that records
 * when it failed and why.
 */
#include "frame_cache_entry.h"

#include <filesystem>
#include <memory>

#include "common/pixel_format.h"
#include "platform/debug_output.h"

namespace {

constexpr uint32_t kFolderFrameType = 3;

void fill_frame(FrameCacheEntry& e) {
  MediaFrame& f = e.frame;
  // Resetting the whole record first leaves every plane and field not set below at its zeroed
  // default; only plane 0 carries pixels, with the bitmap's pitch as its row stride.
  f = MediaFrame{};
  f.frame_type = kFolderFrameType;
  f.image.data[0] = e.bitmap.bits();
  f.image.line_size[0] = e.bitmap.pitch();
  f.image.width = e.bitmap.width();
  f.image.height = e.bitmap.height();
  f.image.pixel_format = pixel_format_bgra32;
  f.image.memory_kind = memory_kind_none;
}

}  // namespace

std::unique_ptr<FrameCacheEntry> DecodeFrameEntry(int32_t index, uint64_t generation, const std::string& path,
                                                  const vorn::decoder::AbandonTest& abandon) {
  auto entry = std::make_unique<FrameCacheEntry>();
  entry->index = index;
  entry->generation = generation;
  // Only regular files reach the decoder: a listed folder named like an image opens as a
  // stream that fails on every read.
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(path, ec);
  if (regular && entry->bitmap.load(path.c_str(), true, abandon) == 0 && entry->bitmap.bpp() == 32 &&
      entry->bitmap.bits() != nullptr) {
    entry->decoded = true;
    fill_frame(*entry);
  } else if (entry->bitmap.abandoned()) {
    return nullptr;
  } else {
    // The first reason that holds wins: not a regular file, then the decoder's own error text,
    // else a load that gave other than 32 bits per pixel or no pixels.
    const std::string why = !regular ? "not a regular file"
                            : !entry->bitmap.error().empty() ? entry->bitmap.error()
                                                              : "not decoded to 32 bits per pixel";
    entry->failed_at = std::chrono::steady_clock::now();
    entry->bitmap.unload();
    platform::DebugPrintf("CImageFolderSource: frame %d gives no picture: \"%s\": %s\n", static_cast<int>(index),
                          path.c_str(), why.c_str());
  }
  return entry;
}
