// The back end owns every context and event pair it hands out: a handle is
// valid only while registered, so foreign or already released handles are
// refused, and whatever a client never releases is freed when the library unloads.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace ocl {

// Object holds the record clients see as its member `record`.
template <typename Record, typename Object>
class Registry {
 public:
  Record* adopt(std::unique_ptr<Object> object) {
    Record* key = &object->record;
    std::lock_guard lock(mutex_);
    live_.emplace(key, std::move(object));
    return key;
  }
  bool contains(const Record* key) {
    std::lock_guard lock(mutex_);
    return live_.count(const_cast<Record*>(key)) != 0;
  }
  // Unregisters and hands back the object; null for an unknown handle.
  std::unique_ptr<Object> take(Record* key) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(key);
    if (it == live_.end()) return nullptr;
    std::unique_ptr<Object> object = std::move(it->second);
    live_.erase(it);
    return object;
  }
 private:
  std::mutex mutex_;
  std::unordered_map<Record*, std::unique_ptr<Object>> live_;
};

}  // namespace ocl
