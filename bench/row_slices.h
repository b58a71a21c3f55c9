// A peer run on row slices: n threads kept for the whole benchmark, each converting
// its share of the rows, the way a caller spreads a single-threaded library over cores.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::bench {

class RowSlices {
 public:
  explicit RowSlices(int n) : n_(n) {
    for (int i = 1; i < n; ++i) threads_.emplace_back([this, i] { Loop(i); });
  }
  ~RowSlices() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  RowSlices(const RowSlices&) = delete;
  RowSlices& operator=(const RowSlices&) = delete;

  // slice(i, n) for i in [0, n), the caller taking slice 0; returns when all are done.
  void Run(const std::function<void(int, int)>& slice) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slice_ = &slice;
      pending_ = n_ - 1;
      ++generation_;
    }
    wake_.notify_all();
    slice(0, n_);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  void Loop(int i) {
    unsigned seen = 0;
    for (;;) {
      const std::function<void(int, int)>* slice;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        slice = slice_;
      }
      (*slice)(i, n_);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_all();
    }
  }

  int n_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* slice_ = nullptr;
  int pending_ = 0;
  unsigned generation_ = 0;
  bool stop_ = false;
};

// Rows [begin, end) of slice i of n over h rows, cut on even rows.
inline std::pair<int, int> SliceRows(int i, int n, int h) {
  auto at = [&](int k) { return (h / 2 * k / n) * 2; };
  return {at(i), i == n - 1 ? h : at(i + 1)};
}

}  // namespace vorn::bench
