// The encoder-session layer: parameter checks, frames and fields in, decodable
// Annex-B pictures out through the callbacks, delayed pictures drained.
#include "platform/nvenc/nvenc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/nvenc/testing/h264_stream.h"

namespace nvenc {
namespace {

using testing::DecodedPicture;
using testing::SplitAnnexB;

// Both sizes are even, so the nv12 chroma plane has kH / 2 = 24 rows and each field below has kH /
// 2 = 24 luma rows.
constexpr int kW = 64, kH = 48;

// One session with callbacks that keep every picture.
class Session : public ::testing::Test {
 protected:
  // The encoder is only configured here, not opened: each test makes its own Set calls and then
  // calls NVCreateHWEncoder, and PicturesThatDoNotFitAreRefusedWithoutOutput encodes once before
  // opening to see kFail.
  void SetUp() override {
    ASSERT_EQ(NVCreateEncoder(&enc_), kOk);
    ASSERT_EQ(NVSetCodec(enc_, kCodecH264), kOk);
    // The third slot stays empty; the tests watch only Acquire, Release and End, and `this` comes
    // back as their user pointer.
    const Callbacks cb{&Acquire, &Release, nullptr, &End};
    ASSERT_EQ(NVRegisterCB(enc_, &cb, this), kOk);
    // 6144 bytes for one picture; PicturesThatDoNotFitAreRefusedWithoutOutput shrinks it to 8 to
    // make output fail.
    buffer_.resize(kW * kH * 2);
    Set(param_out_size, {kW, kH});
    Set(param_in_size, {kW, kH});
    Set(param_rc_type, {0});
  }
  void TearDown() override { EXPECT_EQ(NVDestroyEncoder(enc_), kOk); }

  // An ASSERT in a helper only returns from the helper; `<< id` names the parameter that was
  // refused.
  void Set(int id, std::vector<int32_t> v) { ASSERT_EQ(NVSetParamValue(enc_, id, v.data()), kOk) << id; }

  // Reports buffer_'s size at each call, so a later resize of buffer_ changes how much the encoder
  // may write.
  static unsigned char* Acquire(int* size, void* user) {
    auto* s = static_cast<Session*>(user);
    *size = static_cast<int>(s->buffer_.size());
    return s->buffer_.data();
  }
  // Each picture is kept on its own and also appended to stream_, so stream_ is the whole Annex-B
  // stream in output order for the decoder.
  static void Release(int bytes, unsigned char* buffer, void* user) {
    auto* s = static_cast<Session*>(user);
    s->pictures_.emplace_back(buffer, buffer + bytes);
    s->stream_.insert(s->stream_.end(), buffer, buffer + bytes);
  }
  // One entry per finished picture, in callback order, which lets a test look for a given picture
  // type.
  static void End(const EndFrameInfo* info, void* user) {
    static_cast<Session*>(user)->types_.push_back(info->picture_type);
  }

  // A moving gradient in one nv12 plane of pitch kW + 16.
  static std::vector<uint8_t> Picture(int w, int h, int pitch, int seed) {
    // Luma rows, then h / 2 rows of interleaved U and V; with pitch 80 that is 80 * 72 = 5760
    // bytes, and the columns past w stay 0.
    std::vector<uint8_t> p(static_cast<size_t>(pitch) * (h + h / 2), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p[y * pitch + x] = static_cast<uint8_t>(16 + ((x * 3 + y * 2 + seed * 4) % 200));
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w; ++x) p[(h + y) * pitch + x] = static_cast<uint8_t>(x % 2 ? 100 + y : 150 - y);
    return p;
  }

  // The eighth field is 1 only for whole frames; the picture is read from the caller's buffer at
  // the given pitch and height.
  NvResult EncodeFrame(std::vector<uint8_t>& picture, int pitch, int structure = picture_frame, int h = kH) {
    EncodeFrameParams p{kW, h, pitch, surface_nv12, structure, 0, 0, structure == picture_frame, 0, nullptr};
    return NVEncodeFrame(enc_, &p, 0, picture.data());
  }
  NvResult Drain() {
    // Differs from EncodeFrame by a null picture and a ninth field of 1;
    // DelayedBPicturesAreDrainedByTheLastFrame shows this call releases every picture still held.
    EncodeFrameParams p{kW, kH, kW, surface_nv12, picture_frame, 0, 0, 1, 1, nullptr};
    return NVEncodeFrame(enc_, &p, 0, nullptr);
  }

  Encoder* enc_ = nullptr;
  std::vector<unsigned char> buffer_;
  std::vector<std::vector<uint8_t>> pictures_;
  std::vector<uint8_t> stream_;
  std::vector<int> types_;
};

struct ParamCase {
  int id;
  std::vector<int32_t> values;
  NvResult expected;
};

TEST_F(Session, ParametersOutsideWhatTheEncoderTakesAreRefused) {
  // Each limit is tried on both sides where it has two: 720x480 is taken, while 721 wide and 0
  // wide are refused.
  const ParamCase cases[] = {
      {param_out_size, {720, 480}, kOk},        {param_out_size, {721, 480}, kInvalidArg},
      {param_out_size, {0, 480}, kInvalidArg},  {param_field_enc_mode, {2}, kOk},
      {param_field_enc_mode, {3}, kNotImplemented},
      {param_p_interval, {1}, kOk},             {param_p_interval, {0}, kInvalidArg},
      {param_idr_period, {0}, kInvalidArg},     {param_rc_type, {3}, kOk},
      {param_rc_type, {4}, kInvalidArg},        {param_qp_level_inter_b, {231}, kOk},
      {param_qp_level_intra, {-1}, kInvalidArg},
      {param_frame_rate, {30000, 1001}, kOk},   {param_frame_rate, {25, 0}, kInvalidArg},
      {param_profile_level, {0xff4d}, kOk},     {param_profile_level, {0x1f64}, kOk},
      {param_profile_level, {0xff4e}, kInvalidArg},
      {param_profile_level, {0x174d}, kInvalidArg},
      {param_presets, {-1}, kOk},               {param_presets, {7}, kInvalidArg},
      {param_nalu_framing_type, {1}, kNotImplemented},
      {param_gpu_offload_level, {-1}, kOk},     {param_gpu_offload_level, {16}, kNotImplemented},
      {param_force_gpu_selection, {0}, kOk},    {param_force_gpu_selection, {1}, kInvalidArg},
      {param_get_gpu_count, {1}, kNotImplemented},
      {0, {0}, kNotImplemented},                {param_count, {0}, kNotImplemented},
  };
  for (const ParamCase& c : cases) {
    std::vector<int32_t> v = c.values;
    // Pads to three values with zeros, so any parameter can read up to three int32 values however
    // few the case lists.
    v.resize(3);
    EXPECT_EQ(NVSetParamValue(enc_, c.id, v.data()), c.expected) << "id " << c.id << " value " << v[0];
  }
  // The second call passes buffer_'s bytes only to have a non-null value next to a null encoder.
  EXPECT_EQ(NVSetParamValue(enc_, param_out_size, nullptr), kInvalidPointer);
  EXPECT_EQ(NVSetParamValue(nullptr, param_out_size, buffer_.data()), kInvalidPointer);
}

// Queried before the encoder is opened.
TEST_F(Session, ReportsOneCpuDeviceWithoutOffload) {
  int32_t v = 0;
  ASSERT_EQ(NVGetParamValue(enc_, param_get_gpu_count, &v), kOk);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(NVGetParamValue(enc_, param_gpu_offload_level_max, &v), kOk);
  EXPECT_EQ(v, kOffloadCpuPel);
  GpuAttributes a{};
  ASSERT_EQ(NVGetParamValue(enc_, param_get_gpu_attributes, &a), kOk);
  EXPECT_GT(a.multiprocessors, 0);
  a.ordinal = 1;
  // Ordinal 0 from the value-initialised struct is accepted, but ordinal 1 is refused, matching a
  // device count of one.
  EXPECT_EQ(NVGetParamValue(enc_, param_get_gpu_attributes, &a), kInvalidArg);
  int32_t size[2] = {};
  ASSERT_EQ(NVGetParamValue(enc_, param_out_size, size), kOk);
  EXPECT_EQ(size[0], kW);
  EXPECT_EQ(size[1], kH);
}

TEST_F(Session, FramesComeOutAsDecodableAnnexBPictures) {
  ASSERT_EQ(NVCreateHWEncoder(enc_), kOk);
  // A pitch of 80 against a width of 64 checks that rows are read at the pitch, not packed.
  const int pitch = kW + 16;
  std::vector<std::vector<uint8_t>> in;
  for (int i = 0; i < 5; ++i) {
    in.push_back(Picture(kW, kH, pitch, i));
    ASSERT_EQ(EncodeFrame(in.back(), pitch), kOk);
  }
  ASSERT_EQ(pictures_.size(), 5u) << "without B pictures nothing waits";
  EXPECT_EQ(types_[0], picture_type_i);
  const auto first = SplitAnnexB(pictures_[0]);
  ASSERT_GE(first.size(), 3u);
  std::vector<int> kinds;
  for (const auto& n : first) kinds.push_back(n.type);
  // NAL types 7, 8 and 5 are SPS, PPS and IDR slice; all three must be in the first picture.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 7), kinds.end()) << "SPS";
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 8), kinds.end()) << "PPS";
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 5), kinds.end()) << "IDR slice";

  std::vector<DecodedPicture> out;
  ASSERT_TRUE(testing::DecodeH264(stream_, &out));
  ASSERT_EQ(out.size(), 5u);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].width, kW);
    ASSERT_EQ(out[i].height, kH);
    double error = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) error += std::abs(out[i].y[y * kW + x] - in[i][y * pitch + x]);
    EXPECT_LT(error / (kW * kH), 4.0) << "picture " << i;
    EXPECT_NEAR(out[i].u[5], 150, 12);  // U and V keep their places in the interleaved rows
    EXPECT_NEAR(out[i].v[5], 100, 12);
  }
}

TEST_F(Session, DelayedBPicturesAreDrainedByTheLastFrame) {
  // Set before opening; with a P interval of 3 the encoder holds pictures back, so fewer than 7
  // come out before Drain.
  Set(param_p_interval, {3});
  ASSERT_EQ(NVCreateHWEncoder(enc_), kOk);
  for (int i = 0; i < 7; ++i) {
    auto p = Picture(kW, kH, kW, i);
    ASSERT_EQ(EncodeFrame(p, kW), kOk);
  }
  EXPECT_LT(pictures_.size(), 7u);
  ASSERT_EQ(Drain(), kOk);
  ASSERT_EQ(pictures_.size(), 7u);
  EXPECT_NE(std::find(types_.begin(), types_.end(), picture_type_b), types_.end());
  std::vector<DecodedPicture> out;
  ASSERT_TRUE(testing::DecodeH264(stream_, &out));
  EXPECT_EQ(out.size(), 7u);
  int32_t coded = 0;
  // The counter covers all 7 frames only once the drain has released them.
  ASSERT_EQ(NVGetParamValue(enc_, param_stat_num_coded_frames, &coded), kOk);
  EXPECT_EQ(coded, 7);
}

TEST_F(Session, TwoFieldPicturesMakeOneInterlacedFrame) {
  Set(param_field_enc_mode, {1});
  ASSERT_EQ(NVCreateHWEncoder(enc_), kOk);
  const auto frame = Picture(kW, kH, kW, 3);
  // Split the frame into its fields the way the encoder's views do.
  for (int parity = 0; parity < 2; ++parity) {
    // 24 luma rows and 12 chroma rows, 2304 bytes. Row r takes frame row 2r + parity: for r = 24
    // to 35 that is rows 48 to 71, so chroma rows alternate between the two fields as well.
    std::vector<uint8_t> field(static_cast<size_t>(kW) * (kH / 2 + kH / 4));
    for (int r = 0; r < kH / 2 + kH / 4; ++r)
      std::memcpy(&field[r * kW], &frame[(2 * r + parity) * kW], kW);
    // Each field goes in with its own height, kH / 2.
    ASSERT_EQ(EncodeFrame(field, kW, parity ? picture_bottom_field : picture_top_field, kH / 2), kOk);
    EXPECT_EQ(pictures_.size(), static_cast<size_t>(parity)) << "the frame goes in with its second field";
  }
  std::vector<DecodedPicture> out;
  ASSERT_TRUE(testing::DecodeH264(stream_, &out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].interlaced);
  double error = 0;
  // With pitch kW, index i addresses the same luma pixel in the decoded picture and in the source
  // frame.
  for (int i = 0; i < kW * kH; ++i) error += std::abs(out[0].y[i] - frame[i]);
  EXPECT_LT(error / (kW * kH), 4.0);
}

TEST_F(Session, HeadersCanBeKeptOutOfTheStream) {
  Set(param_disable_sps_pps, {1});
  ASSERT_EQ(NVCreateHWEncoder(enc_), kOk);
  auto p = Picture(kW, kH, kW, 0);
  ASSERT_EQ(EncodeFrame(p, kW), kOk);
  for (const auto& n : SplitAnnexB(stream_)) EXPECT_NE(n.type, 7);
  std::vector<uint8_t> headers(256);
  int written = 0;
  // written reports the header length; resizing to it drops the unused bytes.
  ASSERT_EQ(NVGetSPSPPS(enc_, headers.data(), static_cast<int>(headers.size()), &written), kOk);
  headers.resize(static_cast<size_t>(written));
  const auto nals = SplitAnnexB(headers);
  ASSERT_EQ(nals.size(), 2u);
  EXPECT_EQ(nals[0].type, 7);
  EXPECT_EQ(nals[1].type, 8);
  // The headers are put before the pictures so the decoder sees SPS and PPS first.
  headers.insert(headers.end(), stream_.begin(), stream_.end());
  std::vector<DecodedPicture> out;
  ASSERT_TRUE(testing::DecodeH264(headers, &out));
  EXPECT_EQ(out.size(), 1u);
  // Four bytes cannot hold both headers.
  EXPECT_EQ(NVGetSPSPPS(enc_, headers.data(), 4, &written), kOutOfMemory);
}

TEST_F(Session, PicturesThatDoNotFitAreRefusedWithoutOutput) {
  auto p = Picture(kW, kH, kW, 0);
  EXPECT_EQ(EncodeFrame(p, kW), kFail) << "no encoder opened yet";
  ASSERT_EQ(NVCreateHWEncoder(enc_), kOk);
  // A height of 46 against the configured 48 is refused.
  EXPECT_EQ(EncodeFrame(p, kW, picture_frame, kH - 2), kInvalidArg);
  EXPECT_EQ(EncodeFrame(p, kW - 2), kInvalidArg) << "pitch below the width";
  EXPECT_EQ(EncodeFrame(p, kW, picture_top_field, kH / 2), kInvalidArg) << "fields in frame mode";
  EncodeFrameParams yuy2{kW, kH, kW, surface_yuy2, picture_frame, 0, 0, 1, 0, nullptr};
  EXPECT_EQ(NVEncodeFrame(enc_, &yuy2, 0, p.data()), kInvalidArg);
  // After four refusals a valid frame still encodes and gives exactly one picture, so the refusals
  // produced no output.
  EXPECT_EQ(EncodeFrame(p, kW), kOk);
  EXPECT_EQ(pictures_.size(), 1u);
  // Acquire reports the new size of 8 at the next picture.
  buffer_.resize(8);
  EXPECT_EQ(EncodeFrame(p, kW), kOutOfMemory) << "a bitstream buffer too small drops nothing silently";
}

TEST_F(Session, OpeningChecksTheWholeSetting) {
  // Settings persist across failed opens, and each NVCreateHWEncoder call can be retried once the
  // offending setting is corrected.
  Set(param_in_size, {kW + 16, kH});
  EXPECT_EQ(NVCreateHWEncoder(enc_), kNotImplemented) << "no scaling";
  Set(param_in_size, {kW, kH});
  Set(param_rc_type, {1});
  Set(param_avg_bitrate, {0});
  EXPECT_EQ(NVCreateHWEncoder(enc_), kInvalidArg);
  Set(param_avg_bitrate, {500000});
  Set(param_field_enc_mode, {1});
  Set(param_profile_level, {0xff42});
  EXPECT_EQ(NVCreateHWEncoder(enc_), kInvalidArg) << "baseline has no interlacing";
  Set(param_profile_level, {0xff64});
  EXPECT_EQ(NVCreateHWEncoder(enc_), kOk);
}

TEST(DriverCalls, CopiesAndLocksWorkOnOrdinaryMemory) {
  int device = -1;
  // Only device 0 exists.
  ASSERT_EQ(cuDeviceGet(&device, 0), kCuSuccess);
  EXPECT_EQ(cuDeviceGet(&device, 1), kCuErrorInvalidDevice);
  Context* ctx = nullptr;
  ASSERT_EQ(cuCtxCreate(&ctx, 4, device), kCuSuccess);
  CtxLock* lock = nullptr;
  ASSERT_EQ(cuvidCtxLockCreate(&lock, ctx), kCuSuccess);
  EXPECT_EQ(cuvidCtxLock(lock, 0), kCuSuccess);
  EXPECT_EQ(cuvidCtxUnlock(lock, 0), kCuSuccess);
  size_t total = 0;
  EXPECT_EQ(cuDeviceTotalMem(&total, 0), kCuSuccess);
  EXPECT_GT(total, 0u);

  std::vector<uint8_t> src(4 * 10), dst(3 * 8, 0xee);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  // Three rows of 6 bytes are copied from source pitch 10 to destination pitch 8, so byte 6 of
  // each destination row keeps its 0xee.
  const Memcpy2D copy{src.data(), 10, dst.data(), 8, 6, 3};
  ASSERT_EQ(cuMemcpy2D(&copy), kCuSuccess);
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst[r * 8 + x], src[r * 10 + x]);
    EXPECT_EQ(dst[r * 8 + 6], 0xee);
  }
  // A width of 9 exceeds the destination pitch of 8 and is refused.
  const Memcpy2D too_wide{src.data(), 10, dst.data(), 8, 9, 3};
  EXPECT_EQ(cuMemcpy2D(&too_wide), kCuErrorInvalidValue);
  // The lock is destroyed before the context it was created on.
  EXPECT_EQ(cuvidCtxLockDestroy(lock), kCuSuccess);
  EXPECT_EQ(cuCtxDestroy(ctx), kCuSuccess);
}

}  // namespace
}  // namespace nvenc
