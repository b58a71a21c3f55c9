// The factory's registry of encoder kinds.
#pragma once

#include <vector>

#include "vorn_video_encoder.h"

namespace vorn::codec {

struct EncoderRegistryEntry {
  int kind;
  const wchar_t* name;  // display name, not used for lookup
  IVornVideoEncoder* (*create)();
};

// Filled with the two kinds on first use.
const std::vector<EncoderRegistryEntry>& EncoderRegistry();

}  // namespace vorn::codec
