#include "encoder_config.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace vorn::codec {
namespace {

constexpr int kEntries = 29;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The aspect selector of the file: 0 4:3, 1 16:9, 2 1:1, anything else 4:3.
void SetAspect(NvEncoderConfig* c, int selector) {
  static const int32_t kPairs[3][2] = {{4, 3}, {16, 9}, {1, 1}};
  const int32_t* pair = selector >= 0 && selector <= 2 ? kPairs[selector] : kPairs[0];
  c->aspect_ratio[0] = pair[0];
  c->aspect_ratio[1] = pair[1];
  c->aspect_ratio[2] = 0;
}

// Where each entry of the file goes, in file order; null for the aspect selector.
int32_t* EntryField(NvEncoderConfig* c, int entry) {
  int32_t* const fields[kEntries] = {
      &c->codec,         &c->output_width,    &c->output_height,   &c->input_width,   &c->input_height,
      nullptr,           &c->field_mode,      &c->p_interval,      &c->idr_period,    &c->dynamic_gop,
      &c->rate_control,  &c->avg_bitrate,     &c->peak_bitrate,    &c->qp_intra,      &c->qp_p,
      &c->qp_b,          &c->frame_rate[0],   &c->frame_rate[1],   &c->deblock_mode,  &c->profile_level,
      &c->force_intra,   &c->force_idr,       &c->clear_stat,      &c->deinterlace,   &c->preset,
      &c->disable_cabac, &c->nalu_framing_type, &c->disable_sps_pps, &c->slice_count,
  };
  return fields[entry];
}

// The rest of a line: at most 250 characters are kept, longer comments are
// skipped to their end so that the next entry is still found. An apostrophe
// ends the comment and with it the reading.
void SkipComment(std::FILE* f) {
  char comment[256];
  if (std::fscanf(f, "%250[^'\n]", comment) == 1) {
    const int ignored = std::fscanf(f, "%*[^'\n]");
    (void)ignored;
  }
}

}  // namespace

void SetDefaultEncoderConfig(NvEncoderConfig* c) {
  const int32_t defaults[kEntries] = {4, 720, 480, 720, 480, 0, 0, 3, 15, 0, 0, 4000000, 10000000, 25, 28,
                                      231, 25, 1, 1, 65357, 0, 0, 0, 1, -1, 0, 0, 0, 6};
  for (int e = 0; e < kEntries; ++e)
    if (int32_t* field = EntryField(c, e)) *field = defaults[e];
  SetAspect(c, defaults[5]);
}

int ReadEncoderConfig(NvEncoderConfig* config, const char* path) {
  std::unique_ptr<std::FILE, FileCloser> f(path && *path ? std::fopen(path, "r") : nullptr);
  if (!f) {
    SetDefaultEncoderConfig(config);
    return 0;
  }
  std::memset(config, 0, sizeof *config);
  int selector = 0;
  int unread = 0, first_unread = 0;
  for (int e = 0; e < kEntries; ++e) {
    if (e > 0) SkipComment(f.get());
    int value = 0;
    if (std::fscanf(f.get(), "%d", &value) != 1) {
      if (unread++ == 0) first_unread = e + 1;
      continue;  // the field stays 0
    }
    if (int32_t* field = EntryField(config, e))
      *field = value;
    else
      selector = value;
  }
  SkipComment(f.get());
  SetAspect(config, selector);
  if (unread)
    std::printf("%s: %d of %d entries could not be read, the first is entry %d; they are 0\n", path, unread,
                kEntries, first_unread);
  return 1;
}

}  // namespace vorn::codec
