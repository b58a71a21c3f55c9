// INI files (configure.ini and the programs' other profile files), read as text and from a file.
#include <string_view>

#include "fuzz_file.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // The first two lines name the section and the key; the rest is the file.
  const size_t a = all.find('\n');
  const size_t b = a == std::string_view::npos ? a : all.find('\n', a + 1);
  const std::string_view section = all.substr(0, a);
  const std::string_view key = a == std::string_view::npos ? std::string_view() : all.substr(a + 1, b - a - 1);
  const std::string_view text = b == std::string_view::npos ? all : all.substr(b + 1);
  platform::ProfileStringFromText(text, section, key, "default");
  platform::ProfileStringFromText(text, "media", "path");
  platform::ProfileStringFromText(text, section, key, {}, size % 7);  // short buffers cut the value
  const std::string file = fuzz::WriteScratch("configure.ini", text);
  if (!file.empty()) platform::GetPrivateProfileString(section, key, {}, file);
  return 0;
}
