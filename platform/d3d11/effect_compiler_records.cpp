/*
 * Carries bytes between processes in memfds that are sealed once written. The reader checks the
 * seals and the size, so the bytes it reads can no longer change, shrink or grow under it.
 */
#include "platform/d3d11/effect_compiler_records.h"

#include "platform/process/unique_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace d3d11_gl::effect_protocol {

namespace {
constexpr unsigned all_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
}  // namespace

int sealed_memfd(const char* name, std::string_view bytes) {
  // Sealing works only on a memfd made with MFD_ALLOW_SEALING.
  platform::UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (wrote <= 0) return -1;
    done += static_cast<size_t>(wrote);
  }
  // Sealed only after the last write, since F_SEAL_WRITE refuses writes from then on. On any
  // earlier return, UniqueFd closes the memfd.
  if (::fcntl(fd.get(), F_ADD_SEALS, all_seals) != 0) return -1;
  return fd.release();
}

bool read_sealed(int memfd, uint64_t size, std::string& bytes) {
  struct stat st {};
  const int seals = ::fcntl(memfd, F_GET_SEALS);
  // A missing seal, or a size other than the announced one, is refused before anything is read.
  if (seals < 0 || (static_cast<unsigned>(seals) & all_seals) != all_seals || ::fstat(memfd, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) != size)
    return false;
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(memfd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace d3d11_gl::effect_protocol
