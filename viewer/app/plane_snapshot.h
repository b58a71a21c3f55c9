// The bytes of the planes on screen, kept as the pipeline read them, so that "SaveToRawFile"
// writes what is shown and not what the source holds by the time the user saves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/tex_src_info.h"
#include "viewer/loader/data_transfer.h"

namespace vorn {

class PlaneSnapshot {
 public:
  // A source that passes every load on to `source` and keeps a copy of what came back here.
  // Hold it only while one upload runs; the snapshot must outlive it.
  DataTransferPtr record(IDataTransfer* source);

  void clear() { chunks_.clear(); }
  bool empty() const { return chunks_.empty(); }

  // Copies size bytes at address from the recorded loads; false when some byte of the range
  // was never loaded.
  bool read(uint64_t address, void* destination, uint64_t size) const;
  // Whether every byte of the range was loaded; copies nothing.
  bool holds(uint64_t address, uint64_t size) const;

  struct Chunk {
    uint64_t address;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Chunk>& chunks() const { return chunks_; }

 private:
  friend class RecordingSource;
  bool walk(uint64_t address, uint8_t* out, uint64_t size) const;  // out may be null
  std::vector<Chunk> chunks_;
};

// Writes the planes of info's format, row after row without the pitch padding, one plane
// after the other, from the snapshot at info's plane addresses and pitches. Everything is
// checked before the file is touched, and the file is replaced only by a complete write.
// Planes held bottom row first are written top row first, so the file reopens as shown.
// Empty on success, else what to tell the user.
std::string write_raw_planes(const std::string& path, const PlaneSnapshot& snapshot, const tag_TexSrcInfo& info,
                             bool rows_bottom_up = false);

}  // namespace vorn
