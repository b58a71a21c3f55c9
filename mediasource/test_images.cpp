/*
 * Builds the test fixtures: images whose every pixel but one carries a colour derived from an id,
 * a checker that reads a decoded frame back against that colour, throw-away folders and a timer
 * watchdog. WriteImage and FrameShows share ColourOf and kMarker, so a frame shows both which file
 * it came from and which way up it is. The watchdog keeps its message in file-scope storage that
 * its handler only reads.
 */
#include "test_images.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace fixture {

// Id 3 gives blue 31, green 185, red 111, alpha 255; id 35 repeats the blue and green of id 0 and
// differs only in red.
Bgra ColourOf(int id) {
  // Blue alone tells ids 0 to 34 apart; none of them is the marker.
  return Bgra{static_cast<uint8_t>(10 + 7 * (id % 35)), static_cast<uint8_t>(200 - 5 * (id % 35)),
              static_cast<uint8_t>(37 * id % 200), 255};
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorn-media-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern then holds the path of
  // the created folder.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void WriteImage(const std::string& path, int id, unsigned width, unsigned height, FREE_IMAGE_FORMAT format) {
  struct Unload {
    void operator()(FIBITMAP* b) const { FreeImage_Unload(b); }
  };
  std::unique_ptr<FIBITMAP, Unload> dib(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24));
  // ASSERT_ macros return from this void function on failure; the unique_ptr frees the bitmap on
  // that path too.
  ASSERT_TRUE(dib);
  const Bgra c = ColourOf(id);
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(dib.get(), static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      // FreeImage's last scan line is the picture's top row.
      const Bgra p = (y == height - 1 && x == 0) ? kMarker : c;
      row[3 * x + FI_RGBA_BLUE] = p.b;
      row[3 * x + FI_RGBA_GREEN] = p.g;
      row[3 * x + FI_RGBA_RED] = p.r;
    }
  }
  ASSERT_TRUE(FreeImage_Save(format, dib.get(), path.c_str(), 0)) << path;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

int IdOfPath(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  int id = -1;
  for (char ch : name) {
    if (ch < '0' || ch > '9') continue;
    // All digits in the file name are joined, so "img07.png" gives 7 and "a1b2.png" gives 12;
    // digits in folder names are ignored.
    id = (id < 0 ? 0 : id * 10) + (ch - '0');
  }
  return id;
}

::testing::AssertionResult FrameShows(const MediaFrame* frame, int id, unsigned width, unsigned height,
                                      int tolerance) {
  if (frame == nullptr) return ::testing::AssertionFailure() << "no frame";
  const vornImage& im = frame->image;
  // The record must carry the one layout checked here: a single plane of 4 bytes per pixel with no
  // row padding, and exactly the type, format and kind values listed.
  if (frame->frame_type != 3 || im.pixel_format != 15 || im.memory_kind != 0 || im.width != width ||
      im.height != height || im.line_size[0] != 4 * width || im.data[0] == nullptr || im.data[1] != nullptr ||
      im.data[2] != nullptr || im.data[3] != nullptr || im.line_size[1] != 0 || im.width_max != 0 ||
      im.height_max != 0)
    return ::testing::AssertionFailure() << "record of id " << id << ": type " << frame->frame_type << " format "
                                         << im.pixel_format << " kind " << im.memory_kind << " size " << im.width
                                         << "x" << im.height << " pitch " << im.line_size[0];
  const auto near = [tolerance](const Bgra& a, const Bgra& b) {
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance &&
           a.a == b.a;
  };
  const Bgra want = ColourOf(id);
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* row = im.data[0] + static_cast<size_t>(y) * im.line_size[0];
    for (unsigned x = 0; x < width; ++x) {
      // Bytes are read in blue, green, red, alpha order; alpha must match exactly at any
      // tolerance.
      const Bgra got{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
      const bool marker = (y == height - 1 && x == 0);
      // Lossy files smear the marker over its block; check them only away from it.
      if (tolerance > 0 && x < 8 && y + 8 >= height) continue;
      const Bgra expected = marker ? kMarker : want;
      if (!near(got, expected))
        return ::testing::AssertionFailure()
               << "id " << id << " pixel (" << x << ", row " << y << " from the bottom): got " << int(got.b) << ","
               << int(got.g) << "," << int(got.r) << "," << int(got.a) << " want " << int(expected.b) << ","
               << int(expected.g) << "," << int(expected.r);
    }
  }
  return ::testing::AssertionSuccess();
}

namespace {
// Written before the timer is set; the handler only reads it.
char watchdog_message[512];
size_t watchdog_message_length = 0;

extern "C" void WatchdogFired(int) {
  // Only write and _exit run in the handler; exit status 3 marks an ending by the watchdog.
  ssize_t written = ::write(STDERR_FILENO, watchdog_message, watchdog_message_length);
  (void)written;
  ::_exit(3);
}
}  // namespace

Watchdog::Watchdog(std::chrono::seconds limit, const std::string& what) {
  const int n = std::snprintf(watchdog_message, sizeof watchdog_message,
                              "watchdog: %s still running after %lld s; ending the test\n", what.c_str(),
                              static_cast<long long>(limit.count()));
  // snprintf returns the untruncated length, so a long name is clamped to the buffer less its
  // terminator; a formatting error leaves nothing to write.
  watchdog_message_length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof watchdog_message - 1);
  // The previous SIGALRM action is kept in previous_ so that the destructor can put it back.
  struct sigaction fired {};
  fired.sa_handler = WatchdogFired;
  sigemptyset(&fired.sa_mask);
  ::sigaction(SIGALRM, &fired, &previous_);
  ::alarm(static_cast<unsigned>(limit.count()));
}

// The alarm is cancelled before the old action is restored, so a timer firing at this point cannot
// meet the restored action, which for SIGALRM by default ends the process.
Watchdog::~Watchdog() {
  ::alarm(0);
  ::sigaction(SIGALRM, &previous_, nullptr);
}

}  // namespace fixture
