#include "viewer/loader/data_transfer.h"

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "viewer/loader/image_file.h"
#include "viewer/loader/ipc.h"
#include "viewer/loader/row_file.h"

namespace {

namespace fs = std::filesystem;

class CountingSource final : public IDataTransfer {
 public:
  explicit CountingSource(int* releases) : releases_(releases) {}
  int64_t load(uint64_t, void*, int64_t) override { return 0; }
  int release() override {
    ++*releases_;
    delete this;
    return 0;
  }

 private:
  ~CountingSource() = default;
  int* releases_;
};

TEST(DataTransferHolder, LastOwnerReleasesOnce) {
  int releases = 0;
  {
    DataTransferPtr a = hold_data_transfer(new CountingSource(&releases));
    DataTransferPtr b = a;
    a.reset();
    EXPECT_EQ(releases, 0);
    b = hold_data_transfer(new CountingSource(&releases));  // replacing releases the previous
    EXPECT_EQ(releases, 1);
  }
  EXPECT_EQ(releases, 2);
}

// Descriptors of this process, but for the image decoder's own: the sockets of the decoders it
// keeps started and the pixel memfds it keeps for reuse belong to the process, not to a source.
int open_fds() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(d)) {
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          (std::string(target).rfind("socket:", 0) == 0 || std::string(target).rfind("/memfd:vorn-image", 0) == 0))
        continue;
      ++n;
    }
    ::closedir(d);
  }
  return n;
}

// Releasing a source closes its file or process handle.
TEST(DataTransferHolder, ReleaseClosesWhatTheSourceOpened) {
  char tmpl[] = "/tmp/data_transfer_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "a.raw") << "0123456789";
  std::ofstream(dir / "a.ppm", std::ios::binary) << std::string("P6\n1 1\n255\n\x01\x02\x03", 14);

  const int before = open_fds();
  {
    tag_TexSrcInfo info{};
    auto raw = loader::RowFile::open((dir / "a.raw").string());
    auto ipc = loader::IPC::open(static_cast<uint32_t>(::getpid()), nullptr);
    auto img = loader::ImageFile::open((dir / "a.ppm").string(), info);
    ASSERT_TRUE(raw && ipc && img);
    EXPECT_EQ(open_fds(), before + 2);
  }
  EXPECT_EQ(open_fds(), before);
  fs::remove_all(dir);
}

}  // namespace
