#include "image_folder_source.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "image_folder_listing.h"

namespace {

using Lock = std::lock_guard<platform::CriticalSection>;

// A waiting GetFrame looks for its frame once a millisecond.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

}  // namespace

CImageFolderSource::CImageFolderSource() : loader_thread_(&CImageFolderSource::MediaWorkerStart, this) {}

CImageFolderSource::~CImageFolderSource() = default;

void CImageFolderSource::MediaWorkerStart(CImageFolderSource* source) { source->WorkerLoop(); }

int CImageFolderSource::Open(const char* folder) {
  const std::string path = folder != nullptr ? folder : "";
  // A new folder starts from an empty cache: frames of the old one carry the same indexes.
  ReplaceFileList(&path, ScanFolder(path, kImageExtensions));
  return 0;
}

void CImageFolderSource::ReplaceFileList(const std::string* folder, std::vector<std::string> files) {
  {
    Lock lock(request_lock_);
    requests_.clear();
    if (folder != nullptr) folder_path_ = *folder;
    file_list_ = std::move(files);
    picture_bytes_.clear();
    // Before the cache is emptied, so a decode in progress cannot publish into the new list
    // (it is abandoned as soon as it asks).
    ++generation_;
  }
  wake_event_.Set();
  {
    EntryList doomed;
    Lock lock(in_use_lock_);
    doomed.swap(in_use_frames_);
  }
  EntryList doomed;
  Lock lock(loaded_lock_);
  doomed.swap(loaded_frames_);
}

int CImageFolderSource::GetFrame(int64_t index, int /*reserved*/, std::vector<MediaFrame*>* frames) {
  if (frames == nullptr) return -1;
  const auto asked_at = std::chrono::steady_clock::now();
  uint64_t generation = 0;
  {
    Lock lock(request_lock_);
    const int64_t n = static_cast<int64_t>(file_list_.size());
    if (n == 0) return 0;
    if (index < 0 || index >= n) return -1;
    const int64_t previous = index - 1 < 0 ? index - 1 + n : index - 1;
    const int64_t next = index + 1 < n ? index + 1 : (index + 1) % n;
    const int64_t after = index + 2 < n ? index + 2 : (index + 2) % n;
    generation = generation_;
    requests_.clear();
    for (int64_t i : {index, previous, next, after}) requests_.push_back(static_cast<int32_t>(i));
  }
  wake_event_.Set();

  const auto wanted = static_cast<int32_t>(index);
  Acquired got = AcquireFrame(wanted, generation, asked_at);
  // Only a frame that is not there yet is waited for: a look-ahead decode gives way to it.
  std::optional<ClaimHeld> waiting;
  if (got.entry == nullptr && !got.undecodable) waiting.emplace(*this, asked_, Claim{wanted, 0});
  for (;;) {
    if (got.entry != nullptr) {
      frames->push_back(&got.entry->frame);
      return 0;
    }
    if (got.undecodable) return -1;
    // Another GetFrame may have replaced the requests, or a release trimmed the decoded entry
    // before we took it: ask again rather than wait for a frame nobody will decode. While the
    // loader is busy with another file, the frame is decoded here rather than after it.
    std::optional<LoadJob> here;
    std::optional<ClaimHeld> decoding_here;
    bool requeued = false;
    {
      Lock lock(request_lock_);
      if (index >= static_cast<int64_t>(file_list_.size())) return -1;  // closed meanwhile
      generation = generation_;  // another folder may have been opened meanwhile
      if (!IsBeingDecoded(wanted) && loading_.index >= 0) {
        requests_.erase(std::remove(requests_.begin(), requests_.end(), wanted), requests_.end());
        here = JobFor(wanted);
        decoding_here.emplace(*this, callers_decoding_, Claim{wanted, generation});
      } else if (!IsPending(wanted)) {
        requests_.push_front(wanted);
        requeued = true;
      }
    }
    if (here) {
      // The loader may have published it just before it went on to another file.
      if (!IsCached(wanted, generation, false)) DecodeAndPublish(*here);
      decoding_here.reset();
      wake_event_.Set();  // a loader that gave way looks ahead again
    } else {
      if (requeued) wake_event_.Set();
      std::this_thread::sleep_for(kPollInterval);
    }
    got = AcquireFrame(wanted, generation, asked_at);
  }
}

CImageFolderSource::ClaimHeld::ClaimHeld(CImageFolderSource& source, std::vector<Claim>& claims, Claim claim)
    : source_(source), claims_(claims), claim_(claim) {
  Lock lock(source_.request_lock_);
  claims_.push_back(claim_);
}

CImageFolderSource::ClaimHeld::~ClaimHeld() {
  Lock lock(source_.request_lock_);
  const auto it = std::find_if(claims_.begin(), claims_.end(), [this](const Claim& c) {
    return c.index == claim_.index && c.generation == claim_.generation;
  });
  if (it != claims_.end()) claims_.erase(it);
}

bool CImageFolderSource::IsBeingDecoded(int32_t index) const {
  const auto current = [this, index](const Claim& c) { return c.index == index && c.generation == generation_; };
  return current(loading_) || std::any_of(callers_decoding_.begin(), callers_decoding_.end(), current);
}

bool CImageFolderSource::IsPending(int32_t index) const {
  return IsBeingDecoded(index) || std::find(requests_.begin(), requests_.end(), index) != requests_.end();
}

bool CImageFolderSource::IsAsked(int32_t index) const {
  return std::any_of(asked_.begin(), asked_.end(), [index](const Claim& c) { return c.index == index; });
}

int CImageFolderSource::ReleaseFrames(std::vector<MediaFrame*>* frames) {
  if (frames == nullptr) return 0;
  std::vector<MediaFrame*> kept;
  for (MediaFrame* frame : *frames)
    if (ReleaseFrame(frame) != 0) kept.push_back(frame);
  *frames = std::move(kept);
  return 0;
}

int CImageFolderSource::GetInfo(MediaSourceInfo* info) {
  if (info == nullptr) return 0;
  Lock lock(request_lock_);
  info->folder_path = folder_path_;
  info->frame_count_real = static_cast<double>(file_list_.size());
  info->frame_count = static_cast<int64_t>(file_list_.size());
  return 0;
}

int CImageFolderSource::Close() {
  ReplaceFileList(nullptr, {});
  return 0;
}

int CImageFolderSource::Release() {
  running_ = false;
  {
    Lock lock(request_lock_);
    requests_.clear();
  }
  wake_event_.Set();
  if (loader_thread_.joinable()) loader_thread_.join();
  Close();
  delete this;
  return 0;
}

std::vector<std::string> CImageFolderSource::FileList() const {
  Lock lock(request_lock_);
  return file_list_;
}

bool CImageFolderSource::IsLoaderIdle() const {
  Lock lock(request_lock_);
  return requests_.empty() && loading_.index < 0 && callers_decoding_.empty();
}

uint64_t CImageFolderSource::HeldBytes() {
  Lock lock(loaded_lock_);
  return decoding_bytes_ + ListedBytes();
}

void CImageFolderSource::WorkerLoop() {
  // Decoding ahead is background work: woken by GetFrame, this thread must not take the CPU
  // from the caller before GetFrame returns (batch threads wait for the tick to preempt).
  const sched_param background{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &background);
  while (running_) {
    wake_event_.Wait();
    for (;;) {
      LoadJob job;
      {
        Lock lock(request_lock_);
        if (!running_ || !NextJob(&job)) {
          loading_.index = -1;
          break;
        }
      }
      if (IsCached(job.index, job.generation) || !DecodeAndPublish(job)) continue;
      // It gave way to a frame a GetFrame decodes itself: look ahead again once that is done,
      // rather than begin neighbours that would give way too.
      {
        Lock lock(request_lock_);
        loading_.index = -1;
      }
      while (running_ && CallerIsDecoding()) wake_event_.Wait();
    }
  }
}

bool CImageFolderSource::NextJob(LoadJob* job) {
  while (!requests_.empty()) {
    const int32_t r = requests_.front();
    requests_.pop_front();
    if (r < 0 || static_cast<size_t>(r) >= file_list_.size()) continue;
    *job = JobFor(r);
    loading_ = Claim{r, job->generation};
    return true;
  }
  return false;
}

CImageFolderSource::LoadJob CImageFolderSource::JobFor(int32_t index) const {
  const auto known = picture_bytes_.find(index);
  return LoadJob{index, file_list_[static_cast<size_t>(index)], generation_,
                 known != picture_bytes_.end() ? known->second : 0};
}

bool CImageFolderSource::DecodeAndPublish(const LoadJob& job) {
  uint64_t admitted = 0;
  bool begun = false, gave_way = false;
  const auto abandon = [&](uint64_t bytes) {
    if (!begun && decode_hook_) decode_hook_(job.index);
    begun = true;
    return Abandons(job, bytes, &admitted, &gave_way);
  };
  Entry entry;
  // A look-ahead whose picture is known not to fit is not begun at all.
  if (job.known_bytes == 0 || !Abandons(job, job.known_bytes, &admitted, &gave_way)) {
    entry = DecodeFrameEntry(job.index, job.generation, job.path, abandon);
    if (entry == nullptr) ++abandoned_decodes_;
  }
  Publish(std::move(entry), admitted);
  if (!gave_way) return false;
  // Still a neighbour of the frame asked for: it is decoded ahead once that frame is there.
  Lock lock(request_lock_);
  if (job.generation == generation_ && std::find(requests_.begin(), requests_.end(), job.index) == requests_.end())
    requests_.push_back(job.index);
  return true;
}

bool CImageFolderSource::CallerIsDecoding() const {
  Lock lock(request_lock_);
  return std::any_of(callers_decoding_.begin(), callers_decoding_.end(),
                     [this](const Claim& c) { return c.generation == generation_; });
}

bool CImageFolderSource::Abandons(const LoadJob& job, uint64_t bytes, uint64_t* admitted, bool* gave_way) {
  bool asked = false;
  std::vector<int32_t> others;  // frames asked for instead
  {
    Lock lock(request_lock_);
    if (!running_ || job.generation != generation_) return true;
    asked = IsAsked(job.index);
    if (!asked)
      for (const Claim& c : asked_) others.push_back(c.index);
    if (bytes != 0) picture_bytes_[job.index] = bytes;
  }
  // A frame that is asked for and not decoded yet goes first.
  if (std::any_of(others.begin(), others.end(), [&](int32_t i) { return !IsCached(i, job.generation, false); })) {
    *gave_way = true;
    return true;
  }
  if (bytes == 0 || *admitted != 0) return false;
  if (!Admit(asked, bytes)) return true;
  *admitted = bytes;
  return false;
}

bool CImageFolderSource::Admit(bool asked, uint64_t bytes) {
  EntryList dropped;  // unloaded after the lock is left
  Lock loaded(loaded_lock_);
  const uint64_t budget = budget_;
  uint64_t held = decoding_bytes_ + ListedBytes();
  while (asked && held + bytes > budget && !loaded_frames_.empty()) {
    held -= loaded_frames_.back()->bytes();
    dropped.push_back(std::move(loaded_frames_.back()));
    loaded_frames_.pop_back();
  }
  if (held + bytes > budget && !asked) return false;
  decoding_bytes_ += bytes;
  peak_held_bytes_ = std::max<uint64_t>(peak_held_bytes_, held + bytes);
  return true;
}

uint64_t CImageFolderSource::ListedBytes() {
  uint64_t bytes = 0;
  for (const Entry& e : loaded_frames_) bytes += e->bytes();
  Lock in_use(in_use_lock_);
  for (const Entry& e : in_use_frames_) bytes += e->bytes();
  return bytes;
}

void CImageFolderSource::Publish(Entry entry, uint64_t admitted) {
  Entry stale;
  Lock lock(loaded_lock_);
  decoding_bytes_ -= admitted;
  if (entry == nullptr) return;
  if (entry->generation == generation_)
    loaded_frames_.push_front(std::move(entry));
  else
    stale = std::move(entry);
}

bool CImageFolderSource::IsCached(int32_t index, uint64_t generation, bool to_front) {
  const auto has_index = [index, generation](const Entry& e) {
    return e->index == index && e->generation == generation;
  };
  // Both lists under their locks at once (loaded, then in use: the one nesting order), so an
  // entry moving between them is never missed and decoded a second time.
  Lock loaded(loaded_lock_);
  auto it = std::find_if(loaded_frames_.begin(), loaded_frames_.end(), has_index);
  if (it != loaded_frames_.end()) {
    if (to_front) std::iter_swap(it, loaded_frames_.begin());
    return true;
  }
  Lock in_use(in_use_lock_);
  return std::any_of(in_use_frames_.begin(), in_use_frames_.end(), has_index);
}

CImageFolderSource::Acquired CImageFolderSource::AcquireFrame(int32_t index, uint64_t generation,
                                                              std::chrono::steady_clock::time_point asked_at) {
  const auto has_index = [index, generation](const Entry& e) {
    return e->index == index && e->generation == generation;
  };
  {
    Lock lock(in_use_lock_);
    auto it = std::find_if(in_use_frames_.begin(), in_use_frames_.end(), has_index);
    if (it != in_use_frames_.end()) {
      (*it)->refcount.fetch_add(1);
      return {it->get(), false};
    }
  }
  Entry dropped;  // unloaded after the lock is left
  Lock loaded(loaded_lock_);
  auto it = std::find_if(loaded_frames_.begin(), loaded_frames_.end(), has_index);
  if (it == loaded_frames_.end()) return {nullptr, false};
  if (!(*it)->decoded) {
    if (!(*it)->bitmap.failed_for_host_state()) return {nullptr, true};
    // Told once, and never kept: the next GetFrame tries the file again.
    const bool answers_this_call = (*it)->failed_at >= asked_at;
    dropped = std::move(*it);
    loaded_frames_.erase(it);
    return {nullptr, answers_this_call};
  }
  FrameCacheEntry* entry = it->get();
  entry->refcount.exchange(1);
  Lock in_use(in_use_lock_);
  in_use_frames_.push_back(std::move(*it));
  loaded_frames_.erase(it);
  return {entry, false};
}

int CImageFolderSource::ReleaseFrame(MediaFrame* frame) {
  EntryList doomed;  // unloaded after the locks are left
  // The entry moves from the in-use list to the loaded list under both locks, so that IsCached
  // never sees it in neither.
  Lock loaded(loaded_lock_);
  Entry released;
  {
    Lock in_use(in_use_lock_);
    auto it = std::find_if(in_use_frames_.begin(), in_use_frames_.end(),
                           [frame](const Entry& e) { return &e->frame == frame; });
    if (it == in_use_frames_.end()) return -1;
    if ((*it)->refcount.fetch_sub(1) - 1 > 0) return -1;  // still held by an earlier GetFrame
    released = std::move(*it);
    in_use_frames_.erase(it);
  }
  // Keep the released picture and the one that was first before it; drop the rest.
  while (loaded_frames_.size() > 1) {
    doomed.push_back(std::move(loaded_frames_.back()));
    loaded_frames_.pop_back();
  }
  released->refcount.exchange(1);
  loaded_frames_.push_front(std::move(released));
  return 0;
}
