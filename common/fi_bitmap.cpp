#include "fi_bitmap.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "image_header_check.h"

platform::CriticalSection& FreeImageLock() {
  static platform::CriticalSection lock;
  return lock;
}

namespace {

// Pixels the viewer can show as bgra32 without further conversion.
bool keeps_depth(FIBITMAP* dib, bool force32) {
  if (FreeImage_GetImageType(dib) != FIT_BITMAP) return false;
  const unsigned d = FreeImage_GetBPP(dib);
  return d == 32 || (d == 24 && !force32);
}

// A file descriptor, closed when the holder ends.
struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file and reads its first bytes and size; otherwise why it cannot be read.
std::string read_head(const char* path, OpenFile* file, unsigned char* head, size_t head_size, size_t* got,
                      uint64_t* file_size) {
  file->fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hold the load
  const int fd = file->fd;
  if (fd < 0) return std::string("the file cannot be opened (") + std::strerror(errno) + ")";
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "it is not a regular file";
  size_t n = 0;
  while (why.empty() && n < head_size) {
    const ssize_t r = ::read(fd, head + n, head_size - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) why = std::string("the file cannot be read (") + std::strerror(errno) + ")";
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  *got = n;
  *file_size = static_cast<uint64_t>(st.st_size);
  return why;
}

std::string size_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace

// Touching the lock first makes it outlive every holder, static ones included.
FiBitmap::FiBitmap() { FreeImageLock(); }

FiBitmap::~FiBitmap() { unload(); }

FiBitmap::FiBitmap(FiBitmap&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

FiBitmap& FiBitmap::operator=(FiBitmap&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

namespace {

// What is known of a file before its pixels are decoded.
struct Examined {
  FREE_IMAGE_FORMAT type = FIF_UNKNOWN;
  bool measured = false;  // width and height are known
  uint64_t width = 0, height = 0;
  bool undecodable = false;  // of a known type, but FreeImage cannot read even its header
  std::string error;         // empty when the pixels may be decoded
};

// Type and size of the file at path, under the caller's FreeImage lock.
Examined examine(const char* path) {
  Examined e;
  std::vector<unsigned char> bytes(vorn::kImageHeadBytes);
  unsigned char* head = bytes.data();
  size_t head_size = 0;
  uint64_t file_size = 0;
  OpenFile file;
  e.error = read_head(path, &file, head, bytes.size(), &head_size, &file_size);
  if (!e.error.empty()) return e;

  // Content first. A type taken from the name alone must pass that type's own content check:
  // FreeImage's readers trust what they are handed, and a file of another kind once came back
  // as a corrupt bitmap that the next call faulted on.
  e.type = FreeImage_GetFileType(path, 0);
  if (e.type == FIF_UNKNOWN) {
    e.type = FreeImage_GetFIFFromFilename(path);
    if (e.type == FIF_UNKNOWN) {
      e.error = "its content is of no image type known, and so is its name";
      return e;
    }
    // TGA and WBMP have no signature: their own checks below stand in for FreeImage's.
    if (e.type != FIF_TARGA && e.type != FIF_WBMP && !FreeImage_Validate(e.type, path)) {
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
  const vorn::Measured measured = vorn::measure_image(e.type, vorn::file_bytes_of(file.fd));
  if (!measured.problem.empty()) {
    e.error = std::string("its ") + FreeImage_GetFormatFromFIF(e.type) + " header is not valid: " + measured.problem;
    return e;
  }
  if (measured.known) {
    e.measured = true;
    e.width = measured.size.width;
    e.height = measured.size.height;
    depth = measured.size.bits_per_pixel;
  } else if (FreeImage_FIFSupportsNoPixels(e.type)) {
    FIBITMAP* header = FreeImage_Load(e.type, path, FIF_LOAD_NOPIXELS);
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
  }
  if (e.measured) {
    const std::string why = vorn::image_size_problem(e.width, e.height, depth);
    if (!why.empty()) e.error = "the image is " + size_text(e.width, e.height) + ": " + why;
  }
  return e;
}

}  // namespace

bool FiBitmap::peek_size(const char* path, uint32_t& width, uint32_t& height) {
  if (path == nullptr) return false;
  platform::CriticalSectionLock guard(FreeImageLock());
  const Examined e = examine(path);
  if (!e.error.empty() || !e.measured) return false;
  width = static_cast<uint32_t>(e.width);
  height = static_cast<uint32_t>(e.height);
  return true;
}

int FiBitmap::load(const char* path, bool force32) {
  error_.clear();
  if (path == nullptr) {
    error_ = "no file was named";
    return -1;
  }
  platform::CriticalSectionLock guard(FreeImageLock());
  const Examined e = examine(path);
  if (!e.error.empty()) {
    if (e.undecodable) unload();  // a file of a known type that does not decode, as below
    error_ = e.error;
    return -1;
  }
  const FREE_IMAGE_FORMAT type = e.type;

  unload();
  FIBITMAP* dib = FreeImage_Load(type, path, 0);
  if (dib == nullptr || !FreeImage_HasPixels(dib) || FreeImage_GetBits(dib) == nullptr) {
    if (dib != nullptr) FreeImage_Unload(dib);
    error_ = std::string("FreeImage cannot decode it as ") + FreeImage_GetFormatFromFIF(type);
    return -1;
  }
  // Types FreeImage cannot read header-only are measured once decoded, before the conversion
  // makes a second copy.
  {
    const uint64_t w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    const std::string why = vorn::image_size_problem(w, h, FreeImage_GetBPP(dib));
    if (!why.empty()) {
      FreeImage_Unload(dib);
      error_ = "the image is " + size_text(w, h) + ": " + why;
      return -1;
    }
  }
  if (!keeps_depth(dib, force32)) {
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
    FreeImage_Unload(dib);
    dib = converted;
    // ConvertTo32Bits hands some sample types back unchanged in kind; only 8-bit BGRA is usable.
    if (dib != nullptr && (FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) != 32)) {
      FreeImage_Unload(dib);
      dib = nullptr;
    }
    if (dib == nullptr) error_ = "its samples cannot be shown as 8-bit BGRA";
  }
  handle_ = dib;
  return handle_ != nullptr ? 0 : -1;
}

int FiBitmap::unload() {
  platform::CriticalSectionLock guard(FreeImageLock());
  if (handle_ != nullptr) {
    FreeImage_Unload(handle_);
    handle_ = nullptr;
  }
  return 0;
}

unsigned FiBitmap::width() const { return FreeImage_GetWidth(handle_); }
unsigned FiBitmap::height() const { return FreeImage_GetHeight(handle_); }
unsigned FiBitmap::bpp() const { return FreeImage_GetBPP(handle_); }
unsigned FiBitmap::line() const { return FreeImage_GetLine(handle_); }
unsigned FiBitmap::pitch() const { return FreeImage_GetPitch(handle_); }
unsigned char* FiBitmap::bits() const { return FreeImage_GetBits(handle_); }
