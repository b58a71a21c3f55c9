// The video-encoder library's interface: the factory export, the encoder
// interface, its configuration record and the callback that receives every
// encoded picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vorn_image.h"

#define VORN_CODEC_EXPORT __attribute__((visibility("default")))

extern "C" {
// Receives one encoded picture; `data` is valid only during the call.
// picture_type: 1 intra, 2 predicted, 3 bidirectional (always 1 for JPEG).
using EncodedDataCallback = void (*)(void* user_data, const unsigned char* data, int size, int picture_type);
}

// Kinds of CreateVideoEncoder.
enum VornEncoderKind : int { encoder_kind_jpeg = 0, encoder_kind_h264 = 1 };

// Copied whole by Configure. 64-bit layout: the callback and its user pointer
// take 8 bytes each, so they cover the two reserved words that follow them in
// the 32-bit record and the size stays 88 bytes.
struct VideoEncoderParams {
  uint32_t input_format;   // pixel_format of the input pictures
  uint32_t input_width;
  uint32_t input_height;
  uint32_t reserved_0c;
  uint32_t output_width;
  uint32_t output_height;
  uint32_t aspect_ratio;   // 0 4:3, 1 16:9, 2 1:1, else the settings file's
  uint32_t field_mode;     // 0 frame, 1 top field first, 2 bottom field first, else the file's
  uint32_t fixed_gop;      // 0: dynamic group of pictures
  uint32_t idr_period;
  uint32_t b_frames;
  uint32_t rate_control;   // 0 constant QP, 1 CBR, 2 VBR, 3 VBR with minimum QP, else the file's
  uint32_t avg_bitrate;    // bits per second
  uint32_t reserved_34;
  uint32_t peak_bitrate;
  int32_t preset;          // -1 none, 0..6, else the file's
  uint32_t frame_rate_num; // used when both parts are nonzero
  uint32_t frame_rate_den;
  EncodedDataCallback on_encoded;  // may be null
  void* user_data;
};
static_assert(sizeof(VideoEncoderParams) == 88);
static_assert(offsetof(VideoEncoderParams, output_width) == 0x10);
static_assert(offsetof(VideoEncoderParams, rate_control) == 0x2C);
static_assert(offsetof(VideoEncoderParams, peak_bitrate) == 0x38);
static_assert(offsetof(VideoEncoderParams, preset) == 0x3C);
static_assert(offsetof(VideoEncoderParams, frame_rate_den) == 0x44);
static_assert(offsetof(VideoEncoderParams, on_encoded) == 0x48);
static_assert(offsetof(VideoEncoderParams, user_data) == 0x50);

// Every operation returns 0 for success. Calling order: Init, Configure, Start,
// Encode any number of times, Stop, Release. Release deletes the object.
class IVornVideoEncoder {
 public:
  virtual int Init() = 0;
  virtual int Configure(const VideoEncoderParams* params) = 0;
  virtual int Start() = 0;
  // The JPEG encoder copies its file into dst when it fits *dst_len bytes and
  // stores the file's length in *dst_len; the H.264 encoder delivers only
  // through the callback.
  virtual int Encode(const vornImage* src, void* dst, int* dst_len) = 0;
  virtual int Stop() = 0;
  virtual int Release() = 0;

 protected:
  ~IVornVideoEncoder() = default;  // destroyed only through Release
};

extern "C" VORN_CODEC_EXPORT IVornVideoEncoder* CreateVideoEncoder(int kind);
