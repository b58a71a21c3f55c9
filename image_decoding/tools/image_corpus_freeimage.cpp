// image_corpus_freeimage: decodes one image file with FreeImage in this process, as a program that
// links it would (type by content, else by name; flags 0), and sends back on descriptor 3 what
// came of it. image_corpus_compare starts one for each file: whatever the file does to FreeImage
// costs this process only. Built without the sanitizers, whose shadow memory would not fit under
// the address-space limit.
#include <FreeImage.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "image_corpus_freeimage.h"
#include "platform/process/helper_limits.h"
#include "platform/process/record_socket.h"

namespace {

constexpr int kSocketFd = 3;

bool send(std::string text) {
  text.resize(std::min<size_t>(text.size(), vorn::corpus::kFreeImageRecordBytes));
  return platform::SendRecord(kSocketFd, text.data(), text.size(), -1);
}

// The type goes first, so that a decode that crashes still leaves it said.
std::string decode(const char* path) {
  FREE_IMAGE_FORMAT type = FreeImage_GetFileType(path, 0);
  if (type == FIF_UNKNOWN) type = FreeImage_GetFIFFromFilename(path);
  if (!send(type == FIF_UNKNOWN ? "unknown" : FreeImage_GetFormatFromFIF(type))) return {};
  if (type == FIF_UNKNOWN) return "no type";
  if (!FreeImage_FIFSupportsReading(type)) return "not readable";
  FIBITMAP* dib = FreeImage_Load(type, path, 0);
  if (dib == nullptr) return "fails";
  const std::string size = std::to_string(FreeImage_GetWidth(dib)) + "x" + std::to_string(FreeImage_GetHeight(dib)) +
                           "x" + std::to_string(FreeImage_GetBPP(dib));
  FreeImage_Unload(dib);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  platform::EndWithHost();
  if (argc != 2) return 2;
  platform::SetSoftLimit(RLIMIT_AS, vorn::corpus::kFreeImageMemoryBytes);
  platform::LimitCpuFor(vorn::corpus::kFreeImageSeconds);
  const std::string result = decode(argv[1]);
  return !result.empty() && send(result) ? 0 : 1;
}
