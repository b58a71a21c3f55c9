// Rows of 24-bit BGR made 32-bit BGRA with opaque alpha, as FreeImage lays out its 24- and 32-bit
// pictures: the decoder's conversion of every 24-bit picture shown at 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::decoder {

// pixels pixels from bgr (3 bytes each) to bgra (4 bytes each, alpha 255). The rows must not
// overlap. The fastest variant this processor runs.
void BgrToBgra(uint8_t* bgra, const uint8_t* bgr, size_t pixels);

// The plain form, a pixel at a time: what every faster variant must equal.
void BgrToBgraReference(uint8_t* bgra, const uint8_t* bgr, size_t pixels);

}  // namespace vorn::decoder
