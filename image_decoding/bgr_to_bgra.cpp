#include "bgr_to_bgra.h"

#include <immintrin.h>

namespace vorn::decoder {

void BgrToBgraReference(uint8_t* bgra, const uint8_t* bgr, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, bgr += 3, bgra += 4) {
    bgra[0] = bgr[0];
    bgra[1] = bgr[1];
    bgra[2] = bgr[2];
    bgra[3] = 255;
  }
}

namespace {

// 16 pixels a step: 48 bytes read as three vectors, cut into four of 12 bytes each, spread to
// 16 with a shuffle and given their alpha. Reads nothing past the row's last pixel.
__attribute__((target("ssse3"))) void bgr_to_bgra_ssse3(uint8_t* bgra, const uint8_t* bgr, size_t pixels) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16, bgr += 48, bgra += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 32));
    const __m128i quarters[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8), _mm_srli_si128(c, 4)};
    for (int q = 0; q < 4; ++q)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 16 * q), _mm_or_si128(_mm_shuffle_epi8(quarters[q], spread), alpha));
  }
  BgrToBgraReference(bgra, bgr, pixels - i);
}

using Variant = void (*)(uint8_t*, const uint8_t*, size_t);

Variant fastest() { return __builtin_cpu_supports("ssse3") ? bgr_to_bgra_ssse3 : BgrToBgraReference; }

}  // namespace

void BgrToBgra(uint8_t* bgra, const uint8_t* bgr, size_t pixels) {
  static const Variant variant = fastest();
  variant(bgra, bgr, pixels);
}

}  // namespace vorn::decoder
