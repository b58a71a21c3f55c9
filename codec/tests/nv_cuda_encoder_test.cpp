// The H.264 encoder: what it asks of the encoder session (against a recording
// stand-in), and whole streams through the real layer that decode.
#include "nv_cuda_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "common/pixel_format.h"
#include "platform/nvenc/testing/h264_stream.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vorn::codec::test {
namespace {

using nvenc::NvResult;

// Records every parameter and picture; answers as programmed.
class RecordingApi : public NvEncodeApi {
 public:
  // One SetParamValue call: the parameter id and as many int32 values as ParamValueCount gives for
  // it.
  struct Sent {
    int id;
    std::vector<int32_t> values;
  };
  // One EncodeFrame call: its parameters and the bytes of the picture it was sent from.
  struct Submitted {
    nvenc::EncodeFrameParams params;
    std::vector<uint8_t> rows;  // width bytes of each of the picture's rows, luma and chroma
  };

  // Hands back the address of token_ as a non-null session handle, unless the create_session step
  // is made to fail.
  NvResult CreateEncoder(nvenc::Encoder** e) override {
    if (fail == Step::create_session) return nvenc::kFail;
    *e = reinterpret_cast<nvenc::Encoder*>(&token_);
    return nvenc::kOk;
  }
  // Counts destructions and records the close; under AddressSanitizer it also notes whether the
  // memory of the last picture sent is already poisoned, which shows that the work image was freed
  // before the session.
  NvResult DestroyEncoder(nvenc::Encoder*) override {
    ++destroyed;
    closed.push_back("session");
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory is poisoned: the work image the last picture was sent from must be gone.
    if (last_picture) picture_freed_before_session = __asan_address_is_poisoned(last_picture) != 0;
#endif
    return nvenc::kOk;
  }
  // The codec is recorded before the programmed failure, so a test sees what was asked either way.
  NvResult SetCodec(nvenc::Encoder*, int codec) override {
    this->codec = codec;
    return fail == Step::set_codec ? nvenc::kFail : nvenc::kOk;
  }
  // Keeps the callbacks and their user pointer so tests can call the encoder's bitstream and
  // end-of-picture handlers directly.
  NvResult RegisterCB(nvenc::Encoder*, const nvenc::Callbacks* cb, void* user) override {
    callbacks = *cb;
    this->user = user;
    return fail == Step::register_callbacks ? nvenc::kFail : nvenc::kOk;
  }
  int DeviceGet(int* device, int ordinal) override {
    // Any non-zero result fails the device step; all other cases go on to the layer.
    return fail == Step::device ? 100 : NvEncodeApi::DeviceGet(device, ordinal);
  }
  int CtxCreate(nvenc::Context** c, unsigned flags, int device) override {
    if (fail == Step::context) return 2;
    // A success code with a null context, so the encoder must check the pointer as well as the
    // result.
    if (fail == Step::null_context) {
      *c = nullptr;
      return nvenc::kCuSuccess;
    }
    return NvEncodeApi::CtxCreate(c, flags, device);
  }
  int CtxDestroy(nvenc::Context* c) override {
    // Closes are recorded before they are carried out, so closed lists them in the order the
    // encoder makes them.
    closed.push_back("context");
    return NvEncodeApi::CtxDestroy(c);
  }
  int CtxLockCreate(nvenc::CtxLock** l, nvenc::Context* c) override {
    return fail == Step::lock ? 2 : NvEncodeApi::CtxLockCreate(l, c);
  }
  int CtxLockDestroy(nvenc::CtxLock* l) override {
    closed.push_back("lock");
    return NvEncodeApi::CtxLockDestroy(l);
  }
  // Each copy descriptor is recorded and then carried out, so the picture still reaches the work
  // image.
  int Memcpy2D(const nvenc::Memcpy2D* copy) override {
    copies.push_back(*copy);
    return NvEncodeApi::Memcpy2D(copy);
  }
  NvResult SetParamValue(nvenc::Encoder*, int id, const void* value) override {
    // The values are read as ParamValueCount(id) int32s; the call is recorded before the refusal,
    // so a refused parameter is the last entry of sent.
    Sent s{id, std::vector<int32_t>(static_cast<size_t>(ParamValueCount(id)))};
    std::memcpy(s.values.data(), value, s.values.size() * sizeof(int32_t));
    sent.push_back(s);
    return id == refuse ? nvenc::kInvalidArg : nvenc::kOk;
  }
  NvResult GetParamValue(nvenc::Encoder*, int id, void* value) override {
    // The offload limit comes from max_offload; every other id is answered by the real layer
    // instance, so device queries give what that layer reports.
    if (id == nvenc::param_gpu_offload_level_max) {
      std::memcpy(value, &max_offload, sizeof max_offload);
      return nvenc::kOk;
    }
    return NvEncodeApi::GetParamValue(layer_.get(), id, value);  // device answers of the layer
  }
  // Start creates the hardware encoder through this, so setting create_result to a failure makes
  // Start fail.
  NvResult CreateHWEncoder(nvenc::Encoder*) override { return create_result; }
  // Copies width bytes from each of height + height / 2 rows at the given pitch, the luma rows and
  // then the interleaved chroma rows; a 64x24 field gives 36 rows of 64 bytes. A call without a
  // picture records no rows. Each call takes the next programmed result, or kOk once the queue is
  // empty.
  NvResult EncodeFrame(nvenc::Encoder*, const nvenc::EncodeFrameParams* p, int, void* picture) override {
    Submitted s{*p, {}};
    if (picture) last_picture = picture;
    if (picture) {
      const int rows = p->height + p->height / 2;
      for (int r = 0; r < rows; ++r) {
        const auto* row = static_cast<const uint8_t*>(picture) + static_cast<size_t>(r) * p->pitch;
        s.rows.insert(s.rows.end(), row, row + p->width);
      }
    }
    submitted.push_back(s);
    if (results.empty()) return nvenc::kOk;
    const NvResult r = results.front();
    results.pop_front();
    return r;
  }

  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const Sent& s : sent) ids.push_back(s.id);
    return ids;
  }
  // The first recorded call with that id, or null when that id was not sent.
  const Sent* Find(int id) const {
    for (const Sent& s : sent)
      if (s.id == id) return &s;
    return nullptr;
  }

  // The Init step made to fail.
  enum class Step { none, device, context, null_context, lock, create_session, set_codec, register_callbacks };
  Step fail = Step::none;
  std::vector<std::string> closed;  // what was closed, in order
  std::vector<nvenc::Memcpy2D> copies;
  void* last_picture = nullptr;
  bool picture_freed_before_session = false;
  int codec = 0;
  int destroyed = 0;
  // The id that SetParamValue refuses with kInvalidArg; -1 by default.
  int refuse = -1;
  // The offload limit that GetParamValue reports.
  int32_t max_offload = -1;
  NvResult create_result = nvenc::kOk;
  // Results for successive EncodeFrame calls, consumed in order.
  std::deque<NvResult> results;
  nvenc::Callbacks callbacks{};
  void* user = nullptr;
  std::vector<Sent> sent;
  std::vector<Submitted> submitted;

 private:
  struct LayerCloser {
    void operator()(nvenc::Encoder* e) const { nvenc::NVDestroyEncoder(e); }
  };
  static nvenc::Encoder* NewLayer() {
    nvenc::Encoder* e = nullptr;
    nvenc::NVCreateEncoder(&e);
    return e;
  }
  int token_ = 0;
  // A real layer encoder owned for the api's lifetime and destroyed through NVDestroyEncoder by
  // LayerCloser.
  std::unique_ptr<nvenc::Encoder, LayerCloser> layer_{NewLayer()};
};

// A parameter line up to its values: the name right-aligned in 26 columns.
std::string Prefix(const std::string& name) {
  // Builds the start of a logged parameter line: "NVVE_FRAME_RATE" has 15 characters, so 11 spaces
  // come before it; names must be no longer than 26 characters.
  return "  NVSetParamValue : " + std::string(26 - name.size(), ' ') + name + " = ";
}

// What the encoder delivered: one picture type per callback, and all the bytes appended in
// delivery order.
struct Delivered {
  std::vector<int> types;
  std::vector<uint8_t> stream;
};

void OnEncoded(void* user, const unsigned char* data, int size, int picture_type) {
  auto* d = static_cast<Delivered*>(user);
  d->types.push_back(picture_type);
  d->stream.insert(d->stream.end(), data, data + size);
}

// A complete parameter set that tests start from and change one field of; the input and output
// sizes are the same.
VideoEncoderParams Record(uint32_t w, uint32_t h, Delivered* delivered) {
  VideoEncoderParams p{};
  p.input_format = pixel_format_nv12;
  p.input_width = p.output_width = w;
  p.input_height = p.output_height = h;
  p.aspect_ratio = 1;
  p.field_mode = 0;
  p.fixed_gop = 0;
  p.idr_period = 30;
  p.b_frames = 0;
  p.rate_control = 0;
  p.avg_bitrate = 2000000;
  p.peak_bitrate = 4000000;
  p.preset = -1;
  p.frame_rate_num = 25;
  p.frame_rate_den = 1;
  p.on_encoded = &OnEncoded;
  p.user_data = delivered;
  return p;
}

// Builds the encoder on api_, so every session call in these tests is recorded and can be
// programmed; TearDown releases it.
class WithRecordingApi : public ::testing::Test {
 protected:
  void TearDown() override {
    if (enc_) enc_->Release();
  }
  // Init and Configure, with their log.
  int Setup(const VideoEncoderParams& p) {
    testing::internal::CaptureStdout();
    int r = enc_->Init();
    if (r == 0) r = enc_->Configure(&p);
    log_ = testing::internal::GetCapturedStdout();
    return r;
  }
  // Returns the whole log line that holds the first match, without its newline, or an empty
  // string; on the first line rfind gives npos, and adding one wraps it to 0.
  std::string LineOf(const char* name) const {
    const size_t at = log_.find(name);
    if (at == std::string::npos) return {};
    const size_t begin = log_.rfind('\n', at) + 1;
    return log_.substr(begin, log_.find('\n', at) - begin);
  }

  RecordingApi api_;
  CNvCudaEncoder* enc_ = new CNvCudaEncoder(&api_);
  Delivered delivered_;
  std::string log_;
};

// Init alone opens the session: it selects the codec, registers the callbacks with the encoder as
// user, and sends two parameters, the first with the value 1.
TEST_F(WithRecordingApi, InitOpensTheSessionForDeviceInputUnderTheLock) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(enc_->Init(), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(api_.codec, 4);
  EXPECT_NE(api_.callbacks.acquire_bitstream, nullptr);
  EXPECT_EQ(api_.user, enc_);
  EXPECT_EQ(api_.Ids(), (std::vector<int>{44, 45}));
  EXPECT_EQ(api_.sent[0].values[0], 1);
  EXPECT_NE(log.find("  GPU Device 0 (SM 1.0) : "), std::string::npos) << log;
  EXPECT_NE(log.find("  Maximum Offload Mode  = CPU: PEL Processing Only\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  NVSetParamValue :   NVVE_DEVICE_MEMORY_INPUT =        1, \n"), std::string::npos) << log;
}

TEST_F(WithRecordingApi, ConfigureSendsTheSettingsInOrder) {
  ASSERT_EQ(Setup(Record(64, 48, &delivered_)), 0);
  // The shipped settings file: 4 slices, no preset.
  const std::vector<int> order = {44, 45, 43, 38, 1, 21, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                  13, 14, 15, 16, 17, 18, 19, 37, 34, 35, 36};
  // The ids include the two that Init sent, since Setup runs Init and Configure together.
  EXPECT_EQ(api_.Ids(), order);
  // The two sizes are sent as width, then height.
  EXPECT_EQ(api_.Find(1)->values, (std::vector<int32_t>{64, 48}));
  EXPECT_EQ(api_.Find(21)->values, (std::vector<int32_t>{64, 48}));
  EXPECT_EQ(api_.Find(2)->values, (std::vector<int32_t>{16, 9, 0}));
  EXPECT_EQ(api_.Find(4)->values[0], 1) << "P interval = B pictures + 1";
  EXPECT_EQ(api_.Find(6)->values[0], 1) << "fixed_gop 0 turns the dynamic GOP on";
  // The frame rate numerator and denominator, as given.
  EXPECT_EQ(api_.Find(13)->values, (std::vector<int32_t>{25, 1}));
  EXPECT_EQ(api_.Find(38)->values[0], -1);
  EXPECT_EQ(LineOf("NVVE_PROFILE_LEVEL"), Prefix("NVVE_PROFILE_LEVEL") + "   65357,  [Main/Auto] ");
  EXPECT_EQ(LineOf("NVVE_FRAME_RATE"), Prefix("NVVE_FRAME_RATE") + "      25,        1, ");
  EXPECT_NE(log_.find("Offload Default (CPU: PEL Processing\n)"), std::string::npos);
  // 3 is the picture structure that frames are submitted with, as opposed to 1 and 2 for the two
  // fields.
  EXPECT_EQ(enc_->Config().picture_struct, 3);
  EXPECT_EQ(enc_->Config().surface_format, 3);
}

TEST_F(WithRecordingApi, RecordValuesMapOntoTheSessionsNumbering) {
  struct Case {
    uint32_t rate_control;
    int32_t sent;
    const char* label;
  };
  // Record values against what the session gets: 1 and 2 swap places, while 0 and 3 stay as they
  // are.
  const Case rate_cases[] = {{0, 0, "[Rate Control CQP]"},
                             {1, 2, "[Rate Control CBR with QP]"},
                             {2, 1, "[Rate Control VBR]"},
                             {3, 3, "[Rate Control VBR with Min QP]"},
                             {9, 0, "[Rate Control CQP]"}};  // the file's value
  ASSERT_EQ(enc_->Init(), 0);
  for (const Case& k : rate_cases) {
    VideoEncoderParams p = Record(64, 48, &delivered_);
    p.rate_control = k.rate_control;
    // Cleared so that Find sees only this Configure's values.
    api_.sent.clear();
    testing::internal::CaptureStdout();
    ASSERT_EQ(enc_->Configure(&p), 0);
    log_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(api_.Find(7)->values[0], k.sent) << k.rate_control;
    EXPECT_NE(LineOf("NVVE_RC_TYPE").find(k.label), std::string::npos) << LineOf("NVVE_RC_TYPE");
  }
  struct Other {
    const char* what;
    void (*change)(VideoEncoderParams*);
    int id;
    std::vector<int32_t> values;  // empty: not sent
  };
  // Each entry changes one field; an empty list means the parameter must not be sent, as for
  // preset -1 and 7, and aspect 5 falls back to the file's triple.
  const Other others[] = {
      {"preset -1", [](VideoEncoderParams* p) { p->preset = -1; }, 20, {}},
      {"preset 3", [](VideoEncoderParams* p) { p->preset = 3; }, 20, {3}},
      {"preset 7 keeps the file's", [](VideoEncoderParams* p) { p->preset = 7; }, 20, {}},
      {"frame rate without denominator", [](VideoEncoderParams* p) { p->frame_rate_den = 0; }, 13, {30000, 1001}},
      {"aspect 2", [](VideoEncoderParams* p) { p->aspect_ratio = 2; }, 2, {1, 1, 0}},
      {"aspect 5 keeps the file's", [](VideoEncoderParams* p) { p->aspect_ratio = 5; }, 2, {4, 3, 0}},
      {"field mode 2", [](VideoEncoderParams* p) { p->field_mode = 2; }, 3, {2}},
      {"fixed GOP", [](VideoEncoderParams* p) { p->fixed_gop = 1; }, 6, {0}},
      {"two B pictures", [](VideoEncoderParams* p) { p->b_frames = 2; }, 4, {3}},
  };
  for (const Other& k : others) {
    VideoEncoderParams p = Record(64, 48, &delivered_);
    k.change(&p);
    api_.sent.clear();
    testing::internal::CaptureStdout();
    ASSERT_EQ(enc_->Configure(&p), 0);
    log_ = testing::internal::GetCapturedStdout();
    const RecordingApi::Sent* s = api_.Find(k.id);
    if (k.values.empty()) {
      EXPECT_EQ(s, nullptr) << k.what;
    } else {
      ASSERT_NE(s, nullptr) << k.what;
      EXPECT_EQ(s->values, k.values) << k.what;
    }
  }
  // After the last Configure, which has preset -1, no preset line is logged.
  EXPECT_EQ(LineOf("NVVE_PRESETS"), "");
}

TEST_F(WithRecordingApi, ARefusedParameterEndsConfigure) {
  struct Case {
    int refused;
    size_t sent_in_configure;
  };
  // Counts run from the start of Configure, whose first parameter is 43 and whose tenth is 7,
  // after 43, 38, 1, 21, 2, 3, 4, 5, 6; each run stops at the refused parameter.
  for (const Case& k : {Case{43, 1}, Case{7, 10}}) {
    api_.refuse = k.refused;
    api_.sent.clear();
    VideoEncoderParams p = Record(64, 48, &delivered_);
    // Init runs only once; the codec stays 0 until it has.
    if (api_.codec == 0) {
      ASSERT_EQ(enc_->Init(), 0);
    }
    api_.sent.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(enc_->Configure(&p), -1);
    log_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(api_.sent.size(), k.sent_in_configure) << k.refused;
    EXPECT_EQ(api_.sent.back().id, k.refused);
    // The refused result is logged in hex, together with FAILED.
    EXPECT_NE(log_.find("hr = 80070057"), std::string::npos) << log_;
    EXPECT_NE(log_.find(" FAILED!"), std::string::npos);
  }
}

TEST(EncodeResult, MapsToTheSlotResultAndOneLogLine) {
  struct Case {
    NvResult result;
    int mapped;
    const char* line;
  };
  // 0 stays 0 and the named failures become small negatives; an unknown result with the high bit
  // set becomes its value read as a signed 32-bit int (0x8000FFFF is -2147418113, which is
  // -0x7FFF0001), and a positive one is negated, so 5 becomes -5. Unknown codes are logged in
  // lowercase hex.
  const Case cases[] = {{0, 0, "NVEncodeFrame -> S_OK\n"},
                        {nvenc::kFail, -1, "NVEncodeFrame -> E_FAIL\n"},
                        {nvenc::kInvalidPointer, -2, "NVEncodeFrame -> E_POINTER\n"},
                        {static_cast<NvResult>(0x8000FFFFu), -0x7FFF0001, "NVEncodeFrame -> 8000ffff\n"},
                        {5, -5, "NVEncodeFrame -> 5\n"}};
  for (const Case& k : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MapEncodeResult(k.result), k.mapped);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line);
  }
}

TEST(EncoderTables, SurfaceFormatsAndCores) {
  EXPECT_EQ(ToNvSurfaceFormat(pixel_format_yuyv), 1);
  EXPECT_EQ(ToNvSurfaceFormat(pixel_format_yuv420), 2);
  EXPECT_EQ(ToNvSurfaceFormat(pixel_format_yv12), 2);
  EXPECT_EQ(ToNvSurfaceFormat(pixel_format_nv12), 3);
  // bgra32 maps to 0, with no surface format of its own.
  EXPECT_EQ(ToNvSurfaceFormat(pixel_format_bgra32), 0);
  EXPECT_EQ(MapSMtoCores(1, 3), 8);
  EXPECT_EQ(MapSMtoCores(2, 1), 48);
  testing::internal::CaptureStdout();
  // An SM that the table does not list defaults to 192 cores and prints a message.
  EXPECT_EQ(MapSMtoCores(5, 0), 192);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MapSMtoCores for SM 5.0 is undefined.  Default to use 192 Cores/SM\n");
  EXPECT_STREQ(ParamName(17), "NVVE_FORCE_IDR   (DS)");
  // Three values, the count the aspect triple uses.
  EXPECT_EQ(ParamValueCount(2), 3);
}

// A host nv12 picture: luma value 16 + row, chroma rows U = 100 + row, V = 200 - row.
HostPicture Nv12(uint32_t w, uint32_t h) {
  // Luma rows hold 16 + row; chroma rows interleave U at even x and V at odd x, so for h = 48
  // chroma row 0 is 100/200 and row 23 is 123/177. The pitch equals the width.
  return MakeHostPlane(pixel_format_nv12, w, h, w, h + h / 2, [h](uint32_t x, uint32_t r) {
    if (r < h) return static_cast<uint8_t>(16 + r);
    return static_cast<uint8_t>(x % 2 ? 200 - (r - h) : 100 + (r - h));
  });
}

TEST_F(WithRecordingApi, FieldModeSubmitsTopThenBottomField) {
  VideoEncoderParams p = Record(64, 48, &delivered_);
  p.field_mode = 2;  // bottom first: still submitted top first
  ASSERT_EQ(Setup(p), 0);
  ASSERT_EQ(enc_->Start(), 0);
  const HostPicture host = Nv12(64, 48);
  CsImage device;
  ASSERT_TRUE(UploadToDevice(host.image, &device));
  // A refused first field is reported, and its frame's second field is not sent.
  api_.results = {nvenc::kFail, nvenc::kOk};
  testing::internal::CaptureStdout();
  EXPECT_EQ(enc_->Encode(device.get(), nullptr, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NVEncodeFrame -> E_FAIL\n");
  // Only the first field was sent.
  ASSERT_EQ(api_.submitted.size(), 1u);
  // A refused second field is reported too.
  api_.submitted.clear();
  api_.results = {nvenc::kOk, nvenc::kInvalidPointer};
  testing::internal::CaptureStdout();
  // The second field's result becomes the encode's result, here -2.
  EXPECT_EQ(enc_->Encode(device.get(), nullptr, nullptr), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NVEncodeFrame -> E_POINTER\n");
  ASSERT_EQ(api_.submitted.size(), 2u);

  api_.submitted.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(enc_->Encode(device.get(), nullptr, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NVEncodeFrame -> S_OK\n");
  ASSERT_EQ(api_.submitted.size(), 2u);
  for (int f = 0; f < 2; ++f) {
    const auto& s = api_.submitted[static_cast<size_t>(f)];
    EXPECT_EQ(s.params.picture_struct, f + 1);
    EXPECT_EQ(s.params.width, 64);
    // Each field holds half of the frame's 48 rows.
    EXPECT_EQ(s.params.height, 24);
    // Field rows: luma rows f, f + 2, ...; chroma rows f, f + 2, ... of the chroma block.
    for (int r = 0; r < 24 + 12; ++r) {
      // One formula serves both blocks because the chroma block starts at row 48 = 2 * 24: field
      // 1's chroma row 24 comes from source row 49, the second chroma row.
      const uint32_t source_row = static_cast<uint32_t>(2 * r + f);
      // Column 2 of each row is compared, with source offsets that use the 64-byte pitch.
      EXPECT_EQ(s.rows[static_cast<size_t>(r) * 64 + 2], host.bytes[source_row * 64 + 2]) << "field " << f << " row " << r;
    }
  }
}

TEST_F(WithRecordingApi, HostBgraPicturesAreConvertedAndSubmittedAsFrames) {
  VideoEncoderParams p = Record(64, 48, &delivered_);
  p.field_mode = 1;
  ASSERT_EQ(Setup(p), 0);
  // A second Configure that switches back to frames must reset the field flag, so the picture goes
  // out as one progressive frame.
  p.field_mode = 0;  // back to frames: the field flag must follow
  testing::internal::CaptureStdout();
  ASSERT_EQ(enc_->Configure(&p), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(enc_->Start(), 0);
  // Mid gray in bgra32: luma 127 or 128 after the truncating conversion.
  const HostPicture bgra = MakeHostPlane(pixel_format_bgra32, 64, 48, 256, 48, [](uint32_t, uint32_t) { return 128; });
  testing::internal::CaptureStdout();
  EXPECT_EQ(enc_->Encode(&bgra.image, nullptr, nullptr), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(api_.submitted.size(), 1u);
  const auto& s = api_.submitted[0];
  EXPECT_EQ(s.params.picture_struct, 3);
  EXPECT_EQ(s.params.height, 48);
  EXPECT_EQ(s.params.progressive_frame, 1);
  EXPECT_GE(s.params.pitch, 64);
  EXPECT_NEAR(s.rows[10], 128, 1);
  // Chroma starts after the 48 luma rows of 64 bytes; gray gives neutral chroma near 128.
  EXPECT_NEAR(s.rows[48 * 64 + 10], 128, 1) << "chroma";
}

TEST_F(WithRecordingApi, EndOfPictureReportsTypesOneToThree) {
  ASSERT_EQ(Setup(Record(64, 48, &delivered_)), 0);
  int size = 0;
  unsigned char* buffer = api_.callbacks.acquire_bitstream(&size, api_.user);
  // The buffer offered holds two bytes per pixel of the 64x48 picture.
  ASSERT_EQ(size, 64 * 48 * 2);
  std::memcpy(buffer, "\0\0\0\1\x65", 5);
  api_.callbacks.release_bitstream(5, buffer, api_.user);
  // Types 2 and 3 pass through, while 7 and 0 become 1; each end of picture delivers the five
  // bytes released, 20 in all.
  for (int type : {2, 3, 7, 0}) {
    const nvenc::EndFrameInfo info{0, type};
    api_.callbacks.end_frame(&info, api_.user);
  }
  EXPECT_EQ(delivered_.types, (std::vector<int>{2, 3, 1, 1}));
  EXPECT_EQ(delivered_.stream.size(), 20u);
}

TEST_F(WithRecordingApi, FailuresAreReportedNotHidden) {
  VideoEncoderParams p = Record(64, 48, &delivered_);
  EXPECT_EQ(enc_->Configure(&p), -1) << "before Init";
  ASSERT_EQ(Setup(p), 0);
  EXPECT_EQ(enc_->Configure(nullptr), -1);
  VideoEncoderParams empty = p;
  empty.output_width = 0;
  // A zero output width is refused.
  EXPECT_EQ(enc_->Configure(&empty), -1);
  // A failed hardware encoder creation fails Start; once it is restored, Start succeeds.
  api_.create_result = nvenc::kFail;
  EXPECT_EQ(enc_->Start(), -1);
  api_.create_result = nvenc::kOk;
  ASSERT_EQ(enc_->Start(), 0);
  EXPECT_EQ(enc_->Encode(nullptr, nullptr, nullptr), -1);
  const HostPicture gray = MakeHostPlane(pixel_format_gray8, 64, 48, 64, 48, [](uint32_t, uint32_t) { return 9; });
  EXPECT_EQ(enc_->Encode(&gray.image, nullptr, nullptr), -1) << "gray8 has no road to nv12";
  // Neither refused encode reached the session.
  EXPECT_TRUE(api_.submitted.empty());
  EXPECT_EQ(enc_->Stop(), 0);
  // Stop sends one last call, marked last_frame and carrying no picture.
  ASSERT_EQ(api_.submitted.size(), 1u) << "Stop drains the session";
  EXPECT_EQ(api_.submitted[0].params.last_frame, 1);
  EXPECT_TRUE(api_.submitted[0].rows.empty());
}

TEST(CNvCudaEncoderRelease, ClosesTheSessionLockAndContext) {
  RecordingApi api;
  auto* enc = new CNvCudaEncoder(&api);
  testing::internal::CaptureStdout();
  ASSERT_EQ(enc->Init(), 0);
  testing::internal::GetCapturedStdout();
  // Release after Init destroys the session exactly once.
  EXPECT_EQ(enc->Release(), 0);
  EXPECT_EQ(api.destroyed, 1);
}

TEST(CNvCudaEncoderInit, EachFailingStepIsReportedAndWhatWasOpenedIsClosed) {
  using Step = RecordingApi::Step;
  struct Case {
    Step step;
    int refuse;  // a parameter the session refuses
    const char* message;
    std::vector<std::string> closed;
  };
  // Whatever was opened before the failing step is closed in reverse order: a failed lock closes
  // the context, a failed session closes the lock and the context, and later failures close all
  // three. Parameters refused during Init fail it in the same way.
  const Case cases[] = {
      {Step::device, -1, "no device context", {}},
      {Step::context, -1, "no device context", {}},
      {Step::null_context, -1, "no device context", {}},
      {Step::lock, -1, "no context lock", {"context"}},
      {Step::create_session, -1, "no encoder session", {"lock", "context"}},
      {Step::set_codec, -1, "no H.264 codec", {"session", "lock", "context"}},
      {Step::register_callbacks, -1, "callbacks were refused", {"session", "lock", "context"}},
      {Step::none, nvenc::param_device_memory_input, "FAILED!", {"session", "lock", "context"}},
      {Step::none, nvenc::param_device_ctx_lock, "FAILED!", {"session", "lock", "context"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + std::string(" ") + std::to_string(c.refuse));
    RecordingApi api;
    api.fail = c.step;
    api.refuse = c.refuse;
    auto* enc = new CNvCudaEncoder(&api);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(enc->Init(), -1);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // No delivery target is needed, since nothing is encoded.
    VideoEncoderParams p = Record(64, 48, nullptr);
    // With the session never opened, Configure must refuse; for refused parameters the session
    // exists, so Configure is not checked.
    if (c.step != Step::none) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(enc->Configure(&p), -1) << "no session to configure";
      testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(enc->Release(), 0);
    EXPECT_EQ(api.closed, c.closed);
  }
}

TEST(CNvCudaEncoderRelease, WorkImagesGoFirstThenTheSessionLockAndContext) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "tells freed memory by AddressSanitizer's poisoning";
#else
  RecordingApi api;
  auto* enc = new CNvCudaEncoder(&api);
  Delivered delivered;
  testing::internal::CaptureStdout();
  ASSERT_EQ(enc->Init(), 0);
  VideoEncoderParams p = Record(64, 48, &delivered);
  ASSERT_EQ(enc->Configure(&p), 0);
  ASSERT_EQ(enc->Start(), 0);
  const HostPicture host = Nv12(64, 48);
  ASSERT_EQ(enc->Encode(&host.image, nullptr, nullptr), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(api.last_picture, nullptr);
  EXPECT_EQ(enc->Release(), 0);
  // The work image the last picture was sent from is freed before the session is destroyed, and
  // the session, lock and context close in that order.
  EXPECT_TRUE(api.picture_freed_before_session);
  EXPECT_EQ(api.closed, (std::vector<std::string>{"session", "lock", "context"}));
#endif
}

TEST_F(WithRecordingApi, InputFormatsWithoutARoadToNv12AreRefusedAtConfigure) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(enc_->Init(), 0);
  testing::internal::GetCapturedStdout();
  // 99 is no known format, and gray8 and yuv420 have no road here; each is refused before any
  // parameter is sent, with a message that names the format.
  for (uint32_t format : {99u, uint32_t{pixel_format_gray8}, uint32_t{pixel_format_yuv420}}) {
    VideoEncoderParams p = Record(64, 48, &delivered_);
    p.input_format = format;
    api_.sent.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(enc_->Configure(&p), -1) << format;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("input format " + std::to_string(format) + " cannot be converted to nv12"), std::string::npos)
        << err;
    EXPECT_TRUE(api_.sent.empty()) << "nothing sent for format " << format;
  }
  // nv12, bgra32 and yuyv are accepted.
  for (uint32_t format : {uint32_t{pixel_format_nv12}, uint32_t{pixel_format_bgra32}, uint32_t{pixel_format_yuyv}}) {
    VideoEncoderParams p = Record(64, 48, &delivered_);
    p.input_format = format;
    testing::internal::CaptureStdout();
    EXPECT_EQ(enc_->Configure(&p), 0) << format;
    testing::internal::GetCapturedStdout();
  }
}

// The work images follow the picture: a smaller one and then the first size again are
// each sent whole, from images of their own size.
TEST_F(WithRecordingApi, PicturesMayChangeSizeBetweenFrames) {
  ASSERT_EQ(Setup(Record(64, 48, &delivered_)), 0);
  ASSERT_EQ(enc_->Start(), 0);
  const HostPicture sizes[] = {Nv12(64, 48), Nv12(32, 20), Nv12(96, 64), Nv12(64, 48)};
  for (const HostPicture& host : sizes) {
    const uint32_t w = host.image.width, h = host.image.height;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    api_.submitted.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(enc_->Encode(&host.image, nullptr, nullptr), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(api_.submitted.size(), 1u);
    const auto& s = api_.submitted[0];
    EXPECT_EQ(s.params.width, static_cast<int32_t>(w));
    EXPECT_EQ(s.params.height, static_cast<int32_t>(h));
    // The submission holds each picture at its own size: 32x20 gives 32 * 30 = 960 bytes, from a
    // work image sized to fit it.
    ASSERT_EQ(s.rows.size(), size_t{w} * (h + h / 2));
    // Equal to the host bytes, since Nv12 packs its rows at the picture's width.
    EXPECT_EQ(s.rows, std::vector<uint8_t>(host.bytes.begin(), host.bytes.end()));
  }
}

// The copy into the encoder's image takes the picture's own bytes of a row (an odd width
// rounded up to whole chroma pairs), never the wider pitch of the encoder's image.
TEST_F(WithRecordingApi, CopiesTakeThePicturesRowsNotTheImagesPitch) {
  ASSERT_EQ(Setup(Record(64, 48, &delivered_)), 0);
  ASSERT_EQ(enc_->Start(), 0);
  for (uint32_t w : {64u, 63u, 50u}) {
    const HostPicture host = Nv12(w, 48);
    CsImage device;
    ASSERT_TRUE(UploadToDevice(host.image, &device));
    api_.copies.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(enc_->Encode(device.get(), nullptr, nullptr), 0) << w;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(api_.copies.size(), 1u);
    const nvenc::Memcpy2D& c = api_.copies[0];
    // Odd widths round up to whole chroma pairs: 63 copies 64 bytes, and 50 copies 50.
    EXPECT_EQ(c.width_bytes, size_t{(w + 1) & ~1u}) << w;
    EXPECT_LE(c.width_bytes, c.src_pitch) << w;
    EXPECT_LT(c.width_bytes, c.dst_pitch) << "the encoder's image is wider than " << w;
    // 48 luma rows plus 24 chroma rows.
    EXPECT_EQ(c.height, 72u);
  }
}

// Whole streams through the real layer.
class H264Stream : public ::testing::Test {
 protected:
  void TearDown() override { enc_->Release(); }
  // Runs Init, Configure, Start, every picture and Stop in order, keeping their stdout in log_.
  void Run(VideoEncoderParams p, const std::vector<const vornImage*>& pictures) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(enc_->Init(), 0);
    ASSERT_EQ(enc_->Configure(&p), 0);
    ASSERT_EQ(enc_->Start(), 0);
    for (const vornImage* picture : pictures) ASSERT_EQ(enc_->Encode(picture, nullptr, nullptr), 0);
    ASSERT_EQ(enc_->Stop(), 0);
    log_ = testing::internal::GetCapturedStdout();
  }
  // The default constructor uses the real layer.
  IVornVideoEncoder* enc_ = new CNvCudaEncoder;
  Delivered delivered_;
  std::string log_;
};

TEST_F(H264Stream, HostBgraPicturesDecodeWithBPictures) {
  const uint32_t w = 64, h = 48;
  std::vector<HostPicture> frames;
  for (int i = 0; i < 6; ++i)
    frames.push_back(MakeHostPlane(pixel_format_bgra32, w, h, 4 * w, h, [i](uint32_t x, uint32_t r) {
      const uint8_t level = static_cast<uint8_t>(40 + 2 * r + 10 * i);
      // Every fourth byte is alpha; the other three share one gray level, so luma follows that
      // level.
      return x % 4 == 3 ? uint8_t{255} : level;  // gray, rising down the picture and from picture to picture
    }));
  std::vector<const vornImage*> pictures;
  for (const HostPicture& f : frames) pictures.push_back(&f.image);
  VideoEncoderParams p = Record(w, h, &delivered_);
  p.input_format = pixel_format_bgra32;
  p.b_frames = 2;
  Run(p, pictures);
  // Six pictures are delivered, the first with type 1.
  ASSERT_EQ(delivered_.types.size(), 6u) << log_;
  EXPECT_EQ(delivered_.types[0], 1);
  std::vector<nvenc::testing::DecodedPicture> out;
  ASSERT_TRUE(nvenc::testing::DecodeH264(delivered_.stream, &out));
  ASSERT_EQ(out.size(), 6u);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].width, static_cast<int>(w));
    // Row 20, column 30 of output picture i should hold 40 + 40 + 10 i, within 4.
    EXPECT_NEAR(out[i].y[20 * w + 30], 40 + 2 * 20 + 10 * static_cast<int>(i), 4) << "picture " << i;
  }
}

TEST_F(H264Stream, FieldPicturesMakeInterlacedFrames) {
  const HostPicture host = Nv12(64, 48);
  CsImage device;
  ASSERT_TRUE(UploadToDevice(host.image, &device));
  VideoEncoderParams p = Record(64, 48, &delivered_);
  p.field_mode = 1;
  // The same picture is sent twice in field mode, so each frame goes out as two fields.
  Run(p, {device.get(), device.get()});
  std::vector<nvenc::testing::DecodedPicture> out;
  ASSERT_TRUE(nvenc::testing::DecodeH264(delivered_.stream, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].interlaced);
  // Every fifth row keeps its luma of 16 + r within 3, so the fields are woven back into place.
  for (int r = 0; r < 48; r += 5) EXPECT_NEAR(out[1].y[static_cast<size_t>(r) * 64 + 7], 16 + r, 3) << r;
}

}  // namespace
}  // namespace vorn::codec::test
