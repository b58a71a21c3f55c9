// Where the viewer reads the bytes of an image's planes from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IDataTransfer {
 public:
  // Copies up to size bytes found at source_address in the source into destination, which
  // holds at least size bytes. Returns the bytes copied; what was not copied is zero. A
  // negative size copies nothing and returns 0.
  virtual int64_t load(uint64_t source_address, void* destination, int64_t size) = 0;
  // Destroys the object; always 0.
  virtual int release() = 0;

 protected:
  ~IDataTransfer() = default;  // only release destroys a source
};

// The one way a source is held: the last owner's release destroys it.
using DataTransferPtr = std::shared_ptr<IDataTransfer>;
inline DataTransferPtr hold_data_transfer(IDataTransfer* source) {
  return DataTransferPtr(source, [](IDataTransfer* s) {
    if (s) s->release();
  });
}

namespace loader {

// Shows an error to the user and waits for them (caption, text).
using ErrorBox = std::function<void(const std::string& caption, const std::string& text)>;

}  // namespace loader
