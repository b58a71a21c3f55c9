// The source of kind "audio": a placeholder whose operations do nothing.
#pragma once

#include "media_source.h"

class CGStreamerAudioSource final : public IMediaSource {
 public:
  int Open(const char*) override { return 0; }
  int GetFrame(int64_t, int, std::vector<MediaFrame*>*) override { return 0; }
  int ReleaseFrames(std::vector<MediaFrame*>*) override { return 0; }
  int GetInfo(MediaSourceInfo*) override { return 0; }
  int Close() override { return 0; }
  // Does not free the object: the factory hands out one shared instance, so Release may be
  // called any number of times.
  int Release() override { return 0; }

  static CGStreamerAudioSource& Instance() {
    static CGStreamerAudioSource source;
    return source;
  }
};
