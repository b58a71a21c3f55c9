/*
 * Tests how EnumUserProcesses builds its list of user processes, from a fake proc tree under a
 * temporary directory and from the real one. FakeProc writes each pid's status, stat, comm and exe
 * files. It passes a fixed uid-to-account lookup, so the tests can check which entries are listed
 * and which are skipped, and what debug text comes out.
 */
#include "platform/process/process_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/debug_output.h"
#include "platform/process/testing/pattern_child.h"

namespace {

namespace fs = std::filesystem;
using platform::ProcessEntry;
using ::testing::HasSubstr;

// Sorting by pid, then by name, makes the comparison independent of the order the directory was
// read in.
std::vector<std::pair<uint32_t, std::string>> as_pairs(std::vector<ProcessEntry> v) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (auto& e : v) out.emplace_back(e.process_id, e.name);
  std::sort(out.begin(), out.end());
  return out;
}

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fake_proc.XXXXXX";
    // A failed mkdtemp stops the test here, before any file is written outside the temporary root.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void add(const std::string& pid, uid_t uid, const std::string& comm, unsigned long flags, const char* exe) {
    const fs::path dir = root_ / pid;
    fs::create_directories(dir);
    // The first Uid field is uid + 1 and the other three are uid. For uid 1000 the line reads
    // "1001 1000 1000 1000", and 1001 has no account in the lookup. So listing alice's processes
    // shows that the first field is not the one looked up.
    std::ofstream(dir / "status") << "Name:\t" << comm << "\nUmask:\t0022\nUid:\t" << uid + 1 << "\t" << uid << "\t"
                                  << uid << "\t" << uid << "\n";
    // The flags value goes into the stat field after the pid, name, state and four numbers.
    std::ofstream(dir / "stat") << pid << " (" << comm << ") S 1 1 1 0 -1 " << flags << " 0 0 0\n";
    std::ofstream(dir / "comm") << comm << "\n";
    if (exe) fs::create_symlink(exe, dir / "exe");
  }

  std::vector<ProcessEntry> list() {
    std::vector<ProcessEntry> out;
    const std::map<uid_t, std::string> accounts = {
        {1000, "alice"}, {2000, "SYSTEM"}, {2001, "network service"}, {2002, "updatususer"}, {2003, "Local Service"}};
    // Unknown uids map to nullopt, which the first test expects to drop the process.
    platform::EnumUserProcesses(out, root_.string(), [&](uid_t uid) -> std::optional<std::string> {
      auto it = accounts.find(uid);
      if (it == accounts.end()) return std::nullopt;
      return it->second;
    });
    return out;
  }

  fs::path root_;
};

TEST_F(FakeProc, ListsLookedUpAccountsButNotServicesOrKernelThreads) {
  add("10", 1000, "alpha", 0, "/usr/bin/alpha-tool-long-name");
  add("14", 1000, "beta", 0, nullptr);                  // exe not readable: short name
  add("15", 1000, "gamma", 0, "/tmp/gamma (deleted)");  // replaced binary
  add("20", 2000, "svc", 0, "/usr/sbin/svc");
  add("21", 2001, "net", 0, "/usr/sbin/net");
  add("22", 2002, "upd", 0, "/usr/sbin/upd");
  add("23", 2003, "loc", 0, "/usr/sbin/loc");
  add("30", 3000, "nobody-knows", 0, "/usr/bin/x");   // account not found
  add("2", 1000, "kthreadd", 0x00208040, nullptr);     // kernel thread
  // "self", a leading-zero name and an empty pid directory are all expected to be skipped without
  // an error.
  fs::create_directories(root_ / "self");
  fs::create_directories(root_ / "0123");
  fs::create_directories(root_ / "40");  // ended while listed: nothing readable

  platform::DebugCapture debug;
  const auto got = as_pairs(list());
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{
                     {10, "alpha-tool-long-name"}, {14, "beta"}, {15, "gamma"}}));
  const std::string text = debug.text();
  // Exactly three debug lines are expected, one of them naming alice's account.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_THAT(text, HasSubstr("AccName:alice, DomainName:"));
}

TEST_F(FakeProc, AppendsToWhatTheListHeld) {
  add("10", 1000, "alpha", 0, nullptr);
  // The list starts non-empty; the call must add after the existing entry, not clear the list.
  std::vector<ProcessEntry> out{{1, "kept"}};
  platform::DebugCapture debug;
  platform::EnumUserProcesses(out, root_.string(), [](uid_t) { return std::optional<std::string>("alice"); });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "kept");
}

TEST(ServiceAccounts, MatchWithoutRegardToCase) {
  // Matching ignores case but is otherwise exact. A prefix, a longer name or a doubled space does
  // not match.
  for (const char* name : {"SYSTEM", "system", "Network Service", "LOCAL SERVICE", "updatususer"})
    EXPECT_TRUE(platform::IsServiceAccount(name)) << name;
  for (const char* name : {"root", "systemd", "SYSTE", "NETWORK  SERVICE", ""})
    EXPECT_FALSE(platform::IsServiceAccount(name)) << name;
}

TEST(RealProc, ListsThisProcessAndItsChild) {
  platform::testing::PatternChild child;
  ASSERT_TRUE(child.ok());
  platform::DebugCapture debug;
  std::vector<ProcessEntry> out;
  // With no root given, the real proc tree is read. The test binary's own name and the child's pid
  // must appear, in ascending pid order.
  platform::EnumUserProcesses(out);
  auto find = [&](pid_t pid) {
    return std::find_if(out.begin(), out.end(), [&](const ProcessEntry& e) { return e.process_id == uint32_t(pid); });
  };
  ASSERT_NE(find(::getpid()), out.end());
  EXPECT_EQ(find(::getpid())->name, "process_test");
  EXPECT_NE(find(child.pid()), out.end());
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                             [](const ProcessEntry& a, const ProcessEntry& b) { return a.process_id < b.process_id; }));
}

}  // namespace
