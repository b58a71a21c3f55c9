// A host that loads the library by name, takes a picture, hands everything back and unloads it,
// as often as it likes: nothing of the library's may run on in its unmapped code, and nothing it
// started (threads, decoder processes, descriptors) may pile up with the cycles.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media_source.h"
#include "platform/process/testing/process_holdings.h"
#include "test_images.h"

namespace {

using namespace fixture;
using platform::testing::Held;
using platform::testing::HeldNow;

TEST(MediaSourceUnload, AHostMayUnloadTheLibraryAsOftenAsItLikes) {
  Watchdog watchdog(std::chrono::seconds(240), "AHostMayUnloadTheLibraryAsOftenAsItLikes");
  TempDir dir;
  WriteImage(dir / "img1.jpg", 1, 640, 480, FIF_JPEG);
  const Held before = HeldNow();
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
    EXPECT_TRUE(platform::testing::Unloaded(VORN_MEDIASOURCE_LIBRARY));

    const Held now = HeldNow();
    if (cycle == 1 || cycle == kCycles) std::printf("after %d cycle%s: %s\n", cycle, cycle == 1 ? "" : "s", now.text().c_str());
    EXPECT_EQ(now, before);  // as before loading: no thread, child or descriptor left
  }
  // Time for anything left running to reach unmapped code.
  ::usleep(200 * 1000);
  EXPECT_EQ(HeldNow().threads, before.threads);
}

}  // namespace
