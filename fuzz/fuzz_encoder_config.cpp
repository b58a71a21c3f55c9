// The H.264 encoder's settings file.
#include "codec/encoder_config.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::WriteScratch("704x480-h264.cfg", fuzz::Bytes(data, size));
  // An empty path means the scratch file could not be written.
  if (file.empty()) return 0;
  vorn::codec::NvEncoderConfig config{};
  // Defaults go in before the fuzzed file is read over them.
  vorn::codec::SetDefaultEncoderConfig(&config);
  vorn::codec::ReadEncoderConfig(&config, file.c_str());
  return 0;
}
