// Pixels and expectations shared by the plug-in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace plugin_test {

// Bytes that differ from their neighbours and from row to row.
std::vector<uint8_t> pattern(std::size_t size, unsigned seed);

// Channels of a source texel as it lies in memory.
enum class source { red, rgb, rgba, bgra };

// The BGRA bytes a read-back of an RGBA texture gives for a plane uploaded from `data`
// with `pitch` bytes a row: red alone comes back as (0, 0, red, 255), three channels
// with an opaque alpha.
std::vector<uint8_t> expected_bgra(const uint8_t* data, int width, int height, std::size_t pitch, source layout);

// Level 0 of a GL 2D texture as BGRA bytes, read without pixel buffers.
std::vector<uint8_t> texture_bgra(unsigned texture);
// Width and height of level 0.
std::pair<int, int> texture_size(unsigned texture);

}  // namespace plugin_test
