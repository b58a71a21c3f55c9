/*
 * Splits an Annex-B byte stream into its NAL units and decodes an H.264 stream into unpadded
 * pictures with libavcodec. SplitAnnexB scans for start codes and records each unit's type, offset
 * and length. DecodeH264 runs libavcodec's H.264 parser over a padded copy of the stream and sends
 * each parsed packet to a single-threaded decoder that stops on errors. Receive collects every
 * frame the decoder releases. After the input is used up, empty parser calls and a null packet
 * flush whatever the parser and the decoder still hold.
 */
#include "platform/nvenc/testing/h264_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace nvenc::testing {

std::vector<NalUnit> SplitAnnexB(const std::vector<uint8_t>& s) {
  std::vector<NalUnit> out;
  // The 3-byte form is tested first; at 00 00 00 01 that test fails on the third byte, and the
  // 4-byte form then matches.
  auto start_code = [&](size_t i) -> size_t {  // length of a start code at i, or 0
    if (i + 3 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return 3;
    if (i + 4 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) return 4;
    return 0;
  };
  // A stream that does not open with a start code gives no units at all.
  if (s.empty() || start_code(0) == 0) return out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t sc = start_code(i);
    const size_t begin = i + sc;
    size_t end = begin;
    while (end < s.size() && start_code(end) == 0) ++end;
    // A start code at the very end has no payload and is skipped. The type is the low five bits of
    // the first byte: 0x67 & 0x1f = 7, an SPS.
    if (begin < s.size()) out.push_back({s[begin] & 0x1f, begin, end - begin});
    i = end;
  }
  return out;
}

namespace {

struct CodecContextDeleter {
  // These libavcodec free functions take the pointer's address, so each deleter hands them its own
  // copy.
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserDeleter {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Rows are copied one at a time because linesize may exceed the width.
void CopyPlane(const AVFrame* f, int plane, int w, int h, std::vector<uint8_t>* out) {
  out->resize(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) (*out)[static_cast<size_t>(r) * w + x] = f->data[plane][r * f->linesize[plane] + x];
}

// Returns true once the decoder wants more input or is finished, and false on an error or any
// format other than yuv420p.
bool Receive(AVCodecContext* ctx, AVFrame* frame, std::vector<DecodedPicture>* pictures) {
  for (;;) {
    const int r = avcodec_receive_frame(ctx, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0 || frame->format != AV_PIX_FMT_YUV420P) return false;
    DecodedPicture p;
    p.width = frame->width;
    p.height = frame->height;
    p.interlaced = frame->interlaced_frame != 0;
    CopyPlane(frame, 0, p.width, p.height, &p.y);
    // Chroma sizes round up: 64x48 gives 32x24, and an odd width of 5 would give 3.
    CopyPlane(frame, 1, (p.width + 1) / 2, (p.height + 1) / 2, &p.u);
    CopyPlane(frame, 2, (p.width + 1) / 2, (p.height + 1) / 2, &p.v);
    pictures->push_back(std::move(p));
  }
}

}  // namespace

bool DecodeH264(const std::vector<uint8_t>& stream, std::vector<DecodedPicture>* pictures) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVCodecParserContext, ParserDeleter> parser(av_parser_init(codec->id));
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!ctx || !parser || !frame || !packet) return false;
  ctx->thread_count = 1;
  // AV_EF_EXPLODE makes damaged data a decoding failure instead of a concealed picture.
  ctx->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  // The parser wants padding after its input.
  std::vector<uint8_t> data(stream);
  data.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const uint8_t* p = data.data();
  int left = static_cast<int>(stream.size());
  // A call without input flushes the parser's last picture.
  bool flushed = false;
  while (!flushed) {
    // The loop ends only after a call made with no input that yields no packet; a packet from such
    // a call resets flushed, so another empty call follows.
    flushed = left == 0;
    uint8_t* out = nullptr;
    int out_size = 0;
    const int used = av_parser_parse2(parser.get(), ctx.get(), &out, &out_size, p, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used < 0) return false;
    p += used;
    left -= used;
    if (out_size > 0) {
      packet->data = out;
      packet->size = out_size;
      if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return false;
      if (!Receive(ctx.get(), frame.get(), pictures)) return false;
      flushed = false;
    }
  }
  // A null packet starts the decoder's drain, and Receive then collects the remaining frames until
  // it reaches end of stream.
  if (avcodec_send_packet(ctx.get(), nullptr) < 0) return false;
  return Receive(ctx.get(), frame.get(), pictures);
}

}  // namespace nvenc::testing
