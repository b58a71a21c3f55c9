// The source of kind "image.list": the image files of one folder, decoded ahead of need by a
// loader thread into a small cache of counted entries.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_cache_entry.h"
#include "media_source.h"
#include "platform/critical_section.h"
#include "wake_event.h"

// Bytes the pictures a source holds (frames handed out, decoded frames waiting, decodes in
// progress) may take before it stops decoding ahead. A frame that is asked for is decoded
// whatever it takes, after the frames that wait longest make room.
inline constexpr uint64_t kLookAheadBudgetBytes = uint64_t{1} << 30;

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

  // For tests and tools inside the library. The hook runs on the decoding thread once a decoder
  // has the file, in the wait for its answer (a hook that blocks holds that decode, and only
  // that one); set it before the first GetFrame.
  using DecodeHook = std::function<void(int32_t index)>;
  void SetDecodeHook(DecodeHook hook) { decode_hook_ = std::move(hook); }
  void SetLookAheadBudget(uint64_t bytes) { budget_ = bytes; }
  std::vector<std::string> FileList() const;
  bool IsLoaderIdle() const;  // no request waiting and none being decoded
  uint64_t HeldBytes();       // frames handed out and waiting, and the decodes in progress
  uint64_t PeakHeldBytes() const { return peak_held_bytes_; }
  unsigned AbandonedDecodes() const { return abandoned_decodes_; }  // given up once begun

 private:
  using Entry = std::unique_ptr<FrameCacheEntry>;
  using EntryList = std::deque<Entry>;

  struct LoadJob {
    int32_t index;
    std::string path;
    uint64_t generation;
    uint64_t known_bytes;  // its picture's size, from an earlier decode of the same list; 0 if none
  };
  struct Claim {  // an index a GetFrame waits for, or a decode in progress
    int32_t index;
    uint64_t generation;
  };
  // Lists a claim under request_lock_ for its lifetime.
  class ClaimHeld {
   public:
    ClaimHeld(CImageFolderSource& source, std::vector<Claim>& claims, Claim claim);
    ~ClaimHeld();
    ClaimHeld(const ClaimHeld&) = delete;
    ClaimHeld& operator=(const ClaimHeld&) = delete;

   private:
    CImageFolderSource& source_;
    std::vector<Claim>& claims_;
    Claim claim_;
  };
  struct Acquired {
    FrameCacheEntry* entry;  // null while the index is not decoded yet
    bool undecodable;        // the file gave no picture
  };

  ~CImageFolderSource();  // through Release only

  static void MediaWorkerStart(CImageFolderSource* source);
  void WorkerLoop();
  bool NextJob(LoadJob* job);  // under request_lock_
  LoadJob JobFor(int32_t index) const;  // under request_lock_
  // Decodes the job's file and publishes its entry, unless the decode is abandoned. True when it
  // gave way to a frame asked for meanwhile: the job is queued again behind the others.
  bool DecodeAndPublish(const LoadJob& job);
  // Whether the decode of job is to be given up, bytes its picture's size (0 while not known):
  // its file list was replaced or the source is going; or it is a look-ahead while a frame is
  // asked for, or one that does not fit the budget. admitted: the bytes counted for it so far.
  // gave_way: abandoned for a frame asked for.
  bool Abandons(const LoadJob& job, uint64_t bytes, uint64_t* admitted, bool* gave_way);
  // Counts a decode of bytes among those in progress, if it fits the budget; a frame that is
  // asked for always fits, after waiting frames make room.
  bool Admit(bool asked, uint64_t bytes);
  uint64_t ListedBytes();  // under loaded_lock_
  // Ends a decode that admitted bytes; its entry, if any, joins the loaded list, unless its file
  // list was replaced meanwhile.
  void Publish(Entry entry, uint64_t admitted);
  // Entries match an index only within the file list they were decoded for. A waiting entry
  // found moves to the front of its list, unless !to_front.
  bool IsCached(int32_t index, uint64_t generation, bool to_front = true);
  // asked_at: when the GetFrame began; a failure for this process's state from before then is
  // dropped, and the frame decoded again.
  Acquired AcquireFrame(int32_t index, uint64_t generation, std::chrono::steady_clock::time_point asked_at);
  int ReleaseFrame(MediaFrame* frame);
  bool IsBeingDecoded(int32_t index) const;  // under request_lock_, for the current list
  bool IsPending(int32_t index) const;       // under request_lock_: queued or being decoded
  bool IsAsked(int32_t index) const;         // under request_lock_
  bool CallerIsDecoding() const;             // a GetFrame decodes its frame itself, for the current list
  // Installs a new file list (and folder path, when given) and drops every cached frame.
  void ReplaceFileList(const std::string* folder, std::vector<std::string> files);

  // request_lock_ guards folder_path_, file_list_, requests_, loading_, asked_,
  // callers_decoding_ and picture_bytes_.
  std::string folder_path_;
  std::vector<std::string> file_list_;
  std::deque<int32_t> requests_;
  Claim loading_{-1, 0};  // the request the loader took last, index -1 when it is idle
  std::vector<Claim> asked_;             // indexes GetFrame calls wait for
  std::vector<Claim> callers_decoding_;  // frames GetFrame calls decode themselves
  std::map<int32_t, uint64_t> picture_bytes_;  // sizes measured for the current list
  // Bumped, under request_lock_, whenever the file list is replaced: frames of an older list are
  // never served for the new one, and a decode begun for an older list is discarded.
  std::atomic<uint64_t> generation_{0};

  EntryList in_use_frames_;  // handed out, guarded by in_use_lock_
  EntryList loaded_frames_;  // decoded and not held, guarded by loaded_lock_
  uint64_t decoding_bytes_ = 0;  // admitted by decodes in progress, guarded by loaded_lock_

  // When both are held, loaded_lock_ comes first; request_lock_ is never held with another
  // source lock, and none is held while a file is decoded.
  platform::CriticalSection in_use_lock_;
  platform::CriticalSection loaded_lock_;
  mutable platform::CriticalSection request_lock_;

  DecodeHook decode_hook_;
  std::atomic<uint64_t> budget_{kLookAheadBudgetBytes};
  std::atomic<uint64_t> peak_held_bytes_{0};
  std::atomic<unsigned> abandoned_decodes_{0};
  std::atomic<bool> running_{true};
  WakeEvent wake_event_;
  std::thread loader_thread_;
};
