// Encoder kind 1: H.264 through our encoder-session layer. Pictures are brought
// into device memory, converted to nv12, copied into an encoder-owned image and
// submitted as a frame or as two fields; the coded pictures come back through
// the session's callbacks and go on to the record's on_encoded.
#pragma once

#include <memory>
#include <vector>

#include "cs_image.h"
#include "encoder_config.h"
#include "nvenc_api.h"
#include "vorn_video_encoder.h"

namespace vorn::codec {

// Log names, value counts and value labels of the encoder parameters.
const char* ParamName(int id);
int ParamValueCount(int id);
int MapSMtoCores(int major, int minor);
int ToNvSurfaceFormat(uint32_t pixel_format);
// nv12 and the formats the colour-space library converts to it: what Encode can take.
bool IsEncodableInputFormat(uint32_t pixel_format);
// The log line of NVEncodeFrame's result and the slot result it maps to.
int MapEncodeResult(nvenc::NvResult result);

class CNvCudaEncoder final : public IVornVideoEncoder {
 public:
  explicit CNvCudaEncoder(NvEncodeApi* api = LayerApi()) : api(api), handles{api} {}

  int Init() override;
  int Configure(const VideoEncoderParams* params) override;
  int Start() override;
  // dst and dst_len are not used.
  int Encode(const vornImage* src, void* dst, int* dst_len) override;
  // Drains the pictures the session still holds (B pictures wait for their
  // reference) through the callback.
  int Stop() override;
  int Release() override;

  const NvEncoderConfig& Config() const { return config; }

  static unsigned char* OnAcquireBitstream(int* size, void* user);
  static void OnReleaseBitstream(int bytes, unsigned char* buffer, void* user);
  static void OnBeginFrame(const nvenc::BeginFrameInfo* info, void* user);
  static void OnEndFrame(const nvenc::EndFrameInfo* info, void* user);

 private:
  ~CNvCudaEncoder() = default;

  // Init's steps; -1 at the first that fails, leaving what was made to Init.
  int OpenSession();
  int SetEncoderParam(int id, const void* values);
  int PrintGpuAttributes(int index);
  bool CopyPlaneToDevice(vornImage* destination, const vornImage& source);
  nvenc::NvResult Submit(const CsImage& image, int picture_struct);

  // Closes session objects through the same calls that made them.
  struct Closer {
    NvEncodeApi* api;
    void operator()(nvenc::Encoder* e) const { api->DestroyEncoder(e); }
    void operator()(nvenc::CtxLock* l) const { api->CtxLockDestroy(l); }
    void operator()(nvenc::Context* c) const { api->CtxDestroy(c); }
  };
  template <class T>
  using Owned = std::unique_ptr<T, Closer>;

  NvEncodeApi* api;
  // Members go in reverse: the work images first, then the session, lock and context.
  struct Handles {
    explicit Handles(NvEncodeApi* api) : context(nullptr, Closer{api}), lock(nullptr, Closer{api}),
                                         encoder(nullptr, Closer{api}) {}
    Owned<nvenc::Context> context;
    Owned<nvenc::CtxLock> lock;
    Owned<nvenc::Encoder> encoder;
  } handles;
  VideoEncoderParams params{};
  CsImage device_copy_image;
  CsImage nv12_image;
  CsImage top_field_image;
  CsImage bottom_field_image;
  CsImage frame_image;
  NvEncoderConfig config{};
  nvenc::EncodeFrameParams frame_params{};
  bool device_memory_input = false;
  bool field_encoding = false;
  bool started = false;
  std::vector<unsigned char> bitstream_buffer;
  int bitstream_capacity = 0;
  int bitstream_bytes = 0;
  int picture_type = 1;
  int device = 0;
};

}  // namespace vorn::codec
