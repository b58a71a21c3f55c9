// Helpers shared by the folder-source tests: an owning holder and a decode recorder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "image_folder_source.h"
#include "test_images.h"

namespace fixture {

struct ReleaseSource {
  void operator()(IMediaSource* s) const { s->Release(); }
};
using SourcePtr = std::unique_ptr<CImageFolderSource, ReleaseSource>;
inline SourcePtr MakeSource() { return SourcePtr(new CImageFolderSource()); }

// Records every decode the loader starts, in order.
class DecodeLog {
 public:
  CImageFolderSource::DecodeHook Hook() {
    return [this](int32_t index) {
      std::lock_guard<std::mutex> lock(mutex_);
      order_.push_back(index);
    };
  }
  std::vector<int32_t> Order() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  int CountOf(int32_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (int32_t i : order_) n += i == index;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int32_t> order_;
};

// Polls until the loader has nothing left to do (every test runs under a watchdog).
inline void WaitLoaderIdle(const CImageFolderSource& source) {
  while (!source.IsLoaderIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// id of each frame index, from the names the source listed.
inline std::vector<int> IdsOf(const CImageFolderSource& source) {
  std::vector<int> ids;
  for (const std::string& p : source.FileList()) ids.push_back(IdOfPath(p));
  return ids;
}

}  // namespace fixture
