#include "viewer/loader/row_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace loader {

DataTransferPtr RowFile::open(const std::string& path) {
  // Only plain files: opening a pipe would wait for a writer and hang the viewer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  auto* source = new RowFile();
  source->stream_.open(path, std::ios::in | std::ios::binary);
  if (!source->stream_.is_open()) {
    source->release();
    return nullptr;
  }
  return hold_data_transfer(source);
}

int RowFile::release() {
  delete this;
  return 0;
}

int64_t RowFile::load(uint64_t source_address, void* destination, int64_t size) {
  if (size <= 0 || destination == nullptr) return 0;
  auto* out = static_cast<char*>(destination);
  int64_t read = 0;
  const auto offset = static_cast<int64_t>(source_address);
  if (stream_.is_open() && offset >= 0) {
    // A read past the end earlier must not stop this one.
    stream_.clear();
    if (stream_.seekg(static_cast<std::streamoff>(offset), std::ios::beg)) {
      stream_.read(out, static_cast<std::streamsize>(size));
      read = static_cast<int64_t>(stream_.gcount());
    }
    stream_.clear();
  }
  // Bytes past the end of the file read as zero, not as whatever the buffer held.
  std::memset(out + read, 0, static_cast<size_t>(size - read));
  return read;
}

}  // namespace loader
