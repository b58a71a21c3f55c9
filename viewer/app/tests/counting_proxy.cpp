// A stand-in colour-space proxy: its tables log every call, so a test can tell which calls
// the viewer made, in which order, with what.
#include <cstdlib>
#include <cstring>

#include "common/func_tables.h"
#include "viewer/app/tests/counting_proxy.h"

namespace {

// One log for the whole library; tests reach it through counting_proxy_log.
CountingProxyLog g_log;

// Past kCountingProxyMaxCalls calls are still counted but no longer stored; kinds() reads only the
// stored ones.
void note(char kind, const vornImage* img, int format, int width, int height) {
  if (g_log.count < kCountingProxyMaxCalls) {
    CountingProxyCall& c = g_log.calls[g_log.count];
    c.kind = kind;
    c.format = format;
    c.width = width;
    c.height = height;
    c.image = img;
  }
  ++g_log.count;
}

int Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height) {
  note('M', img, pixel_format, width, height);
  // The record is cleared and plane 0 gets a 16-byte block, whatever size was asked for.
  std::memset(img, 0, sizeof *img);
  img->data[0] = static_cast<uint8_t*>(std::malloc(16));
  img->pixel_format = static_cast<uint32_t>(pixel_format);
  img->width = static_cast<uint32_t>(width);
  img->height = static_cast<uint32_t>(height);
  img->memory_kind = static_cast<uint32_t>(memory_kind);
  return 0;
}

int Free(vornImage* img) {
  note('F', img, static_cast<int>(img->pixel_format), static_cast<int>(img->width), static_cast<int>(img->height));
  std::free(img->data[0]);
  // Zeroing after the free means a second Free passes null to free.
  std::memset(img, 0, sizeof *img);
  return 0;
}

int Init(int interop) {
  note('I', nullptr, interop, 0, 0);
  return 0;
}

int Uninit() {
  note('U', nullptr, 0, 0, 0);
  return 0;
}

ImageFuncTable g_image = {Malloc, Free};
// The event table has no functions set.
EventFuncTable g_event = {};
LibraryFuncTable g_library = {Init, Uninit};

}  // namespace

// Logs each request with the table kind in format; any kind but the three returns null.
extern "C" __attribute__((visibility("default"))) void* FuncVTBL(int kind) {
  note('V', nullptr, kind, 0, 0);
  switch (kind) {
    case func_table_image:
      return &g_image;
    case func_table_event:
      return &g_event;
    case func_table_library:
      return &g_library;
    default:
      return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) CountingProxyLog* counting_proxy_log() { return &g_log; }
