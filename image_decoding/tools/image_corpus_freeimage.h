// What image_corpus_compare and the program it decodes each file in with FreeImage share.
#pragma once

#include <cstdint>

namespace vorn::corpus {

inline constexpr char kFreeImageProgram[] = "image_corpus_freeimage";
// FreeImage alone, as any program linking it would run: generous bounds, so that only a crash, a
// loop or a runaway allocation is cut short.
inline constexpr uint64_t kFreeImageMemoryBytes = uint64_t{4} << 30;
inline constexpr double kFreeImageSeconds = 60;
// The program sends back two text records: the type, FreeImage's name for it ("unknown" when it
// names none), then the result, "<width>x<height>x<bpp>" or why not.
inline constexpr unsigned kFreeImageRecordBytes = 512;

}  // namespace vorn::corpus
