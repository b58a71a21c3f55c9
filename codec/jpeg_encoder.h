// Encoder kind 0: one baseline JPEG file per picture. Colour conversion, DCT and
// quantisation run in the colour-space library; the CPU codes the blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "cs_image.h"
#include "jpeg_compressor.h"
#include "vorn_video_encoder.h"

namespace vorn::codec {

class CJpeg final : public IVornVideoEncoder {
 public:
  int Init() override;
  int Configure(const VideoEncoderParams* params) override;
  int Start() override;
  // Pictures: host rgb24 (rows bottom-up, flipped on the way in) or device
  // rgb24, yuv420 or yuv420short, no larger than the configured size.
  int Encode(const vornImage* src, void* dst, int* dst_len) override;
  int Stop() override;
  int Release() override;

 private:
  friend class CJpegProbe;  // tests reach the output buffer to make it overflow
  ~CJpeg() = default;
  void FreeAll();
  bool StagePicture(const vornImage& src);
  bool TransformBand(const vornImage& src, uint32_t row0, uint32_t rows);

  VideoEncoderParams params{};
  JpegCompressor compressor;
  uint32_t padded_width = 0;   // a: the input width rounded up to 128
  uint32_t padded_height = 0;  // b: the input height rounded up to 64
  CsImage rgb_image;           // device rgb24, a x b
  CsImage yuv_image;           // device yuv420, a x b
  CsImage short_image;         // device yuv420short, a x b; the DCT works in place
  CsImage block_image;         // device yuv420short, 8a x b/8, blocks in rows
  CsImage host_block_image;    // host copy of block_image
  std::vector<uint8_t> output_buffer;  // 4ab bytes
  std::vector<JpegSegment> segments;   // one a band, kept for the next picture
};

}  // namespace vorn::codec
