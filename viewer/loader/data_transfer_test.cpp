#include "viewer/loader/data_transfer.h"

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_decoding/image_decoder_client.h"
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

// Descriptors of this process, less those the image decoders' pool may hold for the process
// rather than for a source: its waiting decoders, the memfds it keeps for reuse and those of the
// pictures held (counted once the decoders that served their files are reaped). Everything else
// a load opens shows.
int open_fds() {
  vorn::decoder::WaitForEndedDecoders(std::chrono::seconds(10));
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n - static_cast<int>(vorn::decoder::HeldDescriptors());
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
  // Load after load, as a viewer stepping through pictures does: nothing is left behind.
  for (int i = 0; i < 12; ++i) {
    tag_TexSrcInfo info{};
    const DataTransferPtr img = loader::ImageFile::open((dir / "a.ppm").string(), info);
    ASSERT_TRUE(img);
    std::vector<char> pixels(3 * 4);
    img->load(0, pixels.data(), static_cast<int64_t>(pixels.size()));
    EXPECT_EQ(open_fds(), before) << "load " << i;
  }
  fs::remove_all(dir);
}

}  // namespace
