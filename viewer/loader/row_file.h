// Planes read from a raw file at byte offsets.
#pragma once

#include <fstream>
#include <string>

#include "viewer/loader/data_transfer.h"

namespace loader {

class RowFile final : public IDataTransfer {
 public:
  // Null when the path is not a plain file that can be opened for reading.
  static DataTransferPtr open(const std::string& path);

  // Reads at the 64-bit offset source_address; negative offsets (2^63 and above) read
  // nothing. Returns the bytes read.
  int64_t load(uint64_t source_address, void* destination, int64_t size) override;
  int release() override;

 private:
  RowFile() = default;
  ~RowFile() = default;

  std::ifstream stream_;
};

}  // namespace loader
