// The decoder processes as the process that holds them sees them: how one that ended early is
// told, what a fork does to the pictures held, and what the decoder's libraries print.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder_processes_for_tests.h"
#include "fi_bitmap.h"
#include "image_decoder_protocol.h"
#include "platform/process/helper_process.h"
#include "platform/process/record_socket.h"
#include "platform/process/testing/descriptor_limit.h"
#include "platform/process/testing/host_end.h"
#include "platform/process/unique_fd.h"

namespace {

namespace fs = std::filesystem;

class DecoderPool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/decoder_pool_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    vorn::decoder::SetProgramForTests("");
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    ::chmod(path(name).c_str(), mode);
    return path(name);
  }

  // 64 x 64 of one colour, as a binary PPM.
  std::string solid(const std::string& name, unsigned char r, unsigned char g, unsigned char b) const {
    std::string data = "P6\n64 64\n255\n";
    for (int i = 0; i < 64 * 64; ++i) data += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    return write(name, data);
  }

  fs::path dir_;
};

// Whether every pixel of the holder is r, g, b (held as BGRA).
bool all_of_colour(const FiBitmap& bmp, unsigned char r, unsigned char g, unsigned char b) {
  if (bmp.empty()) return false;
  for (unsigned y = 0; y < bmp.height(); ++y) {
    const unsigned char* row = bmp.bits() + size_t{bmp.pitch()} * y;
    for (unsigned x = 0; x < bmp.width(); ++x)
      if (row[4 * x] != b || row[4 * x + 1] != g || row[4 * x + 2] != r) return false;
  }
  return true;
}

// A decoder that ends before it answers is told as it ended; one that cannot be run says why, and
// the picture held before stays in every case.
TEST_F(DecoderPool, ADecoderThatEndsBeforeItAnswersIsToldAsItEnded) {
  struct Case {
    const char* what;
    std::string program;
    std::string error;
  };
  const std::string not_runnable = write("not-runnable", "#!/bin/sh\nexit 0\n", 0644);
  const Case cases[] = {
      {"its libraries missing", write("libraries-missing", "#!/bin/sh\nexit 127\n", 0755),
       "the decoder ended without an answer (it exited with status 127)"},
      {"killed at once", write("killed", "#!/bin/sh\nkill -9 $$\n", 0755), "the decoder was killed (signal 9)"},
      {"crashed at once", write("crashed", "#!/bin/sh\nkill -11 $$\n", 0755), "the decoder crashed (signal 11)"},
      {"not runnable", not_runnable, "the decoder cannot be run (" + not_runnable + ": Permission denied)"},
      {"not there", path("missing"), "the decoder cannot be run (" + path("missing") + ": No such file or directory)"},
  };
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(solid("held.ppm", 255, 0, 0).c_str(), true), 0) << bmp.error();
  const std::string file = solid("next.ppm", 0, 0, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorn::decoder::SetProgramForTests(c.program);
    for (int attempt = 0; attempt < 3; ++attempt) {  // the same each time, whether or not it took the file
      EXPECT_EQ(bmp.load(file.c_str(), true), -1);
      EXPECT_EQ(bmp.error(), c.error);
      EXPECT_TRUE(all_of_colour(bmp, 255, 0, 0)) << "the picture held before was lost";
    }
  }
  // A program that could not be run is tried again at the next load: once it can run, it serves.
  const std::string decoder = platform::FindHelperProgram(vorn::decoder::kProgramName);
  ASSERT_FALSE(decoder.empty());
  write("not-runnable", "#!/bin/sh\nexec '" + decoder + "' \"$@\"\n", 0755);
  vorn::decoder::SetProgramForTests(not_runnable);
  ASSERT_EQ(bmp.load(file.c_str(), true), 0) << bmp.error();
  EXPECT_TRUE(all_of_colour(bmp, 0, 0, 255));
}

// The wall clock ends only a decoder whose processor time stands still, whatever its budget: one
// asleep, and one stopped by a signal halfway through its decode. The picture held before stays.
TEST_F(DecoderPool, ADecoderWhoseProcessorTimeStandsStillIsEndedAfterTheStandstill) {
  const std::string decoder = platform::FindHelperProgram(vorn::decoder::kProgramName);
  ASSERT_FALSE(decoder.empty());
  struct Case {
    const char* what;
    std::string program;
  };
  const Case cases[] = {
      {"asleep", write("asleep", "#!/bin/sh\nexec sleep 60\n", 0755)},
      {"stopped by a signal", write("stopped", "#!/bin/sh\nkill -STOP $$\nexec '" + decoder + "' \"$@\"\n", 0755)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FiBitmap bmp;
    ASSERT_EQ(bmp.load(solid("held.ppm", 255, 0, 0).c_str(), true), 0) << bmp.error();
    vorn::decoder::SetProgramForTests(c.program);
    // A budget of many seconds: only the standstill can end it this soon.
    bmp.set_decoder_limits({vorn::decoder::kDefaultMemoryBytes, 0.5, 20.0});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bmp.load(solid("next.ppm", 0, 0, 255).c_str(), true), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(bmp.error(), "the decoder used no processor time for 0.5 s");
    EXPECT_TRUE(all_of_colour(bmp, 255, 0, 0)) << "the picture held before was lost";
    vorn::decoder::SetProgramForTests("");
  }
}

// A decoder whose processor time still advances, a little at a time as on a machine busy with
// other work, is not ended by the wall clock, however long it takes: 3 s of short bursts, with a
// standstill of 1 s and a budget of 0.3 s of processor time, which the bursts keep within.
TEST_F(DecoderPool, ADecoderThatProgressesSlowlyIsNotEndedByTheWallClock) {
  const std::string decoder = platform::FindHelperProgram(vorn::decoder::kProgramName);
  ASSERT_FALSE(decoder.empty());
  vorn::decoder::SetProgramForTests(write("slow", "#!/bin/sh\nfor n in $(seq 60); do\n  i=0\n"
                                                  "  while [ $i -lt 300 ]; do i=$((i + 1)); done\n"
                                                  "  sleep 0.05\ndone\nexec '" +
                                                      decoder + "' \"$@\"\n",
                                                  0755));
  FiBitmap bmp;
  bmp.set_decoder_limits({vorn::decoder::kDefaultMemoryBytes, 1.0, 0.3});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(bmp.load(solid("next.ppm", 0, 0, 255).c_str(), true), 0) << bmp.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(all_of_colour(bmp, 0, 0, 255));
}

// Parent and child both map the pictures held at the fork: neither side hands those to a decoder
// again, whatever either unloads and loads afterwards.
TEST_F(DecoderPool, APictureHeldAcrossAForkIsNeverWrittenOverBySide) {
  const std::string red = solid("red.ppm", 255, 0, 0), yellow = solid("yellow.ppm", 255, 255, 0),
                    blue = solid("blue.ppm", 0, 0, 255), green = solid("green.ppm", 0, 255, 0);
  FiBitmap kept_by_child, kept_by_parent;
  ASSERT_EQ(kept_by_child.load(red.c_str(), true), 0) << kept_by_child.error();
  ASSERT_EQ(kept_by_parent.load(yellow.c_str(), true), 0) << kept_by_parent.error();
  // Each side unloads what the other keeps and loads more pictures over what it has unloaded.
  const auto unload_and_load_more = [](FiBitmap& given_up, const std::string& file) {
    given_up.unload();
    FiBitmap other;
    bool loaded = true;
    for (int i = 0; i < 4; ++i) {
      loaded = loaded && other.load(file.c_str(), true) == 0;
      loaded = loaded && given_up.load(file.c_str(), true) == 0;
      given_up.unload();
    }
    return loaded;
  };
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(to_parent, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  char byte = 0;
  // Each side keeps only its own ends, so that a side that ended is seen at once.
  ::close(child == 0 ? to_child[1] : to_child[0]);
  ::close(child == 0 ? to_parent[0] : to_parent[1]);
  if (child == 0) {
    ::alarm(120);
    // The parent has unloaded red and loaded blue over whatever it could.
    if (::read(to_child[0], &byte, 1) != 1) ::_exit(10);
    if (!all_of_colour(kept_by_child, 255, 0, 0)) ::_exit(11);
    if (!unload_and_load_more(kept_by_parent, green)) ::_exit(12);
    if (!all_of_colour(kept_by_child, 255, 0, 0)) ::_exit(13);
    ::_exit(::write(to_parent[1], "d", 1) == 1 ? 0 : 14);
  }
  EXPECT_TRUE(unload_and_load_more(kept_by_child, blue));
  ASSERT_EQ(::write(to_child[1], "p", 1), 1);
  EXPECT_EQ(::read(to_parent[0], &byte, 1), 1);
  EXPECT_TRUE(all_of_colour(kept_by_parent, 255, 255, 0)) << "the child's decodes wrote over the parent's picture";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 11) << "the parent's decodes wrote over the child's picture";
  EXPECT_NE(WEXITSTATUS(status), 13) << "the child's decodes wrote over its own picture";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(to_child[1]);
  ::close(to_parent[0]);
}

// A child forked while another thread of its parent was loading loads too: no lock of the pool
// is left held in it.
TEST_F(DecoderPool, AChildForkedDuringALoadOfAnotherThreadLoadsToo) {
  const std::string red = solid("red.ppm", 255, 0, 0), blue = solid("blue.ppm", 0, 0, 255);
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  std::thread loader([&] {
    FiBitmap bmp;
    while (!stop) {
      EXPECT_EQ(bmp.load(blue.c_str(), true), 0) << bmp.error();
      ++loads;
    }
  });
  for (int i = 0; i < 12; ++i) {
    const int before = loads;
    while (loads == before) std::this_thread::yield();  // forks land at every point of a load
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(60);  // a lock left held would hang the child: it is killed instead
      FiBitmap bmp;
      ::_exit(bmp.load(red.c_str(), true) == 0 && all_of_colour(bmp, 255, 0, 0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i << ": status " << status;
  }
  stop = true;
  loader.join();
}

// A 64 x 64 grey TIFF with thousands of private tags: libtiff warns once for each (some 300 KB).
std::string tiff_with_unknown_tags(int unknown) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  constexpr uint16_t kShort = 3, kLong = 4;
  std::vector<Entry> entries = {{256, kShort, 1, 64}, {257, kShort, 1, 64}, {258, kShort, 1, 8}, {259, kShort, 1, 1},
                                {262, kShort, 1, 1},  {273, kLong, 1, 0},   {277, kShort, 1, 1}, {278, kShort, 1, 64},
                                {279, kLong, 1, 64 * 64}};
  for (int i = 0; i < unknown; ++i) entries.push_back({static_cast<uint16_t>(40000 + i), kShort, 1, 7});
  const uint32_t pixels_at = 8 + 2 + static_cast<uint32_t>(entries.size()) * 12 + 4;
  entries[5].value = pixels_at;
  std::string out("II*\0\x08\0\0\0", 8);
  const auto put = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(entries.size(), 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 4);
  }
  put(0, 4);
  for (int i = 0; i < 64 * 64; ++i) out += static_cast<char>(i & 0xff);
  return out;
}

// What the decoder's libraries print never reaches a descriptor of ours that can block it: here
// our stderr is a pipe that nobody reads.
TEST_F(DecoderPool, ALibraryThatPrintsALotNeverStallsALoad) {
  const std::string file = write("many-tags.tif", tiff_with_unknown_tags(4000));
  int unread[2];
  ASSERT_EQ(::pipe2(unread, O_CLOEXEC), 0);
  const int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(unread[1], 2), 2);
  vorn::decoder::SetProgramForTests("");  // decoders started from here on, with this stderr
  FiBitmap bmp;
  const int result = bmp.load(file.c_str(), true);
  const std::string error = bmp.error();
  ::dup2(saved, 2);
  for (int fd : {saved, unread[0], unread[1]}) ::close(fd);
  EXPECT_EQ(result, 0) << error;
  EXPECT_EQ(bmp.width(), 64u);
}

// After a peek the file passed, a decoder takes one more request: the decode of that same file.
// Asked to decode any other file, it refuses and ends; nothing it peeked meets another file.
TEST_F(DecoderPool, APeeksDecoderDecodesThatSameFileAndRefusesAnother) {
  using namespace vorn::decoder;
  const std::string program = platform::FindHelperProgram(kProgramName);
  ASSERT_FALSE(program.empty());
  const std::string peeked = solid("peeked.ppm", 10, 20, 30), other = solid("other.ppm", 40, 50, 60);
  // Also a file of the same bytes under another name: another file all the same.
  const std::string twin = solid("twin.ppm", 10, 20, 30);
  struct Case {
    const char* what;
    std::string decoded;
    bool served;
    bool rewritten = false;  // in place between the peek and the decode, its size and time put back
  };
  const Case cases[] = {{"the same file", peeked, true},
                        {"another file", other, false},
                        {"its twin", twin, false},
                        {"the same file rewritten in place", peeked, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    platform::HelperProcess decoder = platform::HelperProcess::Start(
        program, {program, std::to_string(kDefaultMemoryBytes)}, platform::HelperEnvironment(), kSocketFd, &why);
    ASSERT_TRUE(decoder) << why;
    const auto ask = [&](RequestKind kind, const std::string& file) {
      Request request{};
      request.magic = kMagic;
      request.version = kVersion;
      request.kind = kind;
      request.force32 = 1;
      request.memory_bytes = kDefaultMemoryBytes;
      request.seconds = 10;
      request.budget_share = 1;
      std::snprintf(request.name, sizeof request.name, "%s", fs::path(file).filename().c_str());
      const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_TRUE(platform::SendRecord(decoder.socket(), &request, sizeof request, fd.get()));
    };
    // The last reply to a request, and the memfd it carried.
    const auto answer = [&](platform::UniqueFd* memfd) {
      Reply r{};
      for (;;) {
        int fd = -1;
        if (platform::ReceiveRecord(decoder.socket(), &r, sizeof r, &fd, 1) != static_cast<ssize_t>(sizeof r)) return Reply{};
        *memfd = platform::UniqueFd(fd);
        if (r.kind == ReplyKind::done) return r;
      }
    };
    platform::UniqueFd memfd;
    ask(RequestKind::peek, peeked);
    const Reply peek = answer(&memfd);
    ASSERT_EQ(peek.ok, 1u);
    EXPECT_EQ(peek.width, 64u);
    if (c.rewritten) {
      std::string bytes = "P6\n64 64\n255\n";
      bytes.resize(fs::file_size(peeked), '\x77');
      ASSERT_TRUE(fixture::RewriteInPlaceKeepingSizeAndTime(peeked, bytes));
    }
    ask(RequestKind::decode, c.decoded);
    const Reply decode = answer(&memfd);
    ASSERT_EQ(decode.kind, ReplyKind::done);
    if (c.served) {
      EXPECT_EQ(decode.ok, 1u) << decode.error;
      EXPECT_EQ(decode.width, 64u);
      EXPECT_GE(memfd.get(), 0);
    } else {
      EXPECT_EQ(decode.ok, 0u);
      EXPECT_STREQ(decode.error, "the decoder was sent a request it does not know");
    }
    ASSERT_TRUE(decoder.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(decoder.ending().text(), c.served ? "exited with status 0" : "exited with status 2");
  }
}

// However its host ends while a picture loads (exit with the load in flight on another thread,
// SIGKILL, a crash), every decoder of its, the one at work on a flood of 14.9 s and the waiting
// ones, ends with it at once, not at its own processor-time limit.
TEST_F(DecoderPool, EveryDecoderEndsWithItsHostHoweverTheHostEnds) {
  const std::string host = platform::FindHelperProgram("decoder_host_for_tests");
  ASSERT_FALSE(host.empty());
  const std::string flood = std::string(VORN_HOSTILE_IMAGES_DIR) + "/jpeg-arith-704-scans-8192-flat.jpg";
  using platform::testing::HostEnd;
  for (HostEnd way : {HostEnd::exit, HostEnd::kill, HostEnd::crash}) {
    SCOPED_TRACE(platform::testing::HostEndName(way));
    std::string error;
    const auto helpers = platform::testing::HelpersAfterHost({host, flood, platform::testing::HostEndName(way)},
                                                              platform::testing::kHelperOutlivesHostAtMost, &error);
    ASSERT_FALSE(helpers.empty()) << error;
    for (const platform::testing::HelperAfterHost& h : helpers) {
      EXPECT_TRUE(h.ended) << "decoder " << h.pid << " still ran " << h.seconds << " s after its host ended";
      std::printf("%s: decoder %d ended %.3f s after its host\n", platform::testing::HostEndName(way),
                  static_cast<int>(h.pid), h.seconds);
    }
  }
}

// The kernel tells a decoder when the thread that started it ends; the host lives on, and so do
// the decoders started on a thread of its that has ended (the spares a load starts), which serve
// the next loads.
TEST_F(DecoderPool, DecodersStartedOnAThreadThatHasEndedServeTheLoadsAfterIt) {
  const std::string red = solid("red.ppm", 255, 0, 0), blue = solid("blue.ppm", 0, 0, 255);
  std::thread([&] {
    FiBitmap bmp;
    EXPECT_EQ(bmp.load(red.c_str(), true), 0) << bmp.error();
  }).join();
  const auto spares = fixture::SettledDecoderReads();
  ASSERT_FALSE(spares.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the kernel's word has come
  const auto alive = fixture::DecoderChildren();
  for (const auto& [pid, reads] : spares)
    EXPECT_TRUE(std::any_of(alive.begin(), alive.end(),
                            [pid = pid](const fixture::DecoderProcess& p) { return p.pid == pid && p.state != 'Z'; }))
        << "decoder " << pid << " ended with the thread that started it";
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(blue.c_str(), true), 0) << bmp.error();
  EXPECT_TRUE(all_of_colour(bmp, 0, 0, 255));
}

// A host at its descriptor limit is told so, in the system's own words, and not that the decoder
// misbehaved; the failure is the host's, and the same file loads once descriptors are free.
TEST_F(DecoderPool, AHostAtItsDescriptorLimitIsToldSoAndLoadsOnceOneIsFree) {
  const std::string red = solid("red.ppm", 255, 0, 0);
  {
    FiBitmap warm;  // decoders waiting, and a memfd kept for reuse
    ASSERT_EQ(warm.load(red.c_str(), true), 0) << warm.error();
  }
  const std::string no_descriptor = vorn::decoder::NoDescriptorText();
  EXPECT_EQ(no_descriptor, "the process has no descriptor free for the picture (Too many open files)");
  bool told_no_descriptor = false;
  for (size_t free = 0; free <= 4; ++free) {
    SCOPED_TRACE("descriptors free: " + std::to_string(free));
    // The decoder of the load before is reaped first: its descriptors would come free mid-load.
    ASSERT_TRUE(vorn::decoder::WaitForEndedDecoders(std::chrono::seconds(10)));
    FiBitmap bmp;
    int result = -1;
    {
      platform::testing::DescriptorsLeftFree limit(free);
      ASSERT_TRUE(limit.ok());
      result = bmp.load(red.c_str(), true);
    }
    if (result == 0) {
      EXPECT_TRUE(all_of_colour(bmp, 255, 0, 0));
      continue;
    }
    // A truthful reason, and one that marks the failure as the host's.
    const std::string& error = bmp.error();
    EXPECT_TRUE(bmp.failed_for_host_state()) << error;
    EXPECT_TRUE(error == no_descriptor || error == "the file cannot be opened (Too many open files)" ||
                error.rfind("the decoder cannot be run (", 0) == 0)
        << error;
    told_no_descriptor = told_no_descriptor || error == no_descriptor;
    ASSERT_EQ(bmp.load(red.c_str(), true), 0) << bmp.error();
    EXPECT_TRUE(all_of_colour(bmp, 255, 0, 0));
  }
  EXPECT_TRUE(told_no_descriptor);
}

}  // namespace
