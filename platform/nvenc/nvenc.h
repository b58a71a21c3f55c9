// Our video-encoder layer: the encoder session calls, the driver context calls and
// the context lock that the H.264 encoder expects, carried out by libx264 on the
// CPU. "Device" memory is the colour-space library's CPU-executor memory, which
// is ordinary memory: every copy and every read of a picture is a host access.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvenc {

// Results of the session calls: 0 or a failure code in the platform's numbering.
using NvResult = int32_t;
constexpr NvResult kOk = 0;
constexpr NvResult kNotImplemented = static_cast<NvResult>(0x80004001u);
constexpr NvResult kInvalidPointer = static_cast<NvResult>(0x80004003u);
constexpr NvResult kFail = static_cast<NvResult>(0x80004005u);
constexpr NvResult kOutOfMemory = static_cast<NvResult>(0x8007000Eu);
constexpr NvResult kInvalidArg = static_cast<NvResult>(0x80070057u);

constexpr int kCodecH264 = 4;

enum SurfaceFormat : int32_t { surface_uyvy = 0, surface_yuy2 = 1, surface_yv12 = 2, surface_nv12 = 3 };
enum PictureStruct : int32_t { picture_top_field = 1, picture_bottom_field = 2, picture_frame = 3 };
// Picture types reported at the end of a picture.
enum PictureType : int32_t { picture_type_i = 1, picture_type_p = 2, picture_type_b = 3 };

// Encoder parameter ids.
enum Param : int {
  param_out_size = 1,            // 2 values: width, height
  param_aspect_ratio = 2,        // 3 values: x, y, 0
  param_field_enc_mode = 3,      // 0 frame, 1 top field first, 2 bottom field first
  param_p_interval = 4,          // B pictures + 1
  param_idr_period = 5,
  param_dynamic_gop = 6,
  param_rc_type = 7,             // 0 constant QP, 1 VBR, 2 CBR, 3 VBR with minimum QP
  param_avg_bitrate = 8,         // bits per second
  param_peak_bitrate = 9,
  param_qp_level_intra = 10,
  param_qp_level_inter_p = 11,
  param_qp_level_inter_b = 12,
  param_frame_rate = 13,         // 2 values: numerator, denominator
  param_deblock_mode = 14,
  param_profile_level = 15,      // profile in the low byte, level in the second (255 = auto)
  param_force_intra = 16,        // one-shot: the next picture is intra
  param_force_idr = 17,          // one-shot: the next picture is IDR
  param_clear_stat = 18,
  param_set_deinterlace = 19,
  param_presets = 20,            // -1 none, 0..6
  param_in_size = 21,            // 2 values
  param_stat_num_coded_frames = 22,
  param_stat_num_received_frames = 23,
  param_disable_cabac = 34,
  param_nalu_framing_type = 35,  // 0: Annex-B start codes
  param_disable_sps_pps = 36,
  param_slice_count = 37,
  param_gpu_offload_level = 38,
  param_gpu_offload_level_max = 39,
  param_get_gpu_count = 41,
  param_get_gpu_attributes = 42,
  param_force_gpu_selection = 43,
  param_device_memory_input = 44,
  param_device_ctx_lock = 45,    // value: a CtxLock*
  param_count = 46,
};

constexpr int kOffloadCpuPel = -1;

// Answer of param_get_gpu_attributes; `ordinal` selects the device on entry.
struct GpuAttributes {
  int32_t ordinal;
  char name[256];
  int32_t major;
  int32_t minor;
  int32_t clock_khz;
  int32_t multiprocessors;
  int32_t max_offload_level;
};

struct EncodeFrameParams {
  int32_t width;
  int32_t height;
  int32_t pitch;
  int32_t surface_format;
  int32_t picture_struct;
  int32_t top_field_first;
  int32_t repeat_first_field;
  int32_t progressive_frame;
  // With no picture, drains the pictures the encoder still holds.
  int32_t last_frame;
  void* picture_buffer;
};
static_assert(sizeof(EncodeFrameParams) == 48);

struct BeginFrameInfo {
  int32_t frame_number;
  int32_t picture_struct;
};
struct EndFrameInfo {
  int32_t frame_number;
  int32_t picture_type;
};

// The session's output road: acquire a buffer, fill it, release it with the byte
// count, then end the picture.
struct Callbacks {
  unsigned char* (*acquire_bitstream)(int* size, void* user);
  void (*release_bitstream)(int bytes, unsigned char* buffer, void* user);
  void (*begin_frame)(const BeginFrameInfo* info, void* user);
  void (*end_frame)(const EndFrameInfo* info, void* user);
};

struct Encoder;

NvResult NVGetHWEncodeCaps();
NvResult NVCreateEncoder(Encoder** encoder);
NvResult NVDestroyEncoder(Encoder* encoder);
NvResult NVSetCodec(Encoder* encoder, int codec);
NvResult NVRegisterCB(Encoder* encoder, const Callbacks* callbacks, void* user);
// `value` points to the parameter's 32-bit values (a CtxLock* for param_device_ctx_lock).
NvResult NVSetParamValue(Encoder* encoder, int id, const void* value);
NvResult NVGetParamValue(Encoder* encoder, int id, void* value);
// Opens the encoder with the parameters set so far; again after new settings.
NvResult NVCreateHWEncoder(Encoder* encoder);
// Copies the sequence and picture parameter sets into buffer (Annex-B).
NvResult NVGetSPSPPS(Encoder* encoder, unsigned char* buffer, int size, int* written);
// Encodes one nv12 picture (one plane: luma rows, then interleaved chroma rows
// from row `height`). Two field pictures, top and bottom, make one frame.
NvResult NVEncodeFrame(Encoder* encoder, const EncodeFrameParams* params, int flags, void* picture);

// Driver context calls: 0 success, else a driver error code.
constexpr int kCuSuccess = 0;
constexpr int kCuErrorInvalidValue = 1;
constexpr int kCuErrorInvalidDevice = 101;
constexpr int kCuErrorInvalidContext = 201;

struct Context;
struct CtxLock;

// A 2-D copy between two pitched allocations.
struct Memcpy2D {
  const void* src;
  size_t src_pitch;
  void* dst;
  size_t dst_pitch;
  size_t width_bytes;
  size_t height;
};

int cuDeviceGet(int* device, int ordinal);
int cuCtxCreate(Context** context, unsigned flags, int device);
int cuCtxDestroy(Context* context);
int cuDeviceTotalMem(size_t* bytes, int device);
int cuMemcpy2D(const Memcpy2D* copy);

int cuvidCtxLockCreate(CtxLock** lock, Context* context);
int cuvidCtxLockDestroy(CtxLock* lock);
int cuvidCtxLock(CtxLock* lock, unsigned flags);
int cuvidCtxUnlock(CtxLock* lock, unsigned flags);

}  // namespace nvenc
