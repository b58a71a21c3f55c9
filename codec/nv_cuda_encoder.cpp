/*
 * Drives an H.264 encoder session through the function table `api`. Init opens a device context, a
 * context lock and an encoder session with callbacks. Configure merges the caller's parameters
 * into settings read from a file beside the module and sends them to the session, and Start then
 * creates the hardware encoder. Encode brings each picture to device nv12 and submits it as one
 * frame or as two fields, and Stop sends a last-frame marker. Encoded bytes come back through the
 * callbacks: the session writes into bitstream_buffer, reports the byte count, and OnEndFrame
 * hands the buffer to params.on_encoded.
 */
#include "nv_cuda_encoder.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/pixel_format.h"
#include "module_path.h"

namespace vorn::codec {

using nvenc::NvResult;

namespace {

// Logs to stderr and returns -1, so callers can write `return Fail(...)`.
int Fail(const char* text) {
  std::fprintf(stderr, "h264 encoder: %s\n", text);
  return -1;
}

// Indexed by parameter id, so the order must follow the nvenc ids; ParamName guards the range.
const char* const kParamNames[nvenc::param_count] = {
    "UNDEFINED",
    "NVVE_OUT_SIZE",
    "NVVE_ASPECT_RATIO",
    "NVVE_FIELD_ENC_MODE",
    "NVVE_P_INTERVAL",
    "NVVE_IDR_PERIOD",
    "NVVE_DYNAMIC_GOP",
    "NVVE_RC_TYPE",
    "NVVE_AVG_BITRATE",
    "NVVE_PEAK_BITRATE",
    "NVVE_QP_LEVEL_INTRA",
    "NVVE_QP_LEVEL_INTER_P",
    "NVVE_QP_LEVEL_INTER_B",
    "NVVE_FRAME_RATE",
    "NVVE_DEBLOCK_MODE",
    "NVVE_PROFILE_LEVEL",
    "NVVE_FORCE_INTRA (DS)",
    "NVVE_FORCE_IDR   (DS)",
    "NVVE_CLEAR_STAT  (DS)",
    "NVVE_SET_DEINTERLACE",
    "NVVE_PRESETS",
    "NVVE_IN_SIZE",
    "NVVE_STAT_NUM_CODED_FRAMES (DS)",
    "NVVE_STAT_NUM_RECEIVED_FRAMES (DS)",
    "NVVE_STAT_BITRATE (DS)",
    "NVVE_STAT_NUM_BITS_GENERATED (DS)",
    "NVVE_GET_PTS_DIFF_TIME (DS)",
    "NVVE_GET_PTS_BASE_TIME (DS)",
    "NVVE_GET_PTS_CODED_TIME (DS)",
    "NVVE_GET_PTS_RECEIVED_TIME (DS)",
    "NVVE_STAT_ELAPSED_TIME (DS)",
    "NVVE_STAT_QBUF_FULLNESS (DS)",
    "NVVE_STAT_PERF_FPS (DS)",
    "NVVE_STAT_PERF_AVG_TIME (DS)",
    "NVVE_DISABLE_CABAC",
    "NVVE_CONFIGURE_NALU_FRAMING_TYPE",
    "NVVE_DISABLE_SPS_PPS",
    "NVVE_SLICE_COUNT",
    "NVVE_GPU_OFFLOAD_LEVEL",
    "NVVE_GPU_OFFLOAD_LEVEL_MAX",
    "NVVE_MULTI_GPU",
    "NVVE_GET_GPU_COUNT",
    "NVVE_GET_GPU_ATTRIBUTES",
    "NVVE_FORCE_GPU_SELECTION",
    "NVVE_DEVICE_MEMORY_INPUT",
    "NVVE_DEVICE_CTX_LOCK",
};

// Pairs a parameter value with the text printed after it in the log.
struct Label {
  int value;
  const char* text;
};

const Label kFieldModeLabels[] = {{0, "Frame Mode"},
                                  {1, "Field Mode (top first)"},
                                  {2, "Field Mode (bottom first)"},
                                  {3, "Field Mode (picaff) unsupported"}};
const Label kRateControlLabels[] = {{0, "Rate Control CQP"},
                                    {1, "Rate Control VBR"},
                                    {2, "Rate Control CBR with QP"},
                                    {3, "Rate Control VBR with Min QP"}};
const Label kPresetLabels[] = {{0, "PSP         ( 320x 240)"}, {1, "iPod/iPhone ( 320x 240)"}, {2, "AVCHD"},
                               {3, "BluRay"},                  {4, "HDV_1440"},                {5, "ZuneHD"},
                               {6, "FlipCam"}};
const Label kOffloadLabels[] = {
    {-1, "CPU PEL processing"}, {8, "GPU: Motion Estimation & Intra Prediction"}, {16, "GPU: Full Encode"}};
const Label kProfileLabels[] = {{66, "Baseline"}, {77, "Main"}, {100, "High"}};
const Label kLevelLabels[] = {{10, "1.0"}, {11, "1.1"}, {12, "1.2"}, {13, "1.3"}, {20, "2.0"},
                              {21, "2.1"}, {22, "2.2"}, {30, "3.0"}, {31, "3.1"}, {32, "3.2"},
                              {40, "4.0"}, {41, "4.1"}, {50, "5.0"}, {51, "5.1"}, {255, "Auto"}};

// Linear search that returns null for an unlisted value, so the caller prints no label.
template <size_t N>
const char* LabelOf(const Label (&labels)[N], int value) {
  for (const Label& l : labels)
    if (l.value == value) return l.text;
  return nullptr;
}

// The value label of a parameter's log line, or nothing.
void PrintLabel(int id, int32_t first) {
  const char* text = nullptr;
  switch (id) {
    case nvenc::param_field_enc_mode:
      text = LabelOf(kFieldModeLabels, first);
      break;
    case nvenc::param_rc_type:
      text = LabelOf(kRateControlLabels, first);
      break;
    case nvenc::param_gpu_offload_level:
      text = LabelOf(kOffloadLabels, first);
      break;
    case nvenc::param_presets:
      // Presets print their own bracket format, so this case returns before the shared print at
      // the end.
      if (const char* preset = LabelOf(kPresetLabels, first)) std::printf(" [%s Profile]", preset);
      return;
    case nvenc::param_profile_level: {
      // The value packs the profile in its low byte and the level in the next byte: 0x1F4D gives
      // 77 (Main) and 31 (3.1). Nothing prints unless both are known.
      const char* profile = LabelOf(kProfileLabels, first & 0xff);
      const char* level = LabelOf(kLevelLabels, (first >> 8) & 0xff);
      if (profile && level) std::printf(" [%s/%s] ", profile, level);
      return;
    }
    default:
      return;
  }
  if (text) std::printf(" [%s]", text);
}

constexpr int kBlockingSync = 4;  // context flag: block on synchronisation

}  // namespace

// Out-of-range ids, negative ones included, get the same text as id 0.
const char* ParamName(int id) { return id >= 0 && id < nvenc::param_count ? kParamNames[id] : "UNDEFINED"; }

// The number of int32 values a parameter takes. SetEncoderParam copies and prints exactly this
// many, so the pointer for a size, a frame rate or an aspect ratio must reach 2 or 3 values.
int ParamValueCount(int id) {
  switch (id) {
    case nvenc::param_out_size:
    case nvenc::param_frame_rate:
    case nvenc::param_in_size:
      return 2;
    case nvenc::param_aspect_ratio:
      return 3;
    default:
      return 1;
  }
}

// Packs the version as (major << 4) + minor, so 3.5 becomes 0x35, and walks the table until the -1
// row. Unknown versions are logged and get 192.
int MapSMtoCores(int major, int minor) {
  struct SmCores {
    int sm;  // 0xMm
    int cores;
  };
  static const SmCores kTable[] = {{0x10, 8},   {0x11, 8},   {0x12, 8},   {0x13, 8}, {0x20, 32},
                                   {0x21, 48},  {0x30, 192}, {0x35, 192}, {-1, -1}};
  for (int i = 0; kTable[i].sm != -1; ++i)
    if (kTable[i].sm == ((major << 4) + minor)) return kTable[i].cores;
  std::printf("MapSMtoCores for SM %d.%d is undefined.  Default to use %d Cores/SM\n", major, minor, 192);
  return 192;
}

// Configure accepts only these input formats. Encode converts each of them to nv12 on the device.
bool IsEncodableInputFormat(uint32_t pixel_format) {
  static constexpr uint32_t kFormats[] = {pixel_format_nv12, pixel_format_yuva, pixel_format_yuyv,
                                          pixel_format_rgba32, pixel_format_bgra32};
  for (uint32_t f : kFormats)
    if (f == pixel_format) return true;
  return false;
}

// Formats not named here, rgba32 and bgra32 among them, map to uyvy. Encode overrides the frame's
// surface format with nv12 for every picture.
int ToNvSurfaceFormat(uint32_t pixel_format) {
  switch (pixel_format) {
    case pixel_format_yuyv:
      return nvenc::surface_yuy2;
    case pixel_format_yuv420:
    case pixel_format_yv12:
      return nvenc::surface_yv12;
    case pixel_format_nv12:
      return nvenc::surface_nv12;
    default:
      return nvenc::surface_uyvy;
  }
}

// Logs the session result and converts it: success gives 0, the two named failures give -1 and -2,
// and any other code is made negative.
int MapEncodeResult(NvResult r) {
  if (r == nvenc::kOk) {
    std::printf("NVEncodeFrame -> S_OK\n");
    return 0;
  }
  if (r == nvenc::kFail) {
    std::printf("NVEncodeFrame -> E_FAIL\n");
    return -1;
  }
  if (r == nvenc::kInvalidPointer) {
    std::printf("NVEncodeFrame -> E_POINTER\n");
    return -2;
  }
  std::printf("NVEncodeFrame -> %x\n", static_cast<unsigned>(r));
  return r < 0 ? r : -r;  // -|r|; the most negative code is its own
}

// The raw session result is returned, and callers compare it with kOk. The values go into a
// three-slot local first, so the log reads no more than ParamValueCount entries.
int CNvCudaEncoder::SetEncoderParam(int id, const void* values) {
  const NvResult r = api->SetParamValue(handles.encoder.get(), id, values);
  int32_t v[3] = {};
  std::memcpy(v, values, sizeof(int32_t) * static_cast<size_t>(ParamValueCount(id)));
  if (r == nvenc::kOk) {
    std::printf("  NVSetParamValue : %26s = ", ParamName(id));
    for (int i = 0; i < ParamValueCount(id); ++i) std::printf("%8d, ", v[i]);
  } else {
    std::printf("  NVSetParamValue: %26s,  hr = %08x ", ParamName(id), static_cast<unsigned>(r));
    for (int i = 0; i < ParamValueCount(id); ++i) std::printf(" %8d, ", v[i]);
    std::printf(" FAILED!");
  }
  // Only the first value picks a label.
  PrintLabel(id, v[0]);
  std::printf("\n");
  return r;
}

// Prints one GPU's attributes and returns the product of clock in kHz, multiprocessors and cores,
// or -1 when the memory size cannot be read. A failed attribute query is only logged, and the
// attributes are printed anyway.
int CNvCudaEncoder::PrintGpuAttributes(int index) {
  nvenc::GpuAttributes a{};
  a.ordinal = index;
  if (api->GetParamValue(handles.encoder.get(), nvenc::param_get_gpu_attributes, &a) != nvenc::kOk)
    std::printf("  >> NVVE_GET_GPU_ATTRIBUTES error! <<\n\n");
  // Ends the name inside the array even when the query filled all of it.
  a.name[sizeof a.name - 1] = '\0';
  size_t total = 0;
  if (api->DeviceTotalMem(&total, index) != nvenc::kCuSuccess) return -1;
  const int cores = MapSMtoCores(a.major, a.minor);
  std::printf("  GPU Device %d (SM %d.%d) : %s\n", index, a.major, a.minor, a.name);
  // Converts bytes to whole megabytes, rounded up: 1.5 MiB prints as 2.
  std::printf("  Total Memory          = %4.0f MBytes\n", std::ceil(static_cast<double>(total) / 1048576.0));
  std::printf("  GPU Clock             = %4.2f MHz\n", a.clock_khz / 1000.0);
  std::printf("  MultiProcessors/Cores = %d MPs (%d Cores)\n", a.multiprocessors, a.multiprocessors * cores);
  std::printf("  Maximum Offload Mode  = ");
  switch (a.max_offload_level) {
    case -1:
      std::printf("CPU: PEL Processing Only\n");
      break;
    case 8:
      std::printf("GPU: Motion Estimation & Intra Prediction\n");
      break;
    case 16:
      std::printf("GPU: Full Offload\n");
      break;
    default:
      break;
  }
  std::printf("\n");
  return a.clock_khz * a.multiprocessors * cores;
}

// A second Init is refused while a session exists. On failure the handles are dropped in the
// reverse order of their creation.
int CNvCudaEncoder::Init() {
  if (handles.encoder) return Fail("Init was already called");
  if (OpenSession() == 0) return 0;
  // Nothing half-made stays: Configure and Start refuse until an Init succeeds.
  handles.encoder.reset();
  handles.lock.reset();
  handles.context.reset();
  return -1;
}

// Creates the context on device 0, then the lock, then the session, and stores each handle as soon
// as it exists so that Init can drop it if a later step fails. The callbacks receive `this` as
// user data, so the object must outlive the session.
int CNvCudaEncoder::OpenSession() {
  nvenc::Context* context = nullptr;
  if (api->DeviceGet(&device, 0) != nvenc::kCuSuccess ||
      api->CtxCreate(&context, kBlockingSync, device) != nvenc::kCuSuccess || !context)
    return Fail("no device context could be created");
  handles.context.reset(context);
  nvenc::CtxLock* lock = nullptr;
  if (api->CtxLockCreate(&lock, context) != nvenc::kCuSuccess || !lock) return Fail("no context lock");
  handles.lock.reset(lock);

  api->GetHWEncodeCaps();
  nvenc::Encoder* encoder = nullptr;
  if (api->CreateEncoder(&encoder) != nvenc::kOk || !encoder) return Fail("no encoder session");
  handles.encoder.reset(encoder);
  if (api->SetCodec(encoder, nvenc::kCodecH264) != nvenc::kOk) return Fail("the session has no H.264 codec");
  const nvenc::Callbacks callbacks{&OnAcquireBitstream, &OnReleaseBitstream, &OnBeginFrame, &OnEndFrame};
  if (api->RegisterCB(encoder, &callbacks, this) != nvenc::kOk) return Fail("the callbacks were refused");

  device_memory_input = true;
  int32_t gpus = 0;
  // Listing the GPUs only prints; if the count query fails, the listing is skipped.
  if (api->GetParamValue(encoder, nvenc::param_get_gpu_count, &gpus) == nvenc::kOk)
    for (int i = 0; i < gpus; ++i) PrintGpuAttributes(i);

  const int32_t on = 1;
  if (SetEncoderParam(nvenc::param_device_memory_input, &on) != nvenc::kOk) return -1;
  if (SetEncoderParam(nvenc::param_device_ctx_lock, &lock) != nvenc::kOk) return -1;
  return 0;
}

// Must come after a successful Init and before Start, because Start builds the hardware encoder
// from what is sent here. Each call resets the byte count and may grow the bitstream buffer but
// never shrinks it.
int CNvCudaEncoder::Configure(const VideoEncoderParams* p) {
  if (!p) return Fail("no parameters");
  if (!handles.encoder) return Fail("Configure before a successful Init");
  // Refused here, not at every Encode after Start.
  if (!IsEncodableInputFormat(p->input_format)) {
    std::fprintf(stderr, "h264 encoder: input format %u cannot be converted to nv12\n", p->input_format);
    return -1;
  }
  params = *p;
  bitstream_bytes = 0;
  // Two bytes per output pixel, so 1920x1080 needs 4,147,200 bytes. The 64-bit product is checked
  // against INT_MAX because the capacity is handed to the session as an int.
  const uint64_t needed = uint64_t{p->output_width} * p->output_height * 2;
  if (needed == 0 || needed > INT_MAX) return Fail("the output size is impossible");
  if (bitstream_buffer.size() < needed) bitstream_buffer.assign(static_cast<size_t>(needed), 0);
  bitstream_capacity = static_cast<int>(bitstream_buffer.size());

  // The settings file supplies the defaults. The fields set below override them, and a field
  // behind a range check keeps the file's value when the caller's value is out of range.
  ReadEncoderConfig(&config, ModuleRelativePath(kEncoderConfigFile));

  config.picture_struct = nvenc::picture_frame;
  config.surface_format = ToNvSurfaceFormat(p->input_format);
  config.input_width = static_cast<int32_t>(p->input_width);
  config.input_height = static_cast<int32_t>(p->input_height);
  config.output_width = static_cast<int32_t>(p->output_width);
  config.output_height = static_cast<int32_t>(p->output_height);
  // Values 0, 1 and 2 select 4:3, 16:9 and 1:1; larger values keep the file's ratio.
  static const int32_t kAspects[3][2] = {{4, 3}, {16, 9}, {1, 1}};
  if (p->aspect_ratio <= 2) {
    config.aspect_ratio[0] = kAspects[p->aspect_ratio][0];
    config.aspect_ratio[1] = kAspects[p->aspect_ratio][1];
    config.aspect_ratio[2] = 0;
  }
  if (p->field_mode <= 2) config.field_mode = static_cast<int32_t>(p->field_mode);
  // Follows the mode in force, also one kept from the settings file.
  field_encoding = config.field_mode == 1 || config.field_mode == 2;
  // A fixed GOP turns dynamic GOP off. b_frames plus one is the P interval, so 2 B frames give 3.
  config.dynamic_gop = p->fixed_gop == 0 ? 1 : 0;
  config.p_interval = static_cast<int32_t>(p->b_frames + 1);
  config.idr_period = static_cast<int32_t>(p->idr_period);
  // Swaps the caller's 1 and 2 into the session's 2 and 1; 0 and 3 pass through unchanged.
  static const int32_t kRateControl[4] = {0, 2, 1, 3};
  if (p->rate_control <= 3) config.rate_control = kRateControl[p->rate_control];
  config.avg_bitrate = static_cast<int32_t>(p->avg_bitrate);
  config.peak_bitrate = static_cast<int32_t>(p->peak_bitrate);
  if (p->preset >= -1 && p->preset <= 6) config.preset = p->preset;
  // The file's frame rate is kept unless both parts are non-zero.
  if (p->frame_rate_num != 0 && p->frame_rate_den != 0) {
    config.frame_rate[0] = static_cast<int32_t>(p->frame_rate_num);
    config.frame_rate[1] = static_cast<int32_t>(p->frame_rate_den);
  }

  // -1 is set first so that a query which writes nothing leaves that level in place.
  config.offload_level = -1;
  api->GetParamValue(handles.encoder.get(), nvenc::param_gpu_offload_level_max, &config.offload_level);
  switch (config.offload_level) {
    case -1:
      std::printf("Offload Default (CPU: PEL Processing\n)");
      break;
    case 8:
      std::printf("Offload Motion Estimators\n");
      break;
    case 16:
      std::printf("Offload Full Encode\n)");
      break;
    default:
      break;
  }

  const int32_t gpu = 0;
  const int32_t out_size[2] = {config.output_width, config.output_height};
  const int32_t in_size[2] = {config.input_width, config.input_height};
  // Settings are sent in this order, and the first refused one ends Configure with -1, leaving the
  // earlier ones applied. Slice count goes only when positive, and the preset only when it is not
  // -1.
  struct Setting {
    int id;
    const void* values;
    bool send;
  };
  const Setting settings[] = {
      {nvenc::param_force_gpu_selection, &gpu, true},
      {nvenc::param_gpu_offload_level, &config.offload_level, true},
      {nvenc::param_out_size, out_size, true},
      {nvenc::param_in_size, in_size, true},
      {nvenc::param_aspect_ratio, config.aspect_ratio, true},
      {nvenc::param_field_enc_mode, &config.field_mode, true},
      {nvenc::param_p_interval, &config.p_interval, true},
      {nvenc::param_idr_period, &config.idr_period, true},
      {nvenc::param_dynamic_gop, &config.dynamic_gop, true},
      {nvenc::param_rc_type, &config.rate_control, true},
      {nvenc::param_avg_bitrate, &config.avg_bitrate, true},
      {nvenc::param_peak_bitrate, &config.peak_bitrate, true},
      {nvenc::param_qp_level_intra, &config.qp_intra, true},
      {nvenc::param_qp_level_inter_p, &config.qp_p, true},
      {nvenc::param_qp_level_inter_b, &config.qp_b, true},
      {nvenc::param_frame_rate, config.frame_rate, true},
      {nvenc::param_deblock_mode, &config.deblock_mode, true},
      {nvenc::param_profile_level, &config.profile_level, true},
      {nvenc::param_force_intra, &config.force_intra, true},
      {nvenc::param_force_idr, &config.force_idr, true},
      {nvenc::param_clear_stat, &config.clear_stat, true},
      {nvenc::param_set_deinterlace, &config.deinterlace, true},
      {nvenc::param_slice_count, &config.slice_count, config.slice_count > 0},
      {nvenc::param_presets, &config.preset, config.preset != -1},
      {nvenc::param_disable_cabac, &config.disable_cabac, true},
      {nvenc::param_nalu_framing_type, &config.nalu_framing_type, true},
      {nvenc::param_disable_sps_pps, &config.disable_sps_pps, true},
  };
  for (const Setting& s : settings)
    if (s.send && SetEncoderParam(s.id, s.values) != nvenc::kOk) return -1;
  return 0;
}

// Builds the hardware encoder from everything already sent, so Configure must have run.
// frame_params is seeded here and then partly overwritten by each Encode.
int CNvCudaEncoder::Start() {
  if (!handles.encoder) return Fail("Start before a successful Init");
  if (api->CreateHWEncoder(handles.encoder.get()) != nvenc::kOk) {
    started = false;
    return Fail("the encoder could not be created with these settings");
  }
  frame_params = nvenc::EncodeFrameParams{};
  frame_params.width = config.output_width;
  frame_params.height = config.output_height;
  frame_params.pitch = config.output_width;
  frame_params.surface_format = config.surface_format;
  frame_params.picture_struct = config.picture_struct;
  frame_params.top_field_first = config.surface_format == nvenc::surface_yuy2 ? 1 : 0;
  frame_params.repeat_first_field = 0;
  frame_params.progressive_frame = config.surface_format == nvenc::surface_nv12 ? 1 : 0;
  frame_params.last_frame = 0;
  started = true;
  return 0;
}

// Copies a whole nv12 picture, luma and chroma rows together, with one 2D device copy made under
// the context lock. A 1920x1080 source gives 1080 luma rows plus 540 chroma rows.
bool CNvCudaEncoder::CopyPlaneToDevice(vornImage* destination, const vornImage& source) {
  // The library keeps nv12 as one plane, its chroma rows after the luma rows.
  const PlaneGeometry luma = pixel_format_plane(pixel_format_nv12, 0, source.width, source.height);
  const PlaneGeometry chroma = pixel_format_plane(pixel_format_nv12, 1, source.width, source.height);
  const uint64_t rows = luma.rows + chroma.rows;
  // The picture's own bytes of a row, no more than the destination holds.
  const size_t width = std::min<uint64_t>(destination->line_size[0], chroma.row_bytes);
  const nvenc::Memcpy2D copy{source.data[0], source.line_size[0], destination->data[0], destination->line_size[0],
                             width, rows};
  // The unlock runs whatever the copy returns, and the result is checked only after it.
  api->CtxLock(handles.lock.get(), 0);
  const int r = api->Memcpy2D(&copy);
  api->CtxUnlock(handles.lock.get(), 0);
  return r == nvenc::kCuSuccess;
}

// Height and pitch come from the submitted image, so fields go out at half height with their own
// pitch. Width stays as Encode set it.
NvResult CNvCudaEncoder::Submit(const CsImage& image, int picture_struct) {
  frame_params.height = static_cast<int32_t>(image.get()->height);
  frame_params.pitch = static_cast<int32_t>(image.get()->line_size[0]);
  frame_params.picture_struct = picture_struct;
  return api->EncodeFrame(handles.encoder.get(), &frame_params, 0, image.get()->data[0]);
}

// The output goes through the callbacks; dst and dst_len are unused. A picture can take three
// steps: a host-to-device copy in its own format, a conversion to nv12, and a copy into the member
// image that is submitted.
int CNvCudaEncoder::Encode(const vornImage* src, void*, int*) {
  // Both sizes must fit an int because the session takes int32 sizes.
  if (!src || src->width == 0 || src->height == 0 || src->width > INT_MAX || src->height > INT_MAX)
    return Fail("no picture");
  const int w = static_cast<int>(src->width), h = static_cast<int>(src->height);
  frame_params.width = w;
  frame_params.height = h;
  frame_params.pitch = static_cast<int32_t>(src->line_size[0]);
  frame_params.surface_format = nvenc::surface_nv12;
  frame_params.picture_buffer = nullptr;

  const vornImage* picture = src;
  if (src->memory_kind != memory_kind_device) {
    if (!device_copy_image.Ensure(memory_kind_device, static_cast<int>(src->pixel_format), w, h) ||
        VornImage_CopyImage(device_copy_image.get(), src, nullptr) != 0)
      return Fail("the picture could not be copied to the device");
    picture = device_copy_image.get();
  }
  if (picture->pixel_format != pixel_format_nv12) {
    if (!nv12_image.Ensure(memory_kind_device, pixel_format_nv12, w, h) ||
        VornCS_ConvertImgAsync(nv12_image.get(), picture, nullptr) != 0)
      return Fail("the picture's pixel format cannot be converted to nv12");
    picture = nv12_image.get();
  }
  // The pitch must stay below INT32_MAX / 2 because field encoding doubles it and passes it on as
  // int32.
  if (!picture->data[0] || picture->line_size[0] < picture->width || picture->line_size[0] > INT32_MAX / 2)
    return Fail("the nv12 picture has no plane or a pitch below its width");

  NvResult r = nvenc::kOk;
  if (field_encoding) {
    // An odd height drops its last row: 1081 gives two fields of 540.
    const int half = h / 2;
    if (!top_field_image.Ensure(memory_kind_device, pixel_format_nv12, w, half) ||
        !bottom_field_image.Ensure(memory_kind_device, pixel_format_nv12, w, half))
      return Fail("the field images could not be allocated");
    // Every other row of the one nv12 plane, luma and chroma alike, is one field.
    vornImage top = *picture;
    // Doubling the pitch, and starting the bottom field one row later, makes each view skip the
    // other field's rows: top reads rows 0, 2, 4 and bottom reads rows 1, 3, 5.
    top.line_size[0] *= 2;
    top.height = static_cast<uint32_t>(half);
    vornImage bottom = top;
    bottom.data[0] += picture->line_size[0];
    if (!CopyPlaneToDevice(top_field_image.get(), top) || !CopyPlaneToDevice(bottom_field_image.get(), bottom))
      return Fail("the fields could not be copied");
    // The bottom field is sent only if the top one succeeded, and one result reports both.
    r = Submit(top_field_image, nvenc::picture_top_field);
    if (r == nvenc::kOk) r = Submit(bottom_field_image, nvenc::picture_bottom_field);
  } else {
    if (!frame_image.Ensure(memory_kind_device, pixel_format_nv12, w, h) ||
        !CopyPlaneToDevice(frame_image.get(), *picture))
      return Fail("the frame could not be copied");
    // Resets the flags that Start set from the configured surface format.
    frame_params.progressive_frame = 1;
    frame_params.top_field_first = 0;
    r = Submit(frame_image, nvenc::picture_frame);
  }
  return MapEncodeResult(r);
}

// Does nothing unless Start succeeded. Otherwise it sends a frame with no picture and last_frame
// set, so whatever comes out arrives through the callbacks.
int CNvCudaEncoder::Stop() {
  if (!started) return 0;
  nvenc::EncodeFrameParams last = frame_params;
  last.last_frame = 1;
  last.picture_buffer = nullptr;
  return api->EncodeFrame(handles.encoder.get(), &last, 0, nullptr) == nvenc::kOk ? 0 : -1;
}

// The object deletes itself, so the caller must not use its pointer after this call.
int CNvCudaEncoder::Release() {
  delete this;
  return 0;
}

// The session writes into bitstream_buffer and is told its full capacity, so the size set in
// Configure bounds each encoded picture.
unsigned char* CNvCudaEncoder::OnAcquireBitstream(int* size, void* user) {
  auto* self = static_cast<CNvCudaEncoder*>(user);
  if (size) *size = self->bitstream_capacity;
  return self->bitstream_buffer.data();
}

// Stores the byte count that OnEndFrame passes on.
void CNvCudaEncoder::OnReleaseBitstream(int bytes, unsigned char*, void* user) {
  static_cast<CNvCudaEncoder*>(user)->bitstream_bytes = bytes;
}

void CNvCudaEncoder::OnBeginFrame(const nvenc::BeginFrameInfo*, void*) {}

// A missing info, or a picture type outside 1 to 3, is reported as 1. The byte count handed on is
// the one from the most recent OnReleaseBitstream.
void CNvCudaEncoder::OnEndFrame(const nvenc::EndFrameInfo* info, void* user) {
  auto* self = static_cast<CNvCudaEncoder*>(user);
  const int type = info ? info->picture_type : 0;
  self->picture_type = type >= 1 && type <= 3 ? type : 1;
  if (self->params.on_encoded)
    self->params.on_encoded(self->params.user_data, self->bitstream_buffer.data(), self->bitstream_bytes,
                            self->picture_type);
}

}  // namespace vorn::codec
