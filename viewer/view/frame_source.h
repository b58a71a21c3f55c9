// Where folder frames come from: a frame is held only while it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/vorn_image.h"

namespace vorn {

class IFrameSource {
 public:
  virtual ~IFrameSource() = default;
  // Holds the frame of index while use(frame) runs, then hands it back; frame is
  // null when the source handed out a null entry. False when nothing was delivered.
  virtual bool visit_frame(int64_t index, const std::function<void(const vornImage* frame)>& use) = 0;
};

// Adapts a media source (GetFrame / ReleaseFrames over a vector of frame pointers,
// each frame holding its record in `image`) held by a shared pointer.
template <class MediaSource, class MediaFrame>
class MediaSourceFrames final : public IFrameSource {
 public:
  explicit MediaSourceFrames(std::shared_ptr<MediaSource> source) : source_(std::move(source)) {}

  bool visit_frame(int64_t index, const std::function<void(const vornImage* frame)>& use) override {
    if (!source_) return false;
    std::vector<MediaFrame*> frames;
    source_->GetFrame(index, 0, &frames);
    if (frames.empty()) return false;
    use(frames.front() != nullptr ? &frames.front()->image : nullptr);
    source_->ReleaseFrames(&frames);
    return true;
  }

 private:
  std::shared_ptr<MediaSource> source_;
};

}  // namespace vorn
