/*
 * Records the bytes an upload reads and writes them back out as a raw file. RecordingSource sits
 * between a pipeline and the real source and copies every successful load into the snapshot's
 * chunk list, in call order. read and holds answer a range from those chunks, preferring the
 * newest chunk that covers each address. write_raw_planes first checks that every row of every
 * plane is held. Only then does it stream the rows, without pitch padding, into a temporary file,
 * which is synced, closed and renamed over the target once it is fully written.
 */
#include "viewer/app/plane_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/pixel_format.h"
#include "platform/process/error_text.h"

namespace vorn {

// Owned through the DataTransferPtr that record returns and freed by release; the private
// destructor keeps it out of plain delete and off the stack.
class RecordingSource final : public IDataTransfer {
 public:
  RecordingSource(IDataTransfer* source, PlaneSnapshot& snapshot) : source_(source), snapshot_(snapshot) {}

  int64_t load(uint64_t source_address, void* destination, int64_t size) override {
    // With no source nothing is loaded, and 0 is passed back as the result.
    const int64_t got = source_ ? source_->load(source_address, destination, size) : 0;
    // Only bytes actually returned are kept: a 10-byte request that got 6 stores a 6-byte chunk,
    // so a later holds on the last 4 bytes fails.
    if (got > 0 && destination != nullptr) {
      try {
        const auto* bytes = static_cast<const uint8_t*>(destination);
        // Appending keeps call order, which walk uses to let later loads win.
        snapshot_.chunks_.push_back({source_address, std::vector<uint8_t>(bytes, bytes + got)});
      } catch (const std::bad_alloc&) {
        // Out of memory for the copy: keep nothing, so a save refuses rather than writing holes.
        snapshot_.clear();
      }
    }
    // The count goes back unchanged, so the pipeline sees the same reads as without recording.
    return got;
  }
  int release() override {
    delete this;
    return 0;
  }

 private:
  ~RecordingSource() = default;
  IDataTransfer* source_;
  // A reference: the snapshot must outlive this source.
  PlaneSnapshot& snapshot_;
};

DataTransferPtr PlaneSnapshot::record(IDataTransfer* source) {
  return hold_data_transfer(new RecordingSource(source, *this));
}

bool PlaneSnapshot::read(uint64_t address, void* destination, uint64_t size) const {
  return walk(address, static_cast<uint8_t*>(destination), size);
}

bool PlaneSnapshot::holds(uint64_t address, uint64_t size) const { return walk(address, nullptr, size); }

bool PlaneSnapshot::walk(uint64_t address, uint8_t* out, uint64_t size) const {
  // Later loads win: they hold what was uploaded last.
  while (size > 0) {
    const Chunk* hit = nullptr;
    for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) {
      // Written as a difference so that no sum of address and size can overflow.
      if (address >= it->address && address - it->address < it->bytes.size()) {
        hit = &*it;
        break;
      }
    }
    // One uncovered byte fails the whole range; bytes already copied into out stay there.
    if (hit == nullptr) return false;
    const uint64_t offset = address - hit->address;
    // offset is below the chunk size, so n is at least 1 and the loop always advances.
    const uint64_t n = std::min<uint64_t>(size, hit->bytes.size() - offset);
    if (out != nullptr) {
      std::memcpy(out, hit->bytes.data() + offset, n);
      out += n;
    }
    address += n;
    size -= n;
  }
  return true;
}

namespace {

// Where one plane's rows sit in the source: row r starts at address + r * pitch, and row_bytes of
// it go to the file.
struct PlaneRows {
  uint64_t address;
  uint32_t pitch;
  uint32_t rows;
  uint64_t row_bytes;
};

std::string failure(const std::string& path, int error) {
  return "Could not write " + path + ": " + platform::ErrorText(error);
}

// Loops because write may take only part of the buffer; EINTR retries, any other error returns
// false with errno left for the caller.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string write_raw_planes(const std::string& path, const PlaneSnapshot& snapshot, const tag_TexSrcInfo& info,
                             bool rows_bottom_up) {
  const PixelFormatDesc* desc = pixel_format_desc(info.pixel_format);
  if (desc == nullptr || info.width == 0 || info.height == 0)
    return "The image has no planes to save (pixel format " + std::to_string(info.pixel_format) + ", " +
           std::to_string(info.width) + " x " + std::to_string(info.height) + ").";

  std::vector<PlaneRows> planes;
  for (int i = 0; i < desc->plane_count; ++i) {
    const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
    // A plane with no elements or rows ends the list, so later planes are not written.
    if (g.elements == 0 || g.rows == 0) break;
    // Plane i takes its address and pitch from the matching tex_buffer and line_size entries.
    planes.push_back({info.tex_buffer[i], info.line_size[i], static_cast<uint32_t>(g.rows), g.row_bytes});
  }

  // Every row must be in the snapshot before the file is touched or a buffer sized: a described
  // size is only a claim, and what was read bounds the memory a save may take.
  for (size_t i = 0; i < planes.size(); ++i) {
    const PlaneRows& p = planes[i];
    // A single row needs no pitch, so only planes of two or more rows must have a pitch of at
    // least row_bytes; otherwise rows would overlap.
    if (p.row_bytes > p.pitch && p.rows > 1)
      return "Plane " + std::to_string(i) + " has a pitch of " + std::to_string(p.pitch) + " bytes, less than its " +
             std::to_string(p.row_bytes) + "-byte rows.";
    // The row offset is computed in 64 bits so r * pitch cannot wrap at 32.
    for (uint32_t r = 0; r < p.rows; ++r)
      if (!snapshot.holds(p.address + uint64_t{r} * p.pitch, p.row_bytes))
        return "The planes shown were not read completely; nothing was saved.";
  }
  std::vector<uint8_t> row;
  try {
    uint64_t longest = 0;
    for (const PlaneRows& p : planes) longest = std::max(longest, p.row_bytes);
    // One buffer sized to the longest row serves every plane; bad_alloc becomes a message instead
    // of escaping.
    row.resize(longest);
  } catch (const std::bad_alloc&) {
    return "The image is too large to save.";
  }

  // Writing to a sibling path means a failure leaves any existing file at path as it was, and
  // rename then replaces it whole.
  const std::string temp = path + ".vorn-partial";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure(path, errno);
  for (const PlaneRows& p : planes) {
    // Never larger than the size reserved above, so this cannot throw.
    row.resize(p.row_bytes);
    for (uint32_t r = 0; r < p.rows; ++r) {
      // With rows_bottom_up, file row 0 is the last held row: for 4 rows, file rows 0..3 come from
      // held rows 3, 2, 1, 0.
      const uint32_t held = rows_bottom_up ? p.rows - 1 - r : r;
      // The result is not checked: every row was shown to be held before the file was opened.
      snapshot.read(p.address + uint64_t{held} * p.pitch, row.data(), p.row_bytes);
      if (!write_all(fd, row.data(), row.size())) {
        // errno is saved before close and unlink can change it.
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failure(path, error);
      }
    }
  }
  // Both calls run even when fsync fails, so the descriptor is closed either way; a sync error is
  // reported ahead of a close error.
  const int sync_error = ::fsync(fd) != 0 ? errno : 0;
  const int close_error = ::close(fd) != 0 ? errno : 0;
  if (sync_error != 0 || close_error != 0) {
    const int error = sync_error != 0 ? sync_error : close_error;
    ::unlink(temp.c_str());
    return failure(path, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return failure(path, error);
  }
  // An empty string means success.
  return {};
}

}  // namespace vorn
