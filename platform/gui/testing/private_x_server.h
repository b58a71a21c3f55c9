// Test helper: an X server of the test program's own. Keyboard focus, pointer and screenshots
// of display tests that run in parallel on one server would disturb each other, so every
// program that drives input or reads the screen registers this environment:
//   const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new PrivateXServer);
// It points DISPLAY (and the GTK and GL settings the tests need) at the new server; programs
// the test starts afterwards inherit them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::gui::testing {

class PrivateXServer : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    // No reset when the last client leaves: the reset drops connections still being set up.
    char* args[] = {const_cast<char*>("Xvfb"),         const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"),      const_cast<char*>("0"),          const_cast<char*>("1280x1024x24"),
                    const_cast<char*>("-nolisten"),    const_cast<char*>("tcp"),        const_cast<char*>("-noreset"),
                    nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server goes with the test program, also when a time-out kills the program.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::dup2(fds[1], 3);
      if (fds[0] != 3) ::close(fds[0]);
      if (fds[1] != 3) ::close(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDERR_FILENO);
      ::execvp(args[0], args);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (pid_ <= 0 || number.empty()) {
      Stop();
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The file chooser would try to save its settings through a session bus.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    running_ = true;
  }
  void TearDown() override { Stop(); }
  static bool running() { return running_; }

 private:
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
    running_ = false;
  }
  pid_t pid_ = 0;
  static inline bool running_ = false;
};

}  // namespace platform::gui::testing
