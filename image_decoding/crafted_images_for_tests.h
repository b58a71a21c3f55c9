// Small image files made byte by byte, of the types whose size is read before decoding: a
// picture of any size a header can promise, in a few dozen bytes.
#pragma once

#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

inline std::string Be16(unsigned v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
inline std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
inline std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }

// A JPEG frame header (marker sof) of components 1, 2, ... with the given sampling factors
// (0x11: none; 0x22: twice the samples of a 0x11 component each way).
inline std::string JpegFrame(unsigned sof, unsigned width, unsigned height, const std::vector<unsigned>& sampling) {
  std::string frame = "\x08" + Be16(height) + Be16(width) + std::string(1, static_cast<char>(sampling.size()));
  for (size_t i = 0; i < sampling.size(); ++i)
    frame += std::string{static_cast<char>(i + 1), static_cast<char>(sampling[i]), '\0'};
  return "\xFF" + std::string(1, static_cast<char>(sof)) + Be16(2 + frame.size()) + frame;
}
// A JPEG: SOI, what goes before, the frame (marker sof) of components that are not subsampled,
// what comes after it (tables and scans), EOI.
inline std::string Jpeg(unsigned sof, unsigned width, unsigned height, unsigned components,
                        const std::string& before = "", const std::string& after = "") {
  return "\xFF\xD8" + before + JpegFrame(sof, width, height, std::vector<unsigned>(components, 0x11)) + after +
         "\xFF\xD9";
}
// A JPEG segment: marker and its data.
inline std::string JpegSegment(unsigned marker, const std::string& data) {
  return "\xFF" + std::string(1, static_cast<char>(marker)) + Be16(2 + data.size()) + data;
}
// Tables under which zero bytes decode: quantisation table 0 and Huffman tables 0 whose one code
// is a 0 bit, for a DC difference of 0 and for an AC end of block. A block takes 2 bits of a
// sequential scan, 1 of a progressive one; a decoder that runs out of data fills in zeros.
inline std::string JpegZeroTables() {
  const std::string one_code_of_one_bit = std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  return JpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) +
         JpegSegment(0xC4, std::string(1, '\x00') + one_code_of_one_bit) +
         JpegSegment(0xC4, std::string(1, '\x10') + one_code_of_one_bit);
}
// A scan of the components named, of coefficients ss to se at successive approximation ahal
// (Ah << 4 | Al), then its entropy-coded data.
inline std::string JpegScan(const std::vector<unsigned>& components, unsigned ss, unsigned se, unsigned ahal,
                            const std::string& data) {
  std::string header(1, static_cast<char>(components.size()));
  for (unsigned id : components) header += std::string{static_cast<char>(id), '\0'};
  header += std::string{static_cast<char>(ss), static_cast<char>(se), static_cast<char>(ahal)};
  return JpegSegment(0xDA, header) + data;
}

// Sub-blocks of a GIF's data: the bytes in blocks of 255, then an empty one.
inline std::string GifBlocks(size_t bytes, char fill = 'd') {
  std::string out;
  for (size_t left = bytes; left > 0;) {
    const size_t n = left < 255 ? left : 255;
    out += static_cast<char>(n) + std::string(n, fill);
    left -= n;
  }
  return out + '\0';
}
// A GIF: screen size, comment bytes before the picture (in blocks of 255), the picture's size
// and its LZW data (by default enough for any picture of its size, at most 1 MiB).
inline std::string Gif(unsigned screen_w, unsigned screen_h, size_t comment, unsigned w, unsigned h,
                       size_t data = ~size_t{0}) {
  std::string gif = "GIF89a" + Le16(screen_w) + Le16(screen_h) + std::string(3, '\0');
  gif += "\x21\xFE";
  for (size_t left = comment; left > 0;) {
    const size_t n = left < 255 ? left : 255;
    gif += static_cast<char>(n) + std::string(n, 'c');
    left -= n;
  }
  gif += '\0';
  if (data == ~size_t{0}) data = std::min<size_t>(size_t{w} * h / 32 + 64, size_t{1} << 20);
  return gif + "\x2C" + Le16(0) + Le16(0) + Le16(w) + Le16(h) + std::string("\0\x02", 2) + GifBlocks(data) + "\x3B";
}

// A JPEG 2000 codestream up to its SIZ segment (and a few bytes after).
inline std::string J2k(uint32_t w, uint32_t h, uint32_t x0 = 0, uint32_t y0 = 0, unsigned components = 3) {
  std::string siz = Be16(0) + Be32(w) + Be32(h) + Be32(x0) + Be32(y0) + Be32(w) + Be32(h) + Be32(0) + Be32(0) +
                    Be16(components);
  for (unsigned i = 0; i < components; ++i) siz += std::string{'\x07', '\x01', '\x01'};
  return "\xFF\x4F\xFF\x51" + Be16(2 + siz.size()) + siz + "\xFF\xD9";
}
// A JPEG 2000 codestream of tiles and tile-parts, marker segment by marker segment.
inline std::string J2kSegment(unsigned marker, const std::string& data) {
  return Be16(marker) + Be16(2 + data.size()) + data;
}
// SIZ of a w x h picture in tiles of tw x th from the origin, of 8-bit components sampled
// (1, 1), or as given.
inline std::string J2kSiz(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, unsigned components,
                          std::vector<std::pair<unsigned, unsigned>> sampling = {}) {
  std::string siz = Be16(0) + Be32(w) + Be32(h) + Be32(0) + Be32(0) + Be32(tw) + Be32(th) + Be32(0) + Be32(0) +
                    Be16(components);
  for (unsigned i = 0; i < components; ++i)
    siz += std::string{'\x07', static_cast<char>(i < sampling.size() ? sampling[i].first : 1),
                       static_cast<char>(i < sampling.size() ? sampling[i].second : 1)};
  return J2kSegment(0xFF51, siz);
}
// COD: layers, decomposition levels, and precinct sizes (PPy << 4 | PPx) from the lowest
// resolution, or none (2^15); SOP markers allowed.
inline std::string J2kCod(unsigned layers, unsigned levels, const std::string& precincts = "") {
  const char scod = static_cast<char>((precincts.empty() ? 0 : 1) | 2);
  return J2kSegment(0xFF52, std::string{scod, 0} + Be16(layers) +
                                std::string{0, static_cast<char>(levels), 4, 4, 0, 1} + precincts);
}
inline std::string J2kCoc(unsigned component, unsigned levels, const std::string& precincts = "") {
  return J2kSegment(0xFF53, std::string{static_cast<char>(component), static_cast<char>(precincts.empty() ? 0 : 1),
                                        static_cast<char>(levels), 4, 4, 0, 1} +
                                precincts);
}
// A tile-part of the tile's parts (0: not said, as TNsot gives it).
inline std::string J2kTilePart(unsigned tile, unsigned part, const std::string& header, const std::string& body,
                               unsigned parts = 0) {
  const uint32_t length = static_cast<uint32_t>(12 + header.size() + 2 + body.size());
  return Be16(0xFF90) + Be16(10) + Be16(tile) + Be32(length) +
         std::string{static_cast<char>(part), static_cast<char>(parts)} + header + Be16(0xFF93) + body;
}
inline std::string J2kStream(const std::string& siz, const std::string& main, const std::string& tile_parts) {
  return Be16(0xFF4F) + siz + main + tile_parts + Be16(0xFFD9);
}

inline std::string Jp2Box(const char* type, const std::string& content) {
  return Be32(8 + content.size()) + type + content;
}
// A JP2 file: signature, file type, header box with ihdr, codestream box.
inline std::string Jp2(uint32_t ihdr_w, uint32_t ihdr_h, const std::string& codestream) {
  const std::string ihdr = Be32(ihdr_h) + Be32(ihdr_w) + Be16(3) + std::string("\x07\x07\x00\x00", 4);
  return Jp2Box("jP  ", "\x0D\x0A\x87\x0A") + Jp2Box("ftyp", std::string("jp2 ") + Be32(0) + "jp2 ") +
         Jp2Box("jp2h", Jp2Box("ihdr", ihdr)) + Jp2Box("jp2c", codestream);
}

// A PNG-style chunk with its CRC, as MNG and JNG files hold them.
inline std::string Chunk(const char* type, const std::string& data) {
  std::string typed = std::string(type, 4) + data;
  const uint32_t crc = FreeImage_ZLibCRC32(0, reinterpret_cast<BYTE*>(typed.data()), static_cast<DWORD>(typed.size()));
  return Be32(static_cast<uint32_t>(data.size())) + typed + Be32(crc);
}
inline const std::string kMngSignature("\x8AMNG\r\n\x1A\n", 8);
inline const std::string kJngSignature("\x8BJNG\r\n\x1A\n", 8);
inline std::string Mhdr(uint32_t w, uint32_t h) { return Chunk("MHDR", Be32(w) + Be32(h) + std::string(20, '\0')); }
inline std::string Ihdr(uint32_t w, uint32_t h, unsigned depth = 8, unsigned colour = 6) {
  return Chunk("IHDR", Be32(w) + Be32(h) + std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0, 0});
}
inline std::string Jhdr(uint32_t w, uint32_t h) {
  return Chunk("JHDR", Be32(w) + Be32(h) + std::string{'\x0A', '\x08', '\x08', 0, 0, 0, 0, 0});
}

// An IFF FORM of the given kind ("ILBM" or "PBM ") holding the chunks.
inline std::string IffChunk(const char* type, const std::string& data) {
  return std::string(type, 4) + Be32(static_cast<uint32_t>(data.size())) + data + std::string(data.size() % 2, '\0');
}
inline std::string Bmhd(unsigned w, unsigned h, unsigned planes, unsigned compression) {
  return IffChunk("BMHD", Be16(w) + Be16(h) + Be32(0) +
                              std::string{static_cast<char>(planes), 0, static_cast<char>(compression), 0} +
                              Be16(0) + "\x0A\x0B" + Be16(w) + Be16(h));
}
inline std::string Iff(const char* kind, const std::string& chunks) {
  return "FORM" + Be32(static_cast<uint32_t>(4 + chunks.size())) + kind + chunks;
}

// A version 2 PICT: the empty 512-byte header, the frame, the version and header opcodes,
// then the opcodes given (each at an even offset).
inline std::string Pict(unsigned frame_w, unsigned frame_h, const std::string& opcodes) {
  return std::string(512, '\0') + Be16(0) + Be16(0) + Be16(0) + Be16(frame_h) + Be16(frame_w) +
         std::string("\x00\x11\x02\xFF\x0C\x00", 6) + Be16(0xFFFE) + std::string(22, '\0') + opcodes +
         Be16(0x00FF);
}
// DirectBitsRect of a w x h pixmap of three components, up to its transfer mode; the rows are
// left to the caller.
inline std::string PictDirectBits(unsigned w, unsigned h, unsigned pixel_size = 32) {
  return Be16(0x009A) + Be32(0xFF) + Be16(0x8000 | (w * 4)) + Be16(0) + Be16(0) + Be16(h) + Be16(w) +
         std::string(18, '\0') + Be16(pixel_size) + Be16(3) + Be16(8) + std::string(12, '\0') +
         std::string(18, '\0');
}

// A WBMP: type 0, no extension headers, the size as multibyte integers, then the rows.
inline std::string WbmpNumber(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  for (v >>= 7; v != 0; v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}
inline std::string Wbmp(uint32_t w, uint32_t h, size_t row_bytes_given) {
  return std::string(2, '\0') + WbmpNumber(w) + WbmpNumber(h) + std::string(row_bytes_given, '\x55');
}

// An XBM of w x h pixels whose array holds the given number of values.
inline std::string Xbm(unsigned w, unsigned h, size_t values, const char* type = "char") {
  std::string xbm = "#define b_width " + std::to_string(w) + "\n#define b_height " + std::to_string(h) +
                    "\nstatic " + type + " b_bits[] = {\n";
  const bool shorts = std::string(type) == "short";
  for (size_t i = 0; i < values; ++i) xbm += shorts ? "0x0f0f, " : "0x0f, ";
  return xbm + "};\n";
}

inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Pixel data of n bytes: runs of a coding when they fit (a run of 2 bytes repeated), else a fill.
inline std::string Repeated(const std::string& unit, size_t n) {
  std::string out;
  while (out.size() + unit.size() <= n) out += unit;
  return out + std::string(n - out.size(), '\0');
}

// A BMP of the given depth and compression (0 stored, 1 RLE8), a grey palette up to 8 bits, then
// the pixel data given.
inline std::string Bmp(int32_t w, int32_t h, unsigned bpp, unsigned compression, const std::string& data) {
  const std::string info = Le32(40) + Le32(static_cast<uint32_t>(w)) + Le32(static_cast<uint32_t>(h)) + Le16(1) +
                           Le16(bpp) + Le32(compression) + std::string(20, '\0');
  std::string palette;
  for (unsigned i = 0; bpp <= 8 && i < (1u << bpp); ++i) palette += std::string(3, static_cast<char>(i)) + '\0';
  const auto offset = static_cast<uint32_t>(54 + palette.size());
  return "BM" + Le32(static_cast<uint32_t>(offset + data.size())) + Le32(0) + Le32(offset) + info + palette + data;
}
// An ICO of one picture: a bitmap header (its height counts the mask) or a PNG.
inline std::string Ico(const std::string& picture) {
  return Le16(0) + Le16(1) + Le16(1) + std::string(4, '\0') + Le16(1) + Le16(32) +
         Le32(static_cast<uint32_t>(picture.size())) + Le32(22) + picture;
}
inline std::string IcoBitmap(uint32_t w, uint32_t h, unsigned bpp, size_t data) {
  return Le32(40) + Le32(w) + Le32(2 * h) + Le16(1) + Le16(bpp) + std::string(24, '\0') + std::string(data, '\0');
}
// A PNG: IHDR, IDAT data of the given size (not a valid stream), IEND.
inline std::string Png(uint32_t w, uint32_t h, unsigned depth, unsigned colour, size_t idat) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + Ihdr(w, h, depth, colour) + Chunk("IDAT", std::string(idat, 'z')) +
         Chunk("IEND", "");
}
// A PNM of the given magic ("P1" ... "P6"), then the data.
inline std::string Pnm(const char* magic, unsigned w, unsigned h, unsigned max_value, const std::string& data) {
  std::string header = std::string(magic) + "\n# made\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  if (magic[1] != '1' && magic[1] != '4') header += std::to_string(max_value) + "\n";
  return header + data;
}
// A PCX of w x h pixels, bits a plane, planes, run-length coded or not.
inline std::string Pcx(unsigned w, unsigned h, unsigned bits, unsigned planes, bool rle, const std::string& data) {
  std::string header(128, '\0');
  header[0] = 0x0A;
  header[1] = 5;
  header[2] = rle ? 1 : 0;
  header[3] = static_cast<char>(bits);
  header.replace(8, 4, Le16(w - 1) + Le16(h - 1));
  header[65] = static_cast<char>(planes);
  header.replace(66, 2, Le16((w * bits + 15) / 16 * 2));
  return header + data;
}
// A Sun raster: stored (type 1) or byte-encoded (type 2).
inline std::string Ras(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, const std::string& data) {
  return Be32(0x59A66A95) + Be32(w) + Be32(h) + Be32(depth) + Be32(static_cast<uint32_t>(data.size())) + Be32(type) +
         Be32(0) + Be32(0) + data;
}
// A PSD of RGB channels: empty sections, the compression (0 stored, 1 PackBits), the data.
inline std::string Psd(uint32_t w, uint32_t h, unsigned channels, unsigned compression, const std::string& data) {
  return "8BPS" + Be16(1) + std::string(6, '\0') + Be16(channels) + Be32(h) + Be32(w) + Be16(8) + Be16(3) + Be32(0) +
         Be32(0) + Be32(0) + Be16(compression) + data;
}
// A little-endian TIFF of one strip: its directory first, then the data.
inline std::string Tiff(uint32_t w, uint32_t h, unsigned bits, unsigned samples, unsigned compression,
                        const std::string& data) {
  auto entry = [](unsigned id, unsigned type, uint32_t value) {
    return Le16(id) + Le16(type) + Le32(1) + (type == 3 ? Le16(value) + Le16(0) : Le32(value));
  };
  const std::string entries = entry(256, 4, w) + entry(257, 4, h) + entry(258, 3, bits) + entry(259, 3, compression) +
                              entry(262, 3, samples == 3 ? 2 : 1) + entry(273, 4, 8 + 2 + 9 * 12 + 4) +
                              entry(277, 3, samples) + entry(278, 4, h) +
                              entry(279, 4, static_cast<uint32_t>(data.size()));
  return "II*" + std::string(1, '\0') + Le32(8) + Le16(9) + entries + Le32(0) + data;
}
// A TGA of true colour (15 to 32 bits) or, at 8 bits, grey or colour-mapped (colours entries of
// 24 bits follow the header), stored or run-length coded, then the data given.
inline std::string Tga(unsigned w, unsigned h, unsigned bits, bool rle, const std::string& data, unsigned colours = 0) {
  std::string header(18, '\0');
  header[1] = colours > 0 ? 1 : 0;
  header[2] = static_cast<char>((colours > 0 ? 1 : bits == 8 ? 3 : 2) | (rle ? 8 : 0));
  if (colours > 0) header.replace(5, 3, Le16(colours) + std::string(1, 24));
  header.replace(12, 4, Le16(w) + Le16(h));
  header[16] = static_cast<char>(bits);
  return header + std::string(size_t{colours} * 3, '\x40') + data;
}
// A DDS: DXT blocks of the given FourCC, or 32-bit pixels when it is empty.
inline std::string Dds(uint32_t w, uint32_t h, const char* four_cc, const std::string& data) {
  std::string header = "DDS " + Le32(124) + Le32(0x1007) + Le32(h) + Le32(w) + std::string(56, '\0');
  header += Le32(32) + Le32(*four_cc != '\0' ? 4 : 0x41) + (*four_cc != '\0' ? std::string(four_cc, 4) : Le32(0)) +
            Le32(32) + Le32(0xFF0000) + Le32(0xFF00) + Le32(0xFF) + Le32(0xFF000000) + std::string(20, '\0');
  return header + data;
}
// An SGI of 8-bit channels, verbatim or run-length coded (its tables are part of the data).
inline std::string Sgi(unsigned w, unsigned h, unsigned channels, bool rle, size_t data) {
  std::string header = Be16(474) + std::string{rle ? '\1' : '\0', '\1'} + Be16(3) + Be16(w) + Be16(h) + Be16(channels);
  return header + std::string(512 - header.size(), '\0') + std::string(data, '\0');
}

// A Koala picture: load address and its fixed 10001 bytes.
inline std::string Koala() { return std::string("\x00\x60", 2) + std::string(10001, '\x1B'); }

}  // namespace fixture
