// The media-source library as its callers see it: one factory, the source interface and the
// two records that cross the library boundary. The string and the frame vector are standard
// library objects, so the library and its callers must share one C++ runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/vorn_image.h"

#define VORN_MEDIASOURCE_API __attribute__((visibility("default")))

// One decoded picture handed out by GetFrame. It belongs to the source: read its pixels, then
// hand it back through ReleaseFrames and use neither the record nor its plane pointer again.
struct MediaFrame {
  uint32_t frame_type;  // 3 for every frame of the image-folder source
  vornImage image;      // one bgra32 plane, bottom row first, memory_kind 0
};
static_assert(sizeof(MediaFrame) == 80);
static_assert(alignof(MediaFrame) == 8);
static_assert(offsetof(MediaFrame, frame_type) == 0);
static_assert(offsetof(MediaFrame, image) == 8);

struct MediaSourceInfo {
  std::string folder_path;  // the path given to Open, as given
  double frame_count_real;
  int64_t frame_count;
};
static_assert(sizeof(std::string) == 32, "the record is laid out for the 64-bit C++11 string");
static_assert(sizeof(MediaSourceInfo) == 48);
static_assert(offsetof(MediaSourceInfo, folder_path) == 0);
static_assert(offsetof(MediaSourceInfo, frame_count_real) == 32);
static_assert(offsetof(MediaSourceInfo, frame_count) == 40);

// Destroyed only through Release; the destructor is not part of the interface.
class IMediaSource {
 public:
  // Lists the folder; a folder that cannot be listed gives no frames. Always 0.
  virtual int Open(const char* folder) = 0;
  // Appends the frame of one index to *frames and returns 0. An empty source returns 0 and
  // appends nothing. An index outside [0, frame count) or a file that gives no picture
  // returns -1 and appends nothing.
  virtual int GetFrame(int64_t index, int reserved, std::vector<MediaFrame*>* frames) = 0;
  // Hands frames back; leaves in *frames, in order, the pointers it did not release
  // (unknown ones, and frames still held by an earlier GetFrame). Always 0.
  virtual int ReleaseFrames(std::vector<MediaFrame*>* frames) = 0;
  virtual int GetInfo(MediaSourceInfo* info) = 0;
  // Drops the file list and every frame; frames still held become invalid.
  virtual int Close() = 0;
  virtual int Release() = 0;

 protected:
  ~IMediaSource() = default;
};

extern "C" {
// kind "image.list" (an image folder) or "audio" (a placeholder), without regard to case;
// null for any other kind. The two integers are not read (callers pass 0 and sizeof(void*)).
VORN_MEDIASOURCE_API IMediaSource* CreateMediaSource(const char* kind, int32_t reserved, int32_t pointer_size);
}
