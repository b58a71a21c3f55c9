// Encoder sessions on libx264. Parameters are checked when they are set and take
// effect when the encoder is (re)opened, but for the one-shot forcing flags.
// Pictures come out through the registered callbacks from inside NVEncodeFrame.
#include <unistd.h>

#include <cstdint>  // before x264.h, which needs it
// clang-format off
#include <x264.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "nvenc.h"

#include "common/pixel_format.h"

namespace nvenc {
namespace {

// Failures that explain themselves are printed to standard error with an "nvenc:" prefix. The
// returned result code still carries the failure.
void Error(const char* text) { std::fprintf(stderr, "nvenc: %s\n", text); }

// Holds the context lock, when there is one, while pictures are read.
class LockedContext {
 public:
  // A null lock makes the guard do nothing, so a session without param_device_ctx_lock reads its
  // pictures unlocked.
  explicit LockedContext(CtxLock* lock) : lock_(lock) {
    if (lock_) cuvidCtxLock(lock_, 0);
  }
  ~LockedContext() {
    if (lock_) cuvidCtxUnlock(lock_, 0);
  }
  // With copying deleted, each lock is released exactly once, by the guard that took it.
  LockedContext(const LockedContext&) = delete;
  LockedContext& operator=(const LockedContext&) = delete;

 private:
  CtxLock* lock_;
};

// Deleter for X264Handle: resetting or destroying the handle closes the libx264 encoder.
struct X264Closer {
  void operator()(x264_t* x) const { x264_encoder_close(x); }
};
using X264Handle = std::unique_ptr<x264_t, X264Closer>;

// How many 32-bit values a parameter carries and which of them the caller may set.
struct ParamRule {
  int count;
  bool settable;
  bool gettable;
};

// Ids 1 to 21 that have no explicit case, ids 34 to 38, 43 and 44 carry one settable value. Ids
// 22, 23, 39, 41 and 42 can only be read. Any other id gets count 0 and is neither settable nor
// gettable.
ParamRule RuleOf(int id) {
  switch (id) {
    case param_out_size:
    case param_in_size:
    case param_frame_rate:
      return {2, true, true};
    case param_aspect_ratio:
      return {3, true, true};
    case param_stat_num_coded_frames:
    case param_stat_num_received_frames:
    case param_gpu_offload_level_max:
    case param_get_gpu_count:
    case param_get_gpu_attributes:
      return {1, false, true};
    case param_device_ctx_lock:
      return {1, true, true};
    default:
      break;
  }
  if ((id >= param_out_size && id <= param_in_size) || (id >= param_disable_cabac && id <= param_gpu_offload_level) ||
      id == param_force_gpu_selection || id == param_device_memory_input)
    return {1, true, true};
  return {0, false, false};
}

constexpr int kMaxBFrames = 16;  // what libx264 allows

// 255 is accepted here as the automatic level, which Open turns into -1.
bool IsLevel(int level) {
  static const int kLevels[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 255};
  return std::find(std::begin(kLevels), std::end(kLevels), level) != std::end(kLevels);
}

// Checks the values of a settable parameter; every rejection says why.
NvResult Check(int id, const int32_t* v) {
  // Both bounds are inclusive.
  auto in = [&](int32_t x, int32_t lo, int32_t hi) { return x >= lo && x <= hi; };
  switch (id) {
    case param_out_size:
    case param_in_size:
      if (!in(v[0], 2, 16384) || !in(v[1], 2, 16384) || v[0] % 2 || v[1] % 2) {
        Error("picture sizes must be even and between 2 and 16384");
        return kInvalidArg;
      }
      return kOk;
    case param_aspect_ratio:
      // A zero in either part passes, and Open then leaves the sample aspect unset.
      return v[0] >= 0 && v[1] >= 0 ? kOk : kInvalidArg;
    case param_field_enc_mode:
      if (v[0] == 3) {
        Error("picture-adaptive field coding is not supported");
        return kNotImplemented;
      }
      return in(v[0], 0, 2) ? kOk : kInvalidArg;
    case param_p_interval:
      // The range 1 to 17 becomes 0 to 16 B pictures, because Open sets i_bframe to this value
      // minus one.
      return in(v[0], 1, kMaxBFrames + 1) ? kOk : kInvalidArg;
    case param_idr_period:
      return v[0] >= 1 ? kOk : kInvalidArg;
    case param_dynamic_gop:
    case param_force_intra:
    case param_force_idr:
    case param_clear_stat:
    case param_disable_cabac:
    case param_disable_sps_pps:
    case param_device_memory_input:
      return in(v[0], 0, 1) ? kOk : kInvalidArg;
    case param_rc_type:
      return in(v[0], 0, 3) ? kOk : kInvalidArg;
    case param_avg_bitrate:
    case param_peak_bitrate:
    case param_set_deinterlace:
    case param_slice_count:
      return v[0] >= 0 ? kOk : kInvalidArg;
    case param_qp_level_intra:
    case param_qp_level_inter_p:
    case param_qp_level_inter_b:
      return in(v[0], 0, 255) ? kOk : kInvalidArg;  // above 51: derived from the others
    case param_frame_rate:
      return v[0] > 0 && v[1] > 0 ? kOk : kInvalidArg;
    case param_deblock_mode:
      return in(v[0], 0, 2) ? kOk : kInvalidArg;
    case param_profile_level: {
      // Example: the default 0xff4d gives profile 77 (low byte) and level 255 (second byte). Any
      // bit above the low 16 is rejected.
      const int profile = v[0] & 0xff, level = (v[0] >> 8) & 0xff;
      if ((v[0] & ~0xffff) != 0 || (profile != 66 && profile != 77 && profile != 100) || !IsLevel(level)) {
        Error("unknown profile or level");
        return kInvalidArg;
      }
      return kOk;
    }
    case param_presets:
      return in(v[0], -1, 6) ? kOk : kInvalidArg;
    case param_nalu_framing_type:
      if (v[0] != 0) Error("only Annex-B start-code framing is supported");
      return v[0] == 0 ? kOk : kNotImplemented;
    case param_gpu_offload_level:
      return v[0] == kOffloadCpuPel ? kOk : kNotImplemented;  // everything runs on the CPU
    case param_force_gpu_selection:
      return v[0] == 0 ? kOk : kInvalidArg;  // one device
    default:
      return kOk;
  }
}

// Any libx264 type that is neither B nor P, IDR included, is reported as picture_type_i.
int PictureTypeOf(int x264_type) {
  if (IS_X264_TYPE_B(x264_type)) return picture_type_b;
  return x264_type == X264_TYPE_P ? picture_type_p : picture_type_i;
}

}  // namespace

// State of one encoder session. Settings live in value until Open builds the libx264 encoder, and
// the counters and field buffer change as pictures pass through Submit, Weave and Deliver.
struct Encoder {
  int codec = 0;
  Callbacks callbacks{};
  void* user = nullptr;
  // The table is indexed directly by parameter id, with up to three values per id. Ids that are
  // never set keep their zero.
  int32_t value[param_count][3] = {};
  CtxLock* lock = nullptr;
  X264Handle x264;
  // The pts of the next input picture. It starts at 0 on each Open and rises by one per frame
  // submitted.
  int64_t pts = 0;
  // Both counters survive a reopen; only param_clear_stat resets them. received counts pictures
  // handed to libx264, and coded counts pictures delivered through the callbacks.
  int32_t received = 0;
  int32_t coded = 0;
  // Field pictures are woven into one frame; the frame goes in when both halves are there.
  std::vector<uint8_t> woven;
  // Indexed by parity: 0 for the top field, 1 for the bottom.
  bool have_field[2] = {false, false};

  // Defaults go through Set and bypass Check. Both picture sizes stay 0, so Open fails until
  // param_out_size and param_in_size are set.
  Encoder() {
    Set(param_aspect_ratio, {4, 3, 0});
    Set(param_p_interval, {1});
    Set(param_idr_period, {15});
    Set(param_avg_bitrate, {4000000});
    Set(param_peak_bitrate, {10000000});
    Set(param_qp_level_intra, {25});
    Set(param_qp_level_inter_p, {28});
    Set(param_qp_level_inter_b, {31});
    Set(param_frame_rate, {25, 1});
    Set(param_deblock_mode, {1});
    Set(param_profile_level, {0xff4d});
    Set(param_presets, {-1});
    Set(param_gpu_offload_level, {kOffloadCpuPel});
  }
  // Copies the listed values in order and does no range check.
  void Set(int id, std::initializer_list<int32_t> v) { std::copy(v.begin(), v.end(), value[id]); }
  int32_t V(int id, int i = 0) const { return value[id][i]; }

  NvResult Open();
  NvResult Submit(const uint8_t* picture, int pitch);
  NvResult Deliver(x264_nal_t* nal, int bytes, const x264_picture_t& out);
  NvResult Drain();
  NvResult Weave(const EncodeFrameParams& p, const uint8_t* field);
};

// Builds a libx264 configuration from the stored parameters and replaces the handle with a new
// encoder. Each early return leaves x264 as it was; NVCreateHWEncoder has already emptied it.
NvResult Encoder::Open() {
  const int w = V(param_out_size, 0), h = V(param_out_size, 1);
  if (w <= 0 || h <= 0) {
    Error("the output size is not set");
    return kInvalidArg;
  }
  if (V(param_in_size, 0) != w || V(param_in_size, 1) != h) {
    Error("the input size differs from the output size; scaling is not supported");
    return kNotImplemented;
  }
  const int field_mode = V(param_field_enc_mode);
  // Each field is half the height and must itself be even for nv12, which is why the height must
  // divide by 4 (576 passes, 574 fails).
  if (field_mode != 0 && h % 4 != 0) {
    Error("field coding needs a height divisible by 4");
    return kInvalidArg;
  }
  x264_param_t p;
  if (x264_param_default_preset(&p, "veryfast", nullptr) < 0) return kFail;
  p.i_log_level = X264_LOG_ERROR;
  p.i_csp = X264_CSP_NV12;
  p.i_width = w;
  p.i_height = h;
  // Slice threads and no look-ahead: a picture comes out as soon as its B pictures allow.
  p.i_threads = X264_THREADS_AUTO;
  p.b_sliced_threads = 1;
  p.i_sync_lookahead = 0;
  p.rc.i_lookahead = 0;
  p.rc.b_mb_tree = 0;
  p.i_fps_num = static_cast<uint32_t>(V(param_frame_rate, 0));
  p.i_fps_den = static_cast<uint32_t>(V(param_frame_rate, 1));
  // The time base is one frame, so the pts steps in Submit each last one frame. For example, 25/1
  // gives a time base of 1/25.
  p.i_timebase_num = p.i_fps_den;
  p.i_timebase_den = p.i_fps_num;
  p.b_vfr_input = 0;
  // Display aspect x:y over a w x h picture gives the sample aspect (x*h):(y*w).
  if (V(param_aspect_ratio, 0) > 0 && V(param_aspect_ratio, 1) > 0) {
    // Example: 4:3 over 720x576 gives 2304:2160, and dividing by the gcd of 144 leaves 16:15.
    int64_t sw = int64_t{V(param_aspect_ratio, 0)} * h, sh = int64_t{V(param_aspect_ratio, 1)} * w;
    const int64_t g = std::gcd(sw, sh);
    sw /= g;
    sh /= g;
    // Both parts are halved, rounding up, until each fits in 16 bits. This keeps the ratio roughly
    // the same.
    while (sw > 65535 || sh > 65535) {
      sw = (sw + 1) / 2;
      sh = (sh + 1) / 2;
    }
    p.vui.i_sar_width = static_cast<int>(sw);
    p.vui.i_sar_height = static_cast<int>(sh);
  }
  p.b_interlaced = field_mode != 0;
  // Mode 1 and any other nonzero mode except 2 mean top field first.
  p.b_tff = field_mode != 2;
  p.i_bframe = V(param_p_interval) - 1;
  const bool dynamic_gop = V(param_dynamic_gop) != 0;
  p.i_bframe_adaptive = dynamic_gop ? X264_B_ADAPT_FAST : X264_B_ADAPT_NONE;
  // A threshold of 0 turns scene-cut detection off, so without a dynamic GOP only the IDR period
  // places key pictures.
  p.i_scenecut_threshold = dynamic_gop ? 40 : 0;
  p.i_keyint_max = V(param_idr_period);
  // The minimum key interval is a tenth of the period, but at least 1. For example, 15 gives 1 and
  // 250 gives 25.
  p.i_keyint_min = std::max(1, V(param_idr_period) / 10);

  const int qp_i = V(param_qp_level_intra), qp_p = V(param_qp_level_inter_p), qp_b = V(param_qp_level_inter_b);
  const int kMaxQp = 51;
  switch (V(param_rc_type)) {
    case 0:
      p.rc.i_rc_method = X264_RC_CQP;
      p.rc.i_qp_constant = std::min(qp_p, kMaxQp);
      if (qp_i <= kMaxQp) p.rc.f_ip_factor = static_cast<float>(std::pow(2.0, (p.rc.i_qp_constant - qp_i) / 6.0));
      if (qp_b <= kMaxQp) p.rc.f_pb_factor = static_cast<float>(std::pow(2.0, (qp_b - p.rc.i_qp_constant) / 6.0));
      break;
    default: {
      // Bits per second become the kilobits libx264 expects. Anything under 1000 bits per second
      // truncates to 0 and is refused.
      const int avg = V(param_avg_bitrate) / 1000, peak = V(param_peak_bitrate) / 1000;
      if (avg <= 0) {
        Error("a bit-rate mode needs an average bit rate of at least 1000 bits per second");
        return kInvalidArg;
      }
      p.rc.i_rc_method = X264_RC_ABR;
      p.rc.i_bitrate = avg;
      const bool cbr = V(param_rc_type) == 2;
      // CBR caps the rate at the average. The other bit-rate modes cap it at the peak, but never
      // below the average (defaults: 4000 and 10000 kbit/s). The buffer size takes the same
      // number.
      p.rc.i_vbv_max_bitrate = cbr ? avg : std::max(avg, peak);
      p.rc.i_vbv_buffer_size = p.rc.i_vbv_max_bitrate;
      if (V(param_rc_type) == 3) p.rc.i_qp_min = std::min({qp_i, qp_p, kMaxQp});
      break;
    }
  }
  p.b_deblocking_filter = V(param_deblock_mode) != 0;
  p.b_cabac = V(param_disable_cabac) == 0;
  p.b_annexb = 1;
  p.b_repeat_headers = V(param_disable_sps_pps) == 0;
  if (V(param_slice_count) > 0) p.i_slice_count = V(param_slice_count);
  const int level = (V(param_profile_level) >> 8) & 0xff;
  // A level of -1 leaves the choice of level to libx264.
  p.i_level_idc = level == 255 ? -1 : level;
  const int preset = V(param_presets);
  if (preset == 2 || preset == 3) p.b_bluray_compat = 1;
  const int profile = V(param_profile_level) & 0xff;
  // Presets 0 and 1 force baseline whatever the profile byte says. Otherwise 66 means baseline,
  // 100 means high, and anything else means main.
  const char* name = preset == 0 || preset == 1 || profile == 66 ? "baseline" : profile == 100 ? "high" : "main";
  if (x264_param_apply_profile(&p, name) < 0) {
    Error("the profile does not allow these settings");
    return kInvalidArg;
  }
  // If libx264 refuses, the handle is left empty, and NVEncodeFrame keeps failing until a later
  // open succeeds.
  x264.reset(x264_encoder_open(&p));
  if (!x264) {
    Error("libx264 refused the settings");
    return kFail;
  }
  // Each reopen restarts the pts and throws away a half-woven frame.
  pts = 0;
  have_field[0] = have_field[1] = false;
  return kOk;
}

// Hands one coded picture to the callbacks in a fixed order: begin_frame, acquire_bitstream,
// release_bitstream with the byte count, then end_frame. begin_frame and end_frame receive the
// same coded number, and the count rises in between.
NvResult Encoder::Deliver(x264_nal_t* nal, int bytes, const x264_picture_t& out) {
  // Zero bytes means libx264 is still holding the picture back, for example behind B pictures.
  // Nothing is reported then.
  if (bytes <= 0) return kOk;
  if (!callbacks.acquire_bitstream || !callbacks.release_bitstream) {
    Error("no bitstream callbacks are registered: the picture is dropped");
    return kFail;
  }
  if (callbacks.begin_frame) {
    const BeginFrameInfo begin{coded, out.b_keyframe ? 1 : 0};
    callbacks.begin_frame(&begin, user);
  }
  int capacity = 0;
  unsigned char* buffer = callbacks.acquire_bitstream(&capacity, user);
  // When this happens, begin_frame has already run, but end_frame is never called and coded does
  // not advance.
  if (!buffer || capacity < bytes) {
    Error("the bitstream buffer is too small for the picture: the picture is dropped");
    return kOutOfMemory;
  }
  // libx264 keeps the payloads of one picture back to back.
  std::memcpy(buffer, nal[0].p_payload, static_cast<size_t>(bytes));
  callbacks.release_bitstream(bytes, buffer, user);
  const EndFrameInfo end{coded, PictureTypeOf(out.i_type)};
  ++coded;
  if (callbacks.end_frame) callbacks.end_frame(&end, user);
  return kOk;
}

// Wraps a single-plane nv12 picture of the configured height and the given pitch, then encodes it
// under the context lock. Any picture libx264 hands back goes straight to Deliver.
NvResult Encoder::Submit(const uint8_t* picture, int pitch) {
  const int h = V(param_out_size, 1);
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_NV12;
  in.img.i_plane = 2;
  in.img.plane[0] = const_cast<uint8_t*>(picture);
  // The chroma rows start right after the h luma rows and share their pitch.
  in.img.plane[1] = const_cast<uint8_t*>(picture) + static_cast<size_t>(h) * static_cast<size_t>(pitch);
  in.img.i_stride[0] = in.img.i_stride[1] = pitch;
  in.i_pts = pts++;
  in.i_type = V(param_force_idr) ? X264_TYPE_IDR : V(param_force_intra) ? X264_TYPE_I : X264_TYPE_AUTO;
  // The forcing flags apply to one picture only. They are cleared before encoding, whatever the
  // outcome.
  value[param_force_idr][0] = value[param_force_intra][0] = 0;
  x264_nal_t* nal = nullptr;
  int count = 0;
  int bytes = 0;
  {
    // libx264 copies the picture before it returns: the lock covers the whole read.
    const LockedContext locked(lock);
    bytes = x264_encoder_encode(x264.get(), &nal, &count, &in, &out);
  }
  // received counts every picture handed over, including one that libx264 fails on.
  ++received;
  if (bytes < 0) {
    Error("libx264 failed to encode the picture");
    return kFail;
  }
  return Deliver(nal, bytes, out);
}

// Feeds libx264 null pictures until it holds no delayed frames. Each flushed picture goes through
// Deliver, and the first failure stops the loop.
NvResult Encoder::Drain() {
  while (x264_encoder_delayed_frames(x264.get()) > 0) {
    x264_picture_t out;
    x264_nal_t* nal = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(x264.get(), &nal, &count, nullptr, &out);
    if (bytes < 0) return kFail;
    if (const NvResult r = Deliver(nal, bytes, out); r != kOk) return r;
  }
  return kOk;
}

// Copies one field into the rows of its parity within a full-height frame buffer of pitch w. The
// frame is submitted only after both parities have arrived since the last submission.
NvResult Encoder::Weave(const EncodeFrameParams& p, const uint8_t* field) {
  const int w = V(param_out_size, 0), h = V(param_out_size, 1);
  // Every picture_struct except picture_bottom_field is stored as the top field.
  const int parity = p.picture_struct == picture_bottom_field ? 1 : 0;
  const size_t chroma_rows = pixel_format_plane(pixel_format_nv12, 1, w, h).rows;
  woven.resize((static_cast<size_t>(h) + chroma_rows) * static_cast<size_t>(w));
  // A field is an nv12 picture of every other row; field coding keeps h a multiple of 4.
  const int field_h = h / 2;
  const auto field_chroma = static_cast<int>(pixel_format_plane(pixel_format_nv12, 1, w, field_h).rows);
  {
    const LockedContext locked(lock);
    // Field luma row r becomes frame row 2r+parity. For example, bottom-field row 0 becomes frame
    // row 1.
    for (int r = 0; r < field_h; ++r)  // luma
      std::memcpy(&woven[static_cast<size_t>(2 * r + parity) * w], field + static_cast<size_t>(r) * p.pitch,
                  static_cast<size_t>(w));
    // The field's chroma starts at its row field_h and lands interleaved the same way, after the
    // frame's h luma rows.
    for (int r = 0; r < field_chroma; ++r)  // interleaved chroma
      std::memcpy(&woven[static_cast<size_t>(h + 2 * r + parity) * w],
                  field + static_cast<size_t>(field_h + r) * p.pitch, static_cast<size_t>(w));
  }
  have_field[parity] = true;
  // A second field of the same parity before its partner simply overwrites the first one's rows.
  if (!have_field[0] || !have_field[1]) return kOk;
  have_field[0] = have_field[1] = false;
  return Submit(woven.data(), w);
}

NvResult NVGetHWEncodeCaps() { return kOk; }

NvResult NVCreateEncoder(Encoder** encoder) {
  if (!encoder) return kInvalidPointer;
  *encoder = new (std::nothrow) Encoder;
  return *encoder ? kOk : kOutOfMemory;
}

NvResult NVDestroyEncoder(Encoder* encoder) {
  if (!encoder) return kInvalidPointer;
  delete encoder;
  return kOk;
}

NvResult NVSetCodec(Encoder* encoder, int codec) {
  if (!encoder) return kInvalidPointer;
  if (codec != kCodecH264) {
    Error("only H.264 is supported");
    return kNotImplemented;
  }
  encoder->codec = codec;
  return kOk;
}

// The callback table is copied, so the caller's struct need not outlive this call.
NvResult NVRegisterCB(Encoder* encoder, const Callbacks* callbacks, void* user) {
  if (!encoder || !callbacks) return kInvalidPointer;
  encoder->callbacks = *callbacks;
  encoder->user = user;
  return kOk;
}

NvResult NVSetParamValue(Encoder* encoder, int id, const void* value) {
  if (!encoder || !value) return kInvalidPointer;
  // An out-of-range id gets the empty rule and so reports kNotImplemented.
  const ParamRule rule = id >= 0 && id < param_count ? RuleOf(id) : ParamRule{};
  if (!rule.settable) return kNotImplemented;
  if (id == param_device_ctx_lock) {
    // The lock is stored as a raw pointer. The encoder neither creates it nor destroys it.
    std::memcpy(&encoder->lock, value, sizeof encoder->lock);
    return kOk;
  }
  int32_t v[3] = {};
  // Only the parameter's own values are read from the caller. The rest of v stays zero for Check.
  std::memcpy(v, value, sizeof(int32_t) * static_cast<size_t>(rule.count));
  // A rejected value leaves the stored one unchanged.
  if (const NvResult r = Check(id, v); r != kOk) return r;
  std::copy(v, v + rule.count, encoder->value[id]);
  // A nonzero value resets both counters at once. The 1 is also stored and can be read back.
  if (id == param_clear_stat && v[0]) encoder->received = encoder->coded = 0;
  return kOk;
}

NvResult NVGetParamValue(Encoder* encoder, int id, void* value) {
  if (!encoder || !value) return kInvalidPointer;
  const ParamRule rule = id >= 0 && id < param_count ? RuleOf(id) : ParamRule{};
  if (!rule.gettable) return kNotImplemented;
  int32_t one = 0;
  switch (id) {
    case param_device_ctx_lock:
      std::memcpy(value, &encoder->lock, sizeof encoder->lock);
      return kOk;
    case param_get_gpu_attributes: {
      auto* a = static_cast<GpuAttributes*>(value);
      // The caller's ordinal is read on entry, and only device 0 exists.
      if (a->ordinal != 0) return kInvalidArg;
      std::snprintf(a->name, sizeof a->name, "%s", "libx264 on the CPU");
      a->major = 1;
      a->minor = 0;
      a->clock_khz = 0;
      a->multiprocessors = static_cast<int32_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
      a->max_offload_level = kOffloadCpuPel;
      return kOk;
    }
    case param_get_gpu_count:
      one = 1;
      break;
    case param_gpu_offload_level_max:
      one = kOffloadCpuPel;
      break;
    case param_stat_num_coded_frames:
      one = encoder->coded;
      break;
    case param_stat_num_received_frames:
      one = encoder->received;
      break;
    default:
      // Settable parameters are returned as stored, with as many 32-bit values as their rule
      // gives.
      std::memcpy(value, encoder->value[id], sizeof(int32_t) * static_cast<size_t>(rule.count));
      return kOk;
  }
  std::memcpy(value, &one, sizeof one);
  return kOk;
}

NvResult NVCreateHWEncoder(Encoder* encoder) {
  if (!encoder) return kInvalidPointer;
  if (encoder->codec != kCodecH264) {
    Error("no codec is set");
    return kFail;
  }
  // The old encoder is closed before Open runs, so a failed reopen leaves no encoder at all.
  encoder->x264.reset();
  return encoder->Open();
}

NvResult NVGetSPSPPS(Encoder* encoder, unsigned char* buffer, int size, int* written) {
  if (!encoder || !buffer || !written) return kInvalidPointer;
  *written = 0;
  if (!encoder->x264) return kFail;
  x264_nal_t* nal = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder->x264.get(), &nal, &count) < 0) return kFail;
  int total = 0;
  for (int i = 0; i < count; ++i) {
    // Only SPS and PPS units are copied. Other header units libx264 emits are skipped, and each
    // payload already carries its Annex-B start code.
    if (nal[i].i_type != NAL_SPS && nal[i].i_type != NAL_PPS) continue;
    // The remaining room is compared as size - total, so total + payload never has to be computed.
    // When the check fails, written stays 0 even if some bytes were already copied.
    if (nal[i].i_payload > size - total) return kOutOfMemory;
    std::memcpy(buffer + total, nal[i].p_payload, static_cast<size_t>(nal[i].i_payload));
    total += nal[i].i_payload;
  }
  *written = total;
  return kOk;
}

NvResult NVEncodeFrame(Encoder* encoder, const EncodeFrameParams* params, int /*flags*/, void* picture) {
  if (!encoder || !params) return kInvalidPointer;
  if (!encoder->x264) {
    Error("NVEncodeFrame before NVCreateHWEncoder");
    return kFail;
  }
  // A null picture is only valid as the end-of-stream call that drains the encoder.
  if (!picture) return params->last_frame ? encoder->Drain() : kInvalidPointer;
  const int w = encoder->V(param_out_size, 0), h = encoder->V(param_out_size, 1);
  if (params->surface_format != surface_nv12) {
    Error("only nv12 surfaces are supported");
    return kInvalidArg;
  }
  // Any pitch of at least the width is accepted. Rows are read at that pitch.
  if (params->width != w || params->pitch < w) {
    Error("the picture's width or pitch does not fit the encoder");
    return kInvalidArg;
  }
  NvResult r = kOk;
  switch (params->picture_struct) {
    case picture_frame:
      if (params->height != h) {
        Error("the picture's height differs from the encoder's");
        return kInvalidArg;
      }
      r = encoder->Submit(static_cast<const uint8_t*>(picture), params->pitch);
      break;
    case picture_top_field:
    case picture_bottom_field:
      // A field has half the frame height, for example 288 rows for a 576-row encoder.
      if (encoder->V(param_field_enc_mode) == 0 || params->height != h / 2) {
        Error("a field picture needs field coding and half the encoder's height");
        return kInvalidArg;
      }
      r = encoder->Weave(*params, static_cast<const uint8_t*>(picture));
      break;
    default:
      return kInvalidArg;
  }
  // last_frame with a picture encodes it first, then drains what libx264 still holds.
  if (r == kOk && params->last_frame) r = encoder->Drain();
  return r;
}

}  // namespace nvenc
