// One decoded file of the folder source, owned by whichever of its two lists holds it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "image_decoding/fi_bitmap.h"
#include "media_source.h"

struct FrameCacheEntry {
  int32_t index = -1;
  uint64_t generation = 0;  // of the file list the index refers to
  MediaFrame frame{};  // callers receive this member's address
  FiBitmap bitmap;     // the pixels frame.image points into
  // 1 while waiting in the loaded list; the number of unreleased GetFrame results while in use.
  std::atomic<int32_t> refcount{1};
  // The file gave no picture: the entry only records that, so the index is not decoded again
  // and again while a caller waits; it is never handed out.
  bool decoded = false;
  // When it gave no picture. One that failed for this process's state (bitmap's
  // failed_for_host_state: no descriptor free, no decoder could be started), not for what the file
  // is, answers only a GetFrame already waiting then; a later one decodes the file again.
  std::chrono::steady_clock::time_point failed_at{};

  // What its picture takes in memory.
  uint64_t bytes() const { return uint64_t{frame.image.line_size[0]} * frame.image.height; }
};

// Decodes path into a new entry and fills its frame record, before anyone else can see it.
// A file that is not a regular file or does not decode gives an entry with decoded false; a
// decode that abandon gave up gives none.
std::unique_ptr<FrameCacheEntry> DecodeFrameEntry(int32_t index, uint64_t generation, const std::string& path,
                                                  const vorn::decoder::AbandonTest& abandon);
