// The source of kind "image.list": the image files of one folder, decoded ahead of need by a
// loader thread into a small cache of counted entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_cache_entry.h"
#include "media_source.h"
#include "platform/critical_section.h"
#include "wake_event.h"

class CImageFolderSource final : public IMediaSource {
 public:
  // Starts the loader thread; throws std::system_error when it cannot be started.
  CImageFolderSource();
  CImageFolderSource(const CImageFolderSource&) = delete;
  CImageFolderSource& operator=(const CImageFolderSource&) = delete;

  int Open(const char* folder) override;
  int GetFrame(int64_t index, int reserved, std::vector<MediaFrame*>* frames) override;
  int ReleaseFrames(std::vector<MediaFrame*>* frames) override;
  int GetInfo(MediaSourceInfo* info) override;
  int Close() override;
  int Release() override;

  // For tests and tools inside the library. The hook runs on the loader thread just before a
  // file is decoded; set it before the first GetFrame.
  using DecodeHook = std::function<void(int32_t index)>;
  void SetDecodeHook(DecodeHook hook) { decode_hook_ = std::move(hook); }
  std::vector<std::string> FileList() const;
  bool IsLoaderIdle() const;  // no request waiting and none being decoded

 private:
  using Entry = std::unique_ptr<FrameCacheEntry>;
  using EntryList = std::deque<Entry>;

  struct LoadJob {
    int32_t index;
    std::string path;
    uint64_t generation;
  };
  struct Acquired {
    FrameCacheEntry* entry;  // null while the index is not decoded yet
    bool undecodable;        // the file gave no picture
  };

  ~CImageFolderSource();  // through Release only

  static void MediaWorkerStart(CImageFolderSource* source);
  void WorkerLoop();
  bool NextJob(LoadJob* job);  // under request_lock_
  void Publish(Entry entry);  // dropped when its file list was replaced meanwhile
  // Entries match an index only within the file list they were decoded for.
  bool IsCached(int32_t index, uint64_t generation);
  Acquired AcquireFrame(int32_t index, uint64_t generation);
  int ReleaseFrame(MediaFrame* frame);
  bool IsPending(int32_t index) const;  // under request_lock_
  // Installs a new file list (and folder path, when given) and drops every cached frame.
  void ReplaceFileList(const std::string* folder, std::vector<std::string> files);

  // request_lock_ guards folder_path_, file_list_, requests_ and loading_index_.
  std::string folder_path_;
  std::vector<std::string> file_list_;
  std::deque<int32_t> requests_;
  int32_t loading_index_ = -1;  // the request the loader took last, -1 when it is idle
  // Bumped, under request_lock_, whenever the file list is replaced: frames of an older list are
  // never served for the new one, and a decode begun for an older list is discarded.
  std::atomic<uint64_t> generation_{0};

  EntryList in_use_frames_;  // handed out, guarded by in_use_lock_
  EntryList loaded_frames_;  // decoded and not held, guarded by loaded_lock_

  // When both are held, loaded_lock_ comes first; request_lock_ is never held with another
  // source lock, and none is held while a file is decoded.
  platform::CriticalSection in_use_lock_;
  platform::CriticalSection loaded_lock_;
  mutable platform::CriticalSection request_lock_;

  DecodeHook decode_hook_;
  std::atomic<bool> running_{true};
  WakeEvent wake_event_;
  std::thread loader_thread_;
};
