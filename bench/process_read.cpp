// Reading a 3840x2160 bgra32 picture out of another process: ProcessMemory::Read beside
// one bare process_vm_readv of the same range and a memcpy of the same bytes.
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "interleaved.h"
#include "platform/process/process_memory.h"

namespace {

constexpr size_t kBytes = size_t{3840} * 2160 * 4;

// A forked copy of this process that waits: the picture sits at the same address in both.
class Child {
 public:
  explicit Child(const std::vector<uint8_t>& picture) : address_(reinterpret_cast<uintptr_t>(picture.data())) {
    if (::pipe(pipe_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_[1]);
      char c;
      while (::read(pipe_[0], &c, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(pipe_[0]);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::close(pipe_[1]);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  uintptr_t address() const { return address_; }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
  uintptr_t address_;
};

void BM_ReadOtherProcess4K(benchmark::State& state) {
  std::vector<uint8_t> picture(kBytes);
  for (size_t i = 0; i < kBytes; ++i) picture[i] = static_cast<uint8_t>(i * 13);
  Child child(picture);
  platform::ProcessMemory process = platform::ProcessMemory::Open(child.pid(), nullptr);
  if (!process.is_open()) {
    state.SkipWithError("cannot open the child");
    return;
  }
  std::vector<uint8_t> out(kBytes);
  bool ok = true;
  vorn::bench::RunInterleaved(
      state, {{"ours", [&] { ok &= process.Read(child.address(), out.data(), kBytes).bytes == kBytes; }},
              {"process_vm_readv",
               [&] {
                 iovec local{out.data(), kBytes};
                 iovec remote{reinterpret_cast<void*>(child.address()), kBytes};
                 ok &= ::process_vm_readv(child.pid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(kBytes);
               }},
              {"memcpy", [&] { std::memcpy(out.data(), picture.data(), kBytes); }}});
  if (!ok) state.SkipWithError("a read came back short");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

BENCHMARK(BM_ReadOtherProcess4K)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
