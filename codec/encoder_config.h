// The H.264 encoder's settings: one value per encoder parameter, read from the
// settings file and then overridden by the configuration record.
#pragma once

#include <cstdint>

namespace vorn::codec {

constexpr const char* kEncoderConfigFile = "/../res/704x480-h264.cfg";

struct NvEncoderConfig {
  int32_t codec;
  int32_t output_width;
  int32_t output_height;
  int32_t input_width;
  int32_t input_height;
  int32_t aspect_ratio[3];
  int32_t field_mode;
  int32_t p_interval;
  int32_t idr_period;
  int32_t dynamic_gop;
  int32_t rate_control;
  int32_t avg_bitrate;
  int32_t peak_bitrate;
  int32_t qp_intra;
  int32_t qp_p;
  int32_t qp_b;
  int32_t frame_rate[2];  // numerator, denominator
  int32_t deblock_mode;
  int32_t profile_level;  // profile in the low byte, level in the second
  int32_t force_intra;
  int32_t force_idr;
  int32_t clear_stat;
  int32_t deinterlace;
  int32_t preset;
  int32_t disable_cabac;
  int32_t nalu_framing_type;
  int32_t disable_sps_pps;
  int32_t slice_count;
  int32_t offload_level;
  int32_t surface_format;
  int32_t picture_struct;
};

// The values the encoder uses when the settings file cannot be opened; fields
// the file does not name keep their values.
void SetDefaultEncoderConfig(NvEncoderConfig* config);

// 1 when the file was read (entries it lacks are 0), 0 when the defaults were used.
int ReadEncoderConfig(NvEncoderConfig* config, const char* path);

}  // namespace vorn::codec
