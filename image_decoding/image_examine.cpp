#include "image_examine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "image_decoder_output.h"
#include "image_header_check.h"

namespace vorn {

namespace {

unsigned write_proc(void*, unsigned, unsigned, fi_handle) { return 0; }  // never written

// The first bytes of a regular file and its size; otherwise why it cannot be read.
std::string read_head(int fd, unsigned char* head, size_t head_size, size_t* got, uint64_t* file_size) {
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "it is not a regular file";
  size_t n = 0;
  while (why.empty() && n < head_size) {
    const ssize_t r = ::pread(fd, head + n, head_size - n, static_cast<off_t>(n));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) why = std::string("the file cannot be read (") + std::strerror(errno) + ")";
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  *got = n;
  *file_size = static_cast<uint64_t>(st.st_size);
  return why;
}

}  // namespace

ImageInput::ImageInput(int fd) : fd_(fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;
  file_ = ::fdopen(own, "rb");
  if (file_ == nullptr) {
    ::close(own);
    return;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  io_.read_proc = read_proc;
  io_.write_proc = write_proc;
  io_.seek_proc = seek_proc;
  io_.tell_proc = tell_proc;
}

ImageInput::~ImageInput() {
  if (file_ != nullptr) std::fclose(file_);
}

fi_handle ImageInput::rewound() {
  std::rewind(file_);
  pos_ = file_at_ = 0;
  return this;
}

void ImageInput::present(std::vector<Range> ranges, std::vector<unsigned char> tail, uint64_t zeros) {
  presented_ = true;
  pieces_.clear();
  pieces_end_ = 0;
  for (const Range& r : ranges) {
    if (r.to <= r.from) continue;
    pieces_.push_back({pieces_end_, r.from, r.to - r.from});
    pieces_end_ += r.to - r.from;
  }
  tail_ = std::move(tail);
  zeros_ = zeros;
}

uint64_t ImageInput::read_file_at(uint64_t at, unsigned char* to, uint64_t n) {
  if (file_at_ != at) {
    if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) return 0;
    file_at_ = at;
  }
  const uint64_t got = ::fread_unlocked(to, 1, n, file_);
  file_at_ += got;
  return got;
}

unsigned ImageInput::read_proc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* in = static_cast<ImageInput*>(handle);
  if (!in->presented_) {
    // Some readers take a byte a call (PNM's, a sample at a time): straight from the buffer.
    if (size == 1 && count == 1) {
      const int c = getc_unlocked(in->file_);
      if (c == EOF) return 0;
      *static_cast<unsigned char*>(buffer) = static_cast<unsigned char>(c);
      return 1;
    }
    // Unlocked: the file is this thread's alone.
    return static_cast<unsigned>(::fread_unlocked(buffer, size, count, in->file_));
  }
  if (size == 0) return 0;
  auto* to = static_cast<unsigned char*>(buffer);
  const uint64_t want = uint64_t{size} * count;
  uint64_t got = 0;
  while (got < want && in->pos_ < in->pieces_end_) {
    const auto next = std::upper_bound(in->pieces_.begin(), in->pieces_.end(), in->pos_,
                                       [](uint64_t pos, const Piece& p) { return pos < p.at; });
    const Piece& p = *(next - 1);
    const uint64_t into = in->pos_ - p.at, n = std::min(want - got, p.length - into);
    const uint64_t read = in->read_file_at(p.from + into, to + got, n);
    got += read;
    in->pos_ += read;
    if (read < n) return static_cast<unsigned>(got / size);
  }
  if (got < want && in->pos_ >= in->pieces_end_ && in->pos_ - in->pieces_end_ < in->tail_.size()) {
    const uint64_t at = in->pos_ - in->pieces_end_, n = std::min(want - got, in->tail_.size() - at);
    std::memcpy(to + got, in->tail_.data() + at, n);
    got += n;
    in->pos_ += n;
  }
  const uint64_t zeros_from = in->pieces_end_ + in->tail_.size();
  if (got < want && in->pos_ >= zeros_from && in->pos_ - zeros_from < in->zeros_) {
    const uint64_t n = std::min(want - got, in->zeros_ - (in->pos_ - zeros_from));
    std::memset(to + got, 0, n);
    got += n;
    in->pos_ += n;
  }
  return static_cast<unsigned>(got / size);
}

int ImageInput::seek_proc(fi_handle handle, long offset, int origin) {
  auto* in = static_cast<ImageInput*>(handle);
  if (!in->presented_) return std::fseek(in->file_, offset, origin);
  const int64_t base = origin == SEEK_SET   ? 0
                       : origin == SEEK_CUR ? static_cast<int64_t>(in->pos_)
                                            : static_cast<int64_t>(in->pieces_end_ + in->tail_.size() + in->zeros_);
  if (offset < 0 && -offset > base) return -1;
  in->pos_ = static_cast<uint64_t>(base + offset);
  return 0;
}

long ImageInput::tell_proc(fi_handle handle) {
  auto* in = static_cast<ImageInput*>(handle);
  return in->presented_ ? static_cast<long>(in->pos_) : std::ftell(in->file_);
}

// The ranges of a file of `size` bytes FreeImage is handed: all of it up to a completion's end,
// less the ranges left out.
std::vector<ImageInput::Range> handed_ranges(uint64_t size, const vorn::Measured& m) {
  const uint64_t end = m.completion ? std::min(size, m.completion->data_end) : size;
  std::vector<ImageInput::Range> ranges;
  uint64_t at = 0;
  for (const auto& [from, to] : m.left_out) {
    if (from >= end) break;
    if (from > at) ranges.push_back({at, from});
    at = std::max(at, to);
  }
  if (at < end) ranges.push_back({at, end});
  return ranges;
}

void present_measured(ImageInput& input, uint64_t size, const Measured& m) {
  if (m.completion || !m.left_out.empty())
    input.present(handed_ranges(size, m), m.completion ? m.completion->tail : std::vector<unsigned char>(),
                  m.completion ? m.completion->zeros : 0);
}

Examined examine(ImageInput& input, const char* name, uint64_t memory_bytes, uint64_t held_bytes) {
  Examined e;
  std::vector<unsigned char> bytes(vorn::kImageHeadBytes);
  unsigned char* head = bytes.data();
  size_t head_size = 0;
  uint64_t file_size = 0;
  e.error = read_head(input.fd(), head, bytes.size(), &head_size, &file_size);
  if (!e.error.empty()) return e;

  // Content first. A type taken from the name alone must pass that type's own content check:
  // FreeImage's readers trust what they are handed, and a file of another kind once came back
  // as a corrupt bitmap that the next call faulted on.
  e.type = FreeImage_GetFileTypeFromHandle(input.io(), input.rewound(), 0);
  if (e.type == FIF_UNKNOWN) {
    e.type = FreeImage_GetFIFFromFilename(name);
    if (e.type == FIF_UNKNOWN) {
      e.error = "its content is of no image type known, and so is its name";
      return e;
    }
    // TGA and WBMP have no signature: their own checks below stand in for FreeImage's.
    if (e.type != FIF_TARGA && e.type != FIF_WBMP &&
        !FreeImage_ValidateFromHandle(e.type, input.io(), input.rewound())) {
      e.error = std::string("its content is not that of a ") + FreeImage_GetFormatFromFIF(e.type) +
                " image, as its name says";
      return e;
    }
  }
  // TGA has no signature: its header is checked field by field, whichever way the type was found.
  if (e.type == FIF_TARGA) {
    const std::string why = vorn::tga_header_problem(head, head_size, file_size);
    if (!why.empty()) {
      e.error = "its TGA header is not valid: " + why;
      return e;
    }
  }

  // The size before the pixels: a file of a few bytes can describe gigabytes. Our own readers
  // come first, over the whole file; FreeImage's header-only read only for the types they do
  // not know (its read of a progressive JPEG allocates every coefficient).
  unsigned depth = 32;
  vorn::Measured measured = vorn::measure_image(e.type, vorn::file_bytes_of(input.fd()));
  e.coding = measured.coding != decoder::Coding::unknown ? measured.coding : decoder::CodingOfType(e.type);
  e.components = measured.components;
  e.tiles = measured.tiles;
  e.png_alpha = measured.png_alpha;
  if (!measured.problem.empty()) {
    e.error = measured.below_floor || measured.unshowable ? measured.problem
                                   : std::string("its ") + FreeImage_GetFormatFromFIF(e.type) +
                                         " header is not valid: " + measured.problem;
    return e;
  }
  present_measured(input, file_size, measured);
  if (measured.known) {
    e.measured = true;
    e.width = measured.size.width;
    e.height = measured.size.height;
    depth = measured.size.bits_per_pixel;
  } else if (FreeImage_FIFSupportsNoPixels(e.type)) {
    FIBITMAP* header = FreeImage_LoadFromHandle(e.type, input.io(), input.rewound(), FIF_LOAD_NOPIXELS);
    if (header == nullptr) {
      e.undecodable = true;
      e.error = std::string("FreeImage cannot decode it as ") + FreeImage_GetFormatFromFIF(e.type);
      return e;
    }
    e.measured = true;
    e.width = FreeImage_GetWidth(header);
    e.height = FreeImage_GetHeight(header);
    depth = FreeImage_GetBPP(header);
    FreeImage_Unload(header);
    e.error = vorn::header_only_floor_problem(e.type, e.width, e.height, file_size);
    if (!e.error.empty()) return e;
  }
  // The picture it hands back, then what its decode holds at its peak: our reader's measure, or
  // FreeImage's bitmap at its own depth.
  if (e.measured) {
    const std::string why = vorn::decode_limits_problem(e.width, e.height, depth, memory_bytes, held_bytes);
    if (!why.empty()) e.error = "the image is " + size_text(e.width, e.height) + ": " + why;
  }
  // OpenEXR, Radiance and PFM pictures are of float samples, which FreeImage does not convert to
  // 8-bit BGRA: the decode would fail after its work (OpenEXR's up to 55 ns a pixel), so a file
  // that passed its checks fails before it, as it would have failed.
  if (e.error.empty() && (e.type == FIF_EXR || e.type == FIF_HDR || e.type == FIF_PFM)) {
    e.undecodable = true;
    e.error = decoder::kNotShownText;
  }
  return e;
}

}  // namespace vorn
