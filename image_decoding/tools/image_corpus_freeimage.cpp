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

std::string decode(const char* path) {
  FREE_IMAGE_FORMAT type = FreeImage_GetFileType(path, 0);
  if (type == FIF_UNKNOWN) type = FreeImage_GetFIFFromFilename(path);
  if (type == FIF_UNKNOWN) return "unknown\tno type";
  std::string reply = FreeImage_GetFormatFromFIF(type);
  if (!FreeImage_FIFSupportsReading(type)) return reply + "\tnot readable";
  FIBITMAP* dib = FreeImage_Load(type, path, 0);
  if (dib == nullptr) return reply + "\tfails";
  reply += "\t" + std::to_string(FreeImage_GetWidth(dib)) + "x" + std::to_string(FreeImage_GetHeight(dib)) + "x" +
           std::to_string(FreeImage_GetBPP(dib));
  FreeImage_Unload(dib);
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::SetSoftLimit(RLIMIT_AS, vorn::corpus::kFreeImageMemoryBytes);
  platform::LimitCpuFor(vorn::corpus::kFreeImageSeconds);
  std::string reply = decode(argv[1]);
  reply.resize(std::min<size_t>(reply.size(), vorn::corpus::kFreeImageRecordBytes));
  return platform::SendRecord(kSocketFd, reply.data(), reply.size(), -1) ? 0 : 1;
}
