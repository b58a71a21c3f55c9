// A host that loads the library by name, takes a picture, hands everything back and unloads it,
// as often as it likes: nothing of the library's may run on in its unmapped code, and nothing it
// started (threads, decoder processes, descriptors) may pile up with the cycles.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media_source.h"
#include "test_images.h"

namespace {

using namespace fixture;

// Entries of a folder of /proc, but . and .. (and the descriptor reading it).
size_t entries(const char* folder) {
  DIR* d = ::opendir(folder);
  if (d == nullptr) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// This process's children, zombies too.
size_t children() {
  size_t n = 0;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == ::getpid()) ++n;
  }
  ::closedir(d);
  return n;
}

struct Counts {
  size_t threads = 0, children = 0, descriptors = 0;
  std::string text() const {
    return std::to_string(threads) + " threads, " + std::to_string(children) + " children, " +
           std::to_string(descriptors) + " descriptors";
  }
};
Counts counts() { return {entries("/proc/self/task"), children(), entries("/proc/self/fd") - 1}; }

TEST(MediaSourceUnload, AHostMayUnloadTheLibraryAsOftenAsItLikes) {
  Watchdog watchdog(std::chrono::seconds(240), "AHostMayUnloadTheLibraryAsOftenAsItLikes");
  TempDir dir;
  WriteImage(dir / "img1.jpg", 1, 640, 480, FIF_JPEG);
  const Counts before = counts();
  constexpr int kCycles = 20;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    void* library = ::dlopen(VORN_MEDIASOURCE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto create = reinterpret_cast<decltype(&CreateMediaSource)>(::dlsym(library, "CreateMediaSource"));
    ASSERT_NE(create, nullptr);
    IMediaSource* source = create("image.list", 0, sizeof(void*));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Open(dir.str().c_str()), 0);
    std::vector<MediaFrame*> frames;
    EXPECT_EQ(source->GetFrame(0, 0, &frames), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(FrameShows(frames[0], 1, 640, 480, 8));
    EXPECT_EQ(source->ReleaseFrames(&frames), 0);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(source->Release(), 0);
    ASSERT_EQ(::dlclose(library), 0) << ::dlerror();
    // Unloaded indeed: what follows would run in unmapped code, were anything of it left running.
    EXPECT_EQ(::dlopen(VORN_MEDIASOURCE_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);

    const Counts now = counts();
    if (cycle == 1 || cycle == kCycles) std::printf("after %d cycle%s: %s\n", cycle, cycle == 1 ? "" : "s", now.text().c_str());
    EXPECT_EQ(now.threads, before.threads) << now.text();
    EXPECT_EQ(now.children, 0u) << now.text();
    EXPECT_EQ(now.descriptors, before.descriptors) << now.text();
  }
  // Time for anything left running to reach unmapped code.
  ::usleep(200 * 1000);
  EXPECT_EQ(counts().threads, before.threads);
}

}  // namespace
