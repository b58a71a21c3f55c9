// A host of decoders for the tests of what its end leaves behind: loads the file named on a thread
// of its own and, once its decoder is at work, ends as named (exit, kill, crash), the load still in
// flight, having told the ids of its children (the decoder at work and the waiting ones).
#include <chrono>
#include <string>
#include <thread>

#include "fi_bitmap.h"
#include "platform/process/testing/host_end.h"

int main(int argc, char** argv) {
  platform::testing::HostEnd way{};
  if (argc != 3 || !platform::testing::HostEndFromName(argv[2], &way)) return 2;
  std::thread([path = std::string(argv[1])] {
    FiBitmap bitmap;
    bitmap.load(path.c_str(), true);
  }).detach();
  // Starting and warming up cost a decoder far less than this.
  if (!platform::testing::WaitForChildAtWork(0.5, std::chrono::seconds(120))) return 3;
  platform::testing::EndHost(way);
}
