// Pitches and plane addresses the texture-description dialog fills in when the user leaves
// them at 0, from the width, height, first address and the format's plane layout.
#pragma once

#include <string>

#include "common/tex_src_info.h"

struct PlaneDefaultsError {
  int plane;         // the plane whose pitch or address has no value
  bool address;      // true: its address runs past the end of the address space; false: pitch
  std::string text;  // what to tell the user
};

// Fills the zero pitches and addresses of info.pixel_format's planes and clears the fields
// of planes the format does not have. Sizes are 64-bit. A pitch that does not fit in 32 bits or
// an address past 2^64 is not wrapped: info is left as it was and the error says which.
// Formats without a known plane layout are left as they are. True on success.
bool fill_plane_defaults(tag_TexSrcInfo& info, PlaneDefaultsError* error);
