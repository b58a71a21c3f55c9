// Fixture folders of small generated images whose colour encodes an id, and a watchdog that
// ends a hung test.
#pragma once

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "media_source.h"

namespace fixture {

struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};

// Colour of every pixel of image id but the top-left one, which is kMarker.
Bgra ColourOf(int id);
inline constexpr Bgra kMarker{255, 255, 255, 255};

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A 24-bit image of id's colour with the marker top left, saved in the given format.
void WriteImage(const std::string& path, int id, unsigned width, unsigned height,
                FREE_IMAGE_FORMAT format = FIF_PNG);
void WriteBytes(const std::string& path, const std::string& bytes);

// The id in a generated file's name: the digits of "img07.png" give 7; -1 without digits.
int IdOfPath(const std::string& path);

// Checks that frame is the picture of id at width x height: bgra32, bottom row first, the
// marker in the top-left corner. tolerance allows for lossy files (checked away from the marker).
::testing::AssertionResult FrameShows(const MediaFrame* frame, int id, unsigned width, unsigned height,
                                      int tolerance = 0);

// Ends the process when it lives longer than limit: a hang fails the test run instead of
// blocking it. A timer signal, not a thread: a thread alive when a test forks may hold a lock of
// the sanitizer's allocator then, and the child would wait on it for ever. One at a time.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const std::string& what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace fixture

namespace fixture {
// A test-name part made of the letters and digits of text ("image.list " gives "image_list_").
inline std::string NamePart(const char* text) {
  if (text == nullptr) return "null";
  std::string out;
  for (const char* p = text; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out.empty() ? "empty" : out;
}
}  // namespace fixture
