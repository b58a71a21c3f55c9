#include "media_source.h"

#include <strings.h>

#include <exception>
#include <new>

#include "audio_source.h"
#include "image_folder_source.h"
#include "platform/debug_output.h"

extern "C" IMediaSource* CreateMediaSource(const char* kind, int32_t /*reserved*/, int32_t /*pointer_size*/) {
  if (kind == nullptr) return nullptr;
  if (strcasecmp(kind, "audio") == 0) return &CGStreamerAudioSource::Instance();
  if (strcasecmp(kind, "image.list") != 0) return nullptr;
  // No exception may cross the C boundary: a source that cannot be made is null.
  try {
    return new CImageFolderSource();
  } catch (const std::exception& e) {
    platform::DebugPrintf("CreateMediaSource: cannot create the folder source: %s\n", e.what());
    return nullptr;
  }
}
