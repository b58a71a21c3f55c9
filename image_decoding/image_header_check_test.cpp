#include "image_header_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "crafted_images_for_tests.h"
#include "libjpeg_writer_for_tests.h"
#include "fi_bitmap.h"
#include "platform/child_memory_for_tests.h"
#include "platform/temp_dir_for_tests.h"

namespace {

using namespace fixture;
using namespace std::string_literals;

struct Case {
  const char* name;
  FREE_IMAGE_FORMAT type;
  std::string bytes;
  uint64_t width = 0, height = 0;  // 0 x 0: not known
  unsigned bits_per_pixel = 32;
  const char* problem = "";  // part of the problem given, when one must be
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A progressive JPEG stream split over two JDAT chunks, behind a JHDR.
std::string JngOf(uint32_t w, uint32_t h, const std::string& jpeg) {
  const size_t half = jpeg.size() / 2;
  return kJngSignature + Jhdr(w, h) + Chunk("JDAT", jpeg.substr(0, half)) + Chunk("IDAT", "alpha") +
         Chunk("JDAT", jpeg.substr(half)) + Chunk("IEND", "");
}

// A TIFF of Tiff()'s with its photometric interpretation set.
std::string TiffOf(unsigned photometric, uint32_t w, uint32_t h, unsigned bits, unsigned samples, const std::string& data) {
  std::string tiff = Tiff(w, h, bits, samples, 1, data);
  const size_t at = tiff.find(Le16(262) + Le16(3) + Le32(1));
  return tiff.replace(at + 8, 2, Le16(photometric));
}
// A TIFF of one tile of 16 x 16 pixels holding the data, SampleFormat given when format is not 0.
std::string TiledTiffOf(unsigned photometric, uint32_t w, uint32_t h, unsigned bits, unsigned samples, unsigned format,
                        const std::string& data) {
  auto entry = [](unsigned id, unsigned type, uint32_t value) {
    return Le16(id) + Le16(type) + Le32(1) + (type == 3 ? Le16(value) + Le16(0) : Le32(value));
  };
  const unsigned count = format != 0 ? 12 : 11;
  std::string entries = entry(256, 4, w) + entry(257, 4, h) + entry(258, 3, bits) + entry(259, 3, 1) +
                        entry(262, 3, photometric) + entry(277, 3, samples) + entry(284, 3, 1) + entry(322, 4, 16) +
                        entry(323, 4, 16) + entry(324, 4, 8 + 2 + count * 12 + 4) +
                        entry(325, 4, static_cast<uint32_t>(data.size()));
  if (format != 0) entries += entry(339, 3, format);
  return "II*" + std::string(1, '\0') + Le32(8) + Le16(count) + entries + Le32(0) + data;
}
// A PCX of Pcx()'s with the bytes a plane's row set.
std::string PcxOf(unsigned row_bytes, uint32_t w, uint32_t h, unsigned bits, unsigned planes, const std::string& data) {
  return Pcx(w, h, bits, planes, false, data).replace(66, 2, Le16(row_bytes));
}
// A GIF of Gif()'s, of no comment, with its LZW minimum code size set.
std::string GifOf(unsigned min_code_bits, unsigned w, unsigned h) {
  std::string gif = Gif(w, h, 0, w, h);
  gif[26] = static_cast<char>(min_code_bits);
  return gif;
}
// An XPM of the given info string, colour strings and rows.
std::string Xpm(const std::string& info, const std::vector<std::string>& strings) {
  std::string xpm = "/* XPM */\nstatic char *x[] = {\n\"" + info + "\"";
  for (const std::string& s : strings) xpm += ",\n\"" + s + "\"";
  return xpm + "\n};\n";
}
// A PSD of Psd()'s with its depth and colour mode set.
std::string PsdOf(unsigned depth, unsigned mode, uint32_t w, uint32_t h, unsigned channels, const std::string& data) {
  return Psd(w, h, channels, 0, data).replace(22, 4, Be16(depth) + Be16(mode));
}

std::vector<unsigned> FirstComponents(unsigned n) {
  std::vector<unsigned> ids;
  for (unsigned i = 1; i <= n; ++i) ids.push_back(i);
  return ids;
}
uint64_t Blocks(uint64_t w, uint64_t h) { return ((w + 7) / 8) * ((h + 7) / 8); }
// One scan of every component of a picture that is not subsampled, with a bit for each block.
std::string FullScan(unsigned w, unsigned h, unsigned components) {
  return JpegScan(FirstComponents(components), 0, 63, 0, std::string((components * Blocks(w, h) + 7) / 8, '\0'));
}
std::vector<Case> Cases() {
  const std::string app0 = JpegSegment(0xE0, "JFIF" + std::string(10, '\0'));
  const std::string big_progressive = Jpeg(0xC2, 32768, 16384, 3, app0);
  return {
      // JPEG: every kind of frame header, found behind other segments and stray bytes.
      {"jpeg_baseline", FIF_JPEG, Jpeg(0xC0, 640, 480, 3, app0, FullScan(640, 480, 3)), 640, 480, 32},
      // 16 bits a coefficient of 125 x 2 blocks a component, and the 24-bit picture: 126000 bytes.
      {"jpeg_progressive_keeps_coefficients", FIF_JPEG,
       Jpeg(0xC2, 1000, 10, 3, "", JpegScan({1, 2, 3}, 0, 0, 0, std::string(94, '\0'))), 1000, 10, 101},
      {"jpeg_extended_grey", FIF_JPEG, Jpeg(0xC1, 7, 9, 1, "", FullScan(7, 9, 1)), 7, 9, 32},
      {"jpeg_lossless_cmyk", FIF_JPEG, Jpeg(0xC3, 5, 6, 4, "", FullScan(5, 6, 4)), 5, 6, 32},
      {"jpeg_progressive_bomb", FIF_JPEG, big_progressive, 32768, 16384, 72},
      {"jpeg_after_stray_bytes", FIF_JPEG, Jpeg(0xC0, 3, 4, 3, app0 + "junk\xFF\xFF", FullScan(3, 4, 3)), 3, 4, 32},
      {"jpeg_segment_far_in", FIF_JPEG, Jpeg(0xC0, 3, 4, 3, JpegSegment(0xFE, std::string(70000 % 65533, 'c')) +
                                                                JpegSegment(0xFE, std::string(65533, 'c')),
                                            FullScan(3, 4, 3)),
       3, 4, 32},
      {"jpeg_height_from_dnl", FIF_JPEG, Jpeg(0xC0, 640, 0, 3), 0, 0, 32, "gives 640 x 0 pixels"},
      {"jpeg_scan_first", FIF_JPEG, "\xFF\xD8" + JpegSegment(0xDA, "x") + "\xFF\xD9", 0, 0, 32,
       "a scan comes before its frame header"},
      {"jpeg_cut_in_a_segment", FIF_JPEG, Jpeg(0xC0, 3, 4, 3, app0).substr(0, 10), 0, 0, 32,
       "the file ends before its frame header"},
      {"jpeg_length_below_2", FIF_JPEG, "\xFF\xD8\xFF\xE0" + Be16(1), 0, 0, 32, "a length of 1"},
      {"jpeg_without_soi", FIF_JPEG, "GIF89a", 0, 0, 32, "start-of-image"},
      // JPEG data: a bit for each 8 x 8 block of each component, in the scans that must code it.
      {"jpeg_one_empty_scan_over_16384_square", FIF_JPEG, Jpeg(0xC0, 16384, 16384, 3, app0, JpegScan({1, 2, 3}, 0, 63, 0, "")),
       0, 0, 32,
       "its pixel data of 0 bytes is less than what its coding needs for a 16384 x 16384 picture, at least 1572864 "
       "bytes (a bit for each of the 12582912 blocks of 8 x 8 samples of its components, in its scans)"},
      {"jpeg_frame_without_scans", FIF_JPEG, Jpeg(0xC0, 640, 480, 3), 0, 0, 32, "at least 1800 bytes"},
      // A stuffed 0xFF is one byte of data; restart markers and fill bytes are none.
      {"jpeg_stuffed_bytes_count", FIF_JPEG,
       Jpeg(0xC0, 64, 64, 1, "", JpegScan({1}, 0, 63, 0, "\xFF\x00\xFF\x00\xFF\xD0"s + std::string(6, '\0') + "\xFF\xFF")), 64,
       64, 32},
      {"jpeg_markers_are_not_data", FIF_JPEG,
       Jpeg(0xC0, 64, 64, 1, "", JpegScan({1}, 0, 63, 0, "\xFF\x00\xFF\x00\xFF\xD0"s + std::string(5, '\0') + "\xFF\xFF")), 0,
       0, 32, "its pixel data of 7 bytes is less than what its coding needs for a 64 x 64 picture, at least 8 bytes (a bit "
       "for each of the 64 blocks of 8 x 8 samples of its components, in its scans)"},
      // Cut short in its data: decoded as far as it goes.
      {"jpeg_cut_in_its_scan", FIF_JPEG, Jpeg(0xC0, 64, 64, 1, "", JpegScan({1}, 0, 63, 0, std::string(9, '\0'))).substr(0, 60),
       64, 64, 32},
      // Structure the decoder refuses.
      {"jpeg_sampling_factor_0", FIF_JPEG, "\xFF\xD8" + JpegFrame(0xC0, 8, 8, {0x10}), 0, 0, 32,
       "component 1 sampling factors of 1 x 0"},
      {"jpeg_scan_of_a_missing_component", FIF_JPEG, Jpeg(0xC0, 8, 8, 1, "", JpegScan({2}, 0, 63, 0, "ab")), 0, 0, 32,
       "a scan names component 2 twice, or one its frame does not have"},
      {"jpeg_scan_header_of_a_wrong_length", FIF_JPEG,
       Jpeg(0xC0, 8, 8, 1, "", JpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00\x00", 7))), 0, 0, 32,
       "a scan header gives 1 components in 9 bytes"},
      // FreeImage's bitmap holds 1, 3 or 4 components a pixel; libjpeg writes all of them.
      {"jpeg_two_components", FIF_JPEG, Jpeg(0xC0, 8, 8, 2, "", FullScan(8, 8, 2)), 0, 0, 32,
       "it is a JPEG of 2 colour components, which FreeImage would read as RGB of 5 bits a colour: only JPEGs of 1, "
       "3 or 4 can be shown"},
      {"jpeg_five_components", FIF_JPEG, Jpeg(0xC0, 8, 8, 5, "", FullScan(8, 8, 4)), 0, 0, 32,
       "it is a JPEG of 5 colour components, of which FreeImage's bitmap would hold one: only JPEGs of 1, 3 or 4 can "
       "be shown"},
      {"jpeg_ten_components_progressive", FIF_JPEG, Jpeg(0xC2, 500, 500, 10), 0, 0, 32,
       "it is a JPEG of 10 colour components, of which"},
      {"jpeg_eleven_components", FIF_JPEG, Jpeg(0xC0, 8, 8, 11, "", FullScan(8, 8, 4)), 0, 0, 32,
       "it is a JPEG of 11 colour components, more than libjpeg decodes"},
      {"jng_five_components", FIF_JNG, JngOf(8, 8, Jpeg(0xC0, 8, 8, 5, "", FullScan(8, 8, 4))), 0, 0, 32,
       "its JDAT data hold a JPEG of 5 colour components, of which FreeImage's bitmap would hold one"},
      // PSD of a depth FreeImage has no bitmap for: it writes each sample at its own width.
      {"psd_grey_24_bits", FIF_PSD, PsdOf(24, 1, 16, 16, 1, std::string(768, 'U')), 0, 0, 32,
       "its header gives 24 bits a channel; only 1, 8, 16 or 32 can be decoded"},
      {"psd_rgb_64_bits", FIF_PSD, PsdOf(64, 3, 4, 4, 3, std::string(384, 'U')), 0, 0, 32, "gives 64 bits a channel"},
      {"psd_grey_and_alpha_16_bits", FIF_PSD, PsdOf(16, 1, 16, 16, 2, std::string(1024, 'U')), 0, 0},
      // A Sun raster's colour map goes into the bitmap's palette, which a 24-bit one lacks.
      {"ras_24_bits_with_a_colour_map", FIF_RAS,
       Ras(4, 4, 24, 1, "").substr(0, 24) + Be32(1) + Be32(6) + "abcdef" + std::string(48, 'U'), 0, 0, 32,
       "its colour map of 6 bytes is for a 24-bit picture, which has no palette to take it"},
      {"ras_8_bits_with_a_colour_map", FIF_RAS,
       Ras(4, 4, 8, 1, "").substr(0, 24) + Be32(1) + Be32(6) + "abcdef" + std::string(16, 'U'), 0, 0},
      // TIFF samples FreeImage copies into a bitmap made for another kind of pixel.
      {"tiff_palette_of_4_samples_of_4_bits", FIF_TIFF, TiffOf(3, 8, 8, 4, 4, std::string(128, 'U')), 0, 0, 32,
       "its 4 samples of 4 bits a pixel are of a palette picture; only an index, or unsigned 8-bit indices and alpha, "
       "can be decoded"},
      {"tiff_grey_of_8_samples_of_4_bits", FIF_TIFF, TiffOf(1, 8, 8, 4, 8, std::string(256, 'U')), 0, 0, 32,
       "its 8 samples of 4 bits a pixel are too many below 8 bits to be decoded"},
      {"tiff_rgb_of_2_samples", FIF_TIFF, TiffOf(2, 8, 8, 8, 2, std::string(128, 'U')), 0, 0, 32,
       "its 2 samples of 8 bits a pixel are of an RGB picture, which needs 3 at least"},
      {"tiff_palette_and_alpha", FIF_TIFF, TiffOf(3, 8, 8, 8, 2, std::string(128, 'U')), 0, 0},
      {"tiff_grey_and_alpha_16_bits", FIF_TIFF, TiffOf(1, 8, 8, 16, 2, std::string(256, 'U')), 0, 0},
      {"tiff_rgb_16_bits", FIF_TIFF, TiffOf(2, 8, 8, 16, 3, std::string(384, 'U')), 0, 0},
      // Tiles FreeImage copies row by row into a bitmap narrower than their rows.
      {"tiff_tiled_grey_of_2_floats", FIF_TIFF, TiledTiffOf(1, 40, 8, 32, 2, 3, std::string(2048, 'U')), 0, 0, 32,
       "its 2 samples of 32 bits a pixel are in tiles, whose rows a bitmap of 32 bits a pixel cannot hold"},
      {"tiff_tiled_cmyk_of_2_samples", FIF_TIFF, TiledTiffOf(5, 40, 8, 8, 2, 0, std::string(512, 'U')), 0, 0, 32,
       "its 2 samples of 8 bits a pixel are in tiles, whose rows a bitmap of 8 bits a pixel cannot hold"},
      {"tiff_tiled_colour_filter_array_of_2_floats_of_8_bits", FIF_TIFF,
       TiledTiffOf(32803, 40, 8, 8, 2, 3, std::string(512, 'U')), 0, 0, 32, "a bitmap of 8 bits a pixel"},
      {"tiff_tiled_grey_of_8_samples_of_16_bits", FIF_TIFF, TiledTiffOf(1, 40, 8, 16, 8, 0, std::string(4096, 'U')), 0,
       0, 32, "its 8 samples of 16 bits a pixel are in tiles, whose rows a bitmap of 64 bits a pixel cannot hold"},
      {"tiff_tiled_cmyk_of_6_samples_of_16_bits", FIF_TIFF, TiledTiffOf(5, 40, 8, 16, 6, 0, std::string(3072, 'U')), 0,
       0, 32, "a bitmap of 64 bits a pixel"},
      {"tiff_tiled_cmyk_of_2_signed_bytes", FIF_TIFF, TiledTiffOf(5, 40, 8, 8, 2, 2, std::string(512, 'U')), 0, 0},
      {"tiff_tiled_grey_and_alpha", FIF_TIFF, TiledTiffOf(1, 40, 8, 8, 2, 0, std::string(512, 'U')), 0, 0},
      {"tiff_tiled_grey_of_1_double", FIF_TIFF, TiledTiffOf(1, 40, 8, 64, 1, 3, std::string(2048, 'U')), 0, 0},
      {"tiff_tiled_rgba_of_16_bits", FIF_TIFF, TiledTiffOf(2, 40, 8, 16, 4, 0, std::string(2048, 'U')), 0, 0},
      {"tiff_tiled_rgba_of_floats", FIF_TIFF, TiledTiffOf(2, 40, 8, 32, 4, 3, std::string(4096, 'U')), 0, 0},
      {"tiff_tiled_cmyk", FIF_TIFF, TiledTiffOf(5, 40, 8, 8, 4, 0, std::string(1024, 'U')), 0, 0},
      {"tiff_tiled_rgb_of_16_bits_unsigned", FIF_TIFF, TiledTiffOf(2, 40, 8, 16, 3, 1, std::string(1536, 'U')), 0, 0},
      // Icons of a negative side, for which FreeImage reads the rest of the file into its bitmap.
      {"ico_negative_width", FIF_ICO, Ico(IcoBitmap(static_cast<uint32_t>(-4), 4, 8, 2048)), 0, 0, 32,
       "its icon's bitmap header gives -4 x 8 pixels (its mask's rows included); only positive sides can be decoded"},
      {"ico_negative_height", FIF_ICO, Ico(IcoBitmap(4, static_cast<uint32_t>(-4), 8, 2048)), 0, 0, 32,
       "gives 4 x -8 pixels"},
      {"ico_of_8_bits", FIF_ICO, Ico(IcoBitmap(4, 4, 8, 1024 + 32)), 0, 0},
      // PCX planes FreeImage takes from a row buffer of the bytes a plane its header gives.
      {"pcx_rgb_of_1_byte_a_plane", FIF_PCX, PcxOf(1, 64, 4, 8, 3, std::string(768, 'U')), 0, 0, 32,
       "its header gives 1 byte a plane for rows of 64 pixels of 8 bits, which need 64"},
      {"pcx_16_colours_of_0_bytes_a_plane", FIF_PCX, PcxOf(0, 64, 4, 1, 4, std::string(128, 'U')), 0, 0, 32,
       "its header gives 0 bytes a plane for rows of 64 pixels of 1 bit, which need 8"},
      {"pcx_16_colours_of_odd_width", FIF_PCX, PcxOf(3, 17, 4, 1, 4, std::string(48, 'U')), 0, 0},
      {"pcx_rgb_of_odd_rows", FIF_PCX, PcxOf(33, 33, 4, 8, 3, std::string(396, 'U')), 0, 0},
      {"pcx_grey_of_1_byte_a_row", FIF_PCX, PcxOf(1, 64, 4, 8, 1, std::string(256, 'U')), 0, 0},
      // XPM strings FreeImage reads past (rows) or copies into a message of 256 bytes (colours).
      {"xpm_row_short_of_its_pixels", FIF_XPM, Xpm("40 2 2 4", {"aaaa c #ff0000", "bbbb c #00ff00", "a", "b"}), 0, 0, 32,
       "its row 1 of 2 has 1 character, fewer than the 160 its 40 pixels of 4 characters need"},
      {"xpm_colour_of_a_long_name", FIF_XPM, Xpm("4 2 1 1", {"a c " + std::string(600, 'q'), "aaaa", "aaaa"}), 0, 0, 32,
       "its colour 1 is given in 604 characters; only up to 234 can be decoded"},
      {"xpm_long_rows_and_a_colour_at_the_limit", FIF_XPM,
       Xpm(" 4 2 2 2 ", {"aa c #ff0000", "bb c " + std::string(229, 'q'), "aabbaabb", "bbaabbaabbaa"}), 0, 0},
      // GIF: its first picture, wherever it lies, whatever its screen (FreeImage decodes the
      // picture at its own size).
      {"gif_small", FIF_GIF, Gif(10, 400, 3, 300, 5), 300, 5},
      {"gif_small_picture_on_a_large_screen", FIF_GIF, Gif(20000, 20000, 0, 17, 13), 17, 13},
      {"gif_picture_past_64_kib", FIF_GIF, Gif(1, 1, 70000, 40000, 2), 40000, 2},
      {"gif_without_picture", FIF_GIF, Gif(1, 1, 10, 1, 1).substr(0, 30), 0, 0, 32, "no picture follows"},
      // Codes wider than 12 bits, which FreeImage looks up past its table of 4096.
      {"gif_minimum_code_size_12", FIF_GIF, GifOf(12, 8, 8), 0, 0, 32,
       "its picture's LZW data gives a minimum code size of 12 bits; only up to 11 can be decoded"},
      {"gif_minimum_code_size_255", FIF_GIF, GifOf(255, 8, 8), 0, 0, 32, "a minimum code size of 255 bits"},
      {"gif_minimum_code_size_8", FIF_GIF, GifOf(8, 8, 8), 8, 8},
      {"gif_minimum_code_size_11", FIF_GIF, GifOf(11, 8, 8), 8, 8},
      // JPEG 2000: 32 bits a sample, every component.
      {"j2k_small", FIF_J2K, J2k(300, 200, 0, 0, 1), 300, 200, 40},
      {"j2k_offset_image", FIF_J2K, J2k(300, 200, 100, 50, 3), 200, 150, 120},
      {"j2k_bomb", FIF_J2K, J2k(20000, 20000), 20000, 20000, 120},
      {"j2k_offset_past_size", FIF_J2K, J2k(300, 200, 400, 0), 0, 0, 32, "describes no pixels"},
      {"j2k_16_bit_samples", FIF_J2K, J2k(10, 10, 0, 0, 1).replace(42, 1, "\x0F"), 10, 10, 48},
      {"j2k_cut", FIF_J2K, J2k(300, 200).substr(0, 30), 0, 0, 32, "ends inside its SIZ"},
      {"jp2_codestream_counts", FIF_JP2, Jp2(10, 10, J2k(20000, 20000)), 20000, 20000, 120},
      {"jp2_ihdr_counts", FIF_JP2, Jp2(30000, 7, J2k(10, 10)), 30000, 10, 120},
      {"jp2_without_codestream", FIF_JP2, Jp2Box("jP  ", "\x0D\x0A\x87\x0A"), 0, 0, 32, "no codestream box"},
      {"jp2_box_past_end", FIF_JP2, Be32(400) + "ftyp", 0, 0, 32, "runs past the end"},
      // MNG and JNG: the frame and the first picture.
      {"mng_png_inside", FIF_MNG, kMngSignature + Mhdr(10, 10) + Ihdr(30000, 30000) + Chunk("IEND", ""), 30000, 30000},
      {"mng_frame_only", FIF_MNG, kMngSignature + Mhdr(640, 480) + Chunk("MEND", ""), 640, 480},
      {"mng_deep_png", FIF_MNG, kMngSignature + Mhdr(4, 4) + Ihdr(8, 8, 16, 6), 8, 8, 64},
      {"mng_bad_ihdr", FIF_MNG, kMngSignature + Chunk("IHDR", "short"), 0, 0, 32, "not 13 bytes"},
      {"jng_progressive_jpeg_inside", FIF_JNG, JngOf(8, 8, big_progressive), 32768, 16384, 72},
      {"jng_small", FIF_JNG, JngOf(20, 10, Jpeg(0xC0, 20, 10, 3, app0, FullScan(20, 10, 3))), 20, 10, 32},
      {"jng_empty_scan", FIF_JNG, JngOf(20, 10, Jpeg(0xC0, 16384, 16384, 3, app0, JpegScan({1, 2, 3}, 0, 63, 0, ""))),
       0, 0, 32, "its pixel data of 0 bytes is less than what its coding needs for a 16384 x 16384 picture, at least 1572864 bytes"},
      {"jng_not_jpeg_inside", FIF_JNG, JngOf(8, 8, "\x89PNG\r\n\x1a\nIHDR"), 0, 0, 32, "its JDAT data"},
      // IFF and LBM: every BMHD before BODY; the packed rows must all be there.
      {"ilbm", FIF_IFF,
       Iff("ILBM", Bmhd(320, 200, 5, 1) + IffChunk("CMAP", "rgb") + IffChunk("BODY", std::string(2000, 'x'))), 320,
       200},
      {"ilbm_bomb", FIF_IFF, Iff("ILBM", Bmhd(30000, 30000, 24, 0) + IffChunk("BODY", "")), 30000, 30000},
      {"ilbm_two_headers", FIF_IFF, Iff("ILBM", Bmhd(9, 30000, 8, 0) + Bmhd(30000, 9, 8, 0) + IffChunk("BODY", "")),
       30000, 30000},
      {"ilbm_without_body", FIF_IFF, Iff("ILBM", Bmhd(9, 9, 8, 0)), 0, 0, 32, "ends before its BODY"},
      {"lbm_packed_rows", FIF_IFF, Iff("PBM ", Bmhd(4, 2, 8, 1) + IffChunk("BODY", "\xFD\x07\x03wxyz")), 4, 2},
      {"lbm_packed_rows_cut", FIF_IFF, Iff("PBM ", Bmhd(4, 2, 8, 1) + IffChunk("BODY", "\xFD\x07\x80\x80")), 0, 0, 32,
       "its BODY data ends in row 2 of 2"},
      // A PBM's run FreeImage writes in full into its row, past its end.
      {"lbm_literal_past_its_row", FIF_IFF, Iff("PBM ", Bmhd(2, 2, 8, 1) + IffChunk("BODY", "\x7F" + std::string(128, 'x') + "\x01xx")),
       0, 0, 32, "its BODY data has a run of 128 bytes in row 1 of 2 where 2 are left of it"},
      {"lbm_repeat_past_its_row", FIF_IFF, Iff("PBM ", Bmhd(4, 2, 8, 1) + IffChunk("BODY", "\x01ww\xFD\x07\xFD\x07")), 0, 0, 32,
       "its BODY data has a run of 4 bytes in row 1 of 2 where 2 are left of it"},
      {"lbm_run_to_its_odd_row_end", FIF_IFF, Iff("PBM ", Bmhd(3, 2, 8, 1) + IffChunk("BODY", "\xFD\x07\x03wxyz")), 3, 2},
      // PICT: the frame and the bounds of the first picture opcode, or its JPEG.
      {"pict_direct_bits", FIF_PICT, Pict(64, 48, Be16(0x001E) + PictDirectBits(64, 48)), 64, 48},
      {"pict_bounds_beyond_frame", FIF_PICT, Pict(10, 10, PictDirectBits(30000, 30000)), 30000, 30000},
      {"pict_after_a_clip_and_a_comment", FIF_PICT,
       Pict(10, 10, Be16(0x0001) + Be16(10) + std::string(8, '\0') + Be16(0x00A1) + Be16(1) + Be16(3) + std::string("abc\0", 4) +
                        Be16(0x0098) + Be16(0x8010) + Be16(0) + Be16(0) + Be16(30) + Be16(20)),
       20, 30},
      {"pict_jpeg_inside", FIF_PICT, Pict(8, 8, Be16(0x8200) + Be32(400) + std::string(10, 'q') + big_progressive),
       32768, 16384, 72},
      {"pict_opcode_goes_back", FIF_PICT, Pict(8, 8, Be16(0x00D0) + Be32(0xFFFFFFFA)), 0, 0, 32, "moves backwards"},
      {"pict_ends_before_picture", FIF_PICT, Pict(8, 8, "").substr(0, 552), 0, 0, 32, "ends before its picture"},
      {"pict_quicktime_without_jpeg", FIF_PICT, Pict(8, 8, Be16(0x8200) + Be32(9999)), 0, 0, 32, "holds no JPEG"},
      // WBMP: no signature, so all its rows must be there.
      {"wbmp", FIF_WBMP, Wbmp(20, 3, 9), 20, 3},
      {"wbmp_bomb", FIF_WBMP, Wbmp(30000, 30000, 16), 0, 0, 32, "need 112500000 bytes of rows, the file has 16"},
      {"wbmp_type_1", FIF_WBMP, "\x01" + Wbmp(2, 2, 2).substr(1), 0, 0, 32, "image type 1 is unknown"},
      {"wbmp_side_above_16_bits", FIF_WBMP, Wbmp(70000, 1, 9000), 0, 0, 32, "above 65535"},
      // XBM: the defines, and every value the size needs.
      {"xbm", FIF_XBM, Xbm(10, 3, 6), 10, 3},
      {"xbm_shorts", FIF_XBM, Xbm(16, 2, 2, "short"), 16, 2},
      {"xbm_cut_data", FIF_XBM, Xbm(100, 100, 2), 0, 0, 32, "its data holds 2 of the 1300 values"},
      {"xbm_last_value_at_the_end", FIF_XBM, "#define a_width 8\n#define a_height 1\nstatic char a[] = {\n0x0f", 0, 0,
       32, "holds 0 of the 1 values"},
      {"xbm_bomb_not_counted", FIF_XBM, Xbm(30000, 30000, 1), 30000, 30000},
      // FreeImage's reader takes the values from the lines after the declaration's.
      {"xbm_values_on_the_declarations_line", FIF_XBM, "#define a_width 8\n#define a_height 1\nstatic char a[] = {0x0f};\n",
       0, 0, 32, "holds 0 of the 1 values"},
      {"xbm_no_height", FIF_XBM, "#define a_width 8\nstatic char a[] = {0x0f};\n", 0, 0, 32, "not both defined"},
      {"xbm_value_above_a_byte", FIF_XBM, "#define a_width 8\n#define a_height 1\nstatic char a[] = {\n0x1ff};\n", 0,
       0, 32, "not a byte in hex"},
      {"koala", FIF_KOALA, Koala(), 320, 200},
      // Types left to FreeImage's own header reads.
      {"png_is_not_ours", FIF_PNG, "\x89PNG", 0, 0},
  };
}

class MeasureImage : public ::testing::TestWithParam<Case> {};

// The picture an MNG or JNG holds is decoded as a file of its own coding would be, and budgeted
// so: a JNG by its JPEG's frame (its coding, its components), with the PNG alpha layer FreeImage
// decodes beside it when its JHDR gives one of PNG's coding and IDAT chunks hold it.
TEST(MeasureImage, ThePictureInsideAnMngOrJngGivesItsCoding) {
  using vorn::decoder::Coding;
  const std::string app0 = JpegSegment(0xE0, "JFIF");
  const std::string sequential = Jpeg(0xC0, 20, 10, 3, app0, FullScan(20, 10, 3));
  const std::string grey_progressive =
      Jpeg(0xC2, 20, 10, 1, app0, JpegScan({1}, 0, 0, 0, std::string(8, '\0')) + JpegScan({1}, 1, 63, 0, ""));
  const std::string arithmetic = Jpeg(0xC9, 20, 10, 3, app0);
  const auto jng = [](const std::string& jpeg, char alpha_coding, bool idat) {
    return kJngSignature +
           Chunk("JHDR", Be32(20) + Be32(10) + std::string{'', '', '', 0, '', alpha_coding, 0, 0}) +
           Chunk("JDAT", jpeg) + (idat ? Chunk("IDAT", "alpha") : std::string()) + Chunk("IEND", "");
  };
  const struct {
    const char* name;
    FREE_IMAGE_FORMAT type;
    std::string bytes;
    Coding coding;
    unsigned components;
    bool png_alpha;
  } cases[] = {
      {"sequential, its alpha a PNG", FIF_JNG, jng(sequential, 0, true), Coding::jpeg, 3, true},
      {"grey progressive, no alpha", FIF_JNG, jng(grey_progressive, 0, false), Coding::jpeg_progressive, 1, false},
      {"arithmetic", FIF_JNG, jng(arithmetic, 0, false), Coding::jpeg_arithmetic, 3, false},
      // FreeImage skips JDAA: an alpha layer of JPEG's coding is not decoded.
      {"its alpha a JPEG", FIF_JNG, jng(sequential, 8, true), Coding::jpeg, 3, false},
      {"an empty IDAT", FIF_JNG, kJngSignature + Jhdr(20, 10) + Chunk("JDAT", sequential) + Chunk("IDAT", "") +
                                    Chunk("IEND", ""), Coding::jpeg, 3, false},
      {"an MNG's JNG", FIF_MNG, kMngSignature + Mhdr(20, 10) + jng(grey_progressive, 0, true).substr(8),
       Coding::jpeg_progressive, 1, true},
      {"an MNG's PNG", FIF_MNG, kMngSignature + Mhdr(20, 10) + Ihdr(20, 10) + Chunk("IEND", ""), Coding::png, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vorn::Measured m = vorn::measure_image(c.type, vorn::memory_bytes(c.bytes.data(), c.bytes.size()));
    ASSERT_EQ(m.problem, "");
    EXPECT_EQ(m.coding, c.coding);
    EXPECT_EQ(m.components, c.components);
    EXPECT_EQ(m.png_alpha, c.png_alpha);
  }
}

// Each type's size, or why the file is refused, from its header alone.
TEST_P(MeasureImage, GivesTheSizeTheDecoderWouldAllocateOrWhyNot) {
  const Case& c = GetParam();
  const vorn::Measured m = vorn::measure_image(c.type, vorn::memory_bytes(c.bytes.data(), c.bytes.size()));
  if (*c.problem != '\0') {
    EXPECT_FALSE(m.known);
    EXPECT_NE(m.problem.find(c.problem), std::string::npos) << m.problem;
    return;
  }
  EXPECT_EQ(m.problem, "");
  EXPECT_EQ(m.known, c.width != 0);
  EXPECT_EQ(m.size.width, c.width);
  EXPECT_EQ(m.size.height, c.height);
  if (m.known) {
    EXPECT_EQ(m.size.bits_per_pixel, c.bits_per_pixel);
  }
}

// Every cut of a file: read only within its bytes (each cut is a buffer of its own, so
// AddressSanitizer sees a read past it), and a bounded number of bytes.
void ExpectEveryCutReadWithinItsBytes(const Case& c) {
  const size_t step = c.bytes.size() > 4096 ? c.bytes.size() / 512 : 1;
  for (size_t n = 0; n <= c.bytes.size(); n += step) {
    const std::vector<unsigned char> cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const vorn::FileBytes inner = vorn::memory_bytes(cut.data(), cut.size());
    uint64_t asked = 0, calls = 0;
    vorn::FileBytes counted{inner.size, [&](uint64_t offset, void* out, size_t k) {
                              asked += k;
                              ++calls;
                              return inner.read_at(offset, out, k);
                            }};
    const vorn::Measured m = vorn::measure_image(c.type, counted);
    EXPECT_FALSE(m.known && !m.problem.empty()) << c.name << " cut at " << n;
    EXPECT_LE(asked, 8 * n + 65536) << c.name << " cut at " << n;
    EXPECT_LE(calls, n + 64) << c.name << " cut at " << n;
  }
}

TEST_P(MeasureImage, EveryCutOfTheFileIsReadWithinItsBytes) { ExpectEveryCutReadWithinItsBytes(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, MeasureImage, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// JPEGs made byte by byte at the data floor: one byte less in the scans that must code the
// short component is refused; at the floor the check lets them through and they decode.
struct JpegFloor {
  const char* name;
  unsigned width, height;
  std::string (*make)(size_t short_by);
  const char* why;  // the refusal of the file one byte short
};

void PrintTo(const JpegFloor& c, std::ostream* os) { *os << c.name; }

std::string Zeros(size_t n) { return std::string(n, '\0'); }

std::vector<JpegFloor> JpegFloors() {
  return {
      {"baseline_grey", 1000, 1000,
       [](size_t s) { return Jpeg(0xC0, 1000, 1000, 1, JpegZeroTables(), JpegScan({1}, 0, 63, 0, Zeros(1954 - s))); },
       "its pixel data of 1953 bytes is less than what its coding needs for a 1000 x 1000 picture, at least 1954 "
       "bytes (a bit for each of the 15625 blocks of 8 x 8 samples of its components, in its scans)"},
      // Interleaved: padding blocks of the MCUs ask for none.
      {"baseline_420_interleaved", 1000, 600,
       [](size_t s) {
         return "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC0, 1000, 600, {0x22, 0x11, 0x11}) +
                JpegScan({1, 2, 3}, 0, 63, 0, Zeros(1771 - s)) + "\xFF\xD9";
       },
       "its pixel data of 1770 bytes is less than what its coding needs for a 1000 x 600 picture, at least 1771 "
       "bytes (a bit for each of the 14163 blocks of 8 x 8 samples of its components, in its scans)"},
      {"baseline_422_odd_size", 333, 197,
       [](size_t s) {
         return "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC1, 333, 197, {0x21, 0x11, 0x11}) +
                JpegScan({1, 2, 3}, 0, 63, 0, Zeros(263 - s)) + "\xFF\xD9";
       },
       "at least 263 bytes (a bit for each of the 2100 blocks"},
      // A scan of one component: its own blocks, ceil(width / 8) x ceil(height / 8) of its samples;
      // the scans' bytes count together.
      {"baseline_420_scan_per_component", 333, 197,
       [](size_t s) {
         return "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC0, 333, 197, {0x22, 0x11, 0x11}) +
                JpegScan({1}, 0, 63, 0, Zeros(132)) + JpegScan({3}, 0, 63, 0, Zeros(35)) +
                JpegScan({2}, 0, 63, 0, Zeros(33 - s)) + "\xFF\xD9";
       },
       "its pixel data of 199 bytes is less than what its coding needs for a 333 x 197 picture, at least 200 bytes (a "
       "bit for each of the 1596 blocks of 8 x 8 samples of its components, in its scans)"},
      {"baseline_restart_intervals", 256, 256,
       [](size_t s) {
         std::string data;
         for (int i = 0; i < 8; ++i) data += Zeros(i == 7 ? 16 - s : 16) + "\xFF" + std::string(1, char(0xD0 + i));
         return Jpeg(0xC0, 256, 256, 1, JpegZeroTables() + JpegSegment(0xDD, Be16(64)), JpegScan({1}, 0, 63, 0, data));
       },
       "its pixel data of 127 bytes is less than what its coding needs for a 256 x 256 picture, at least 128 bytes (a "
       "bit for each of the 1024 blocks of 8 x 8 samples of its components, in its scans)"},
      // Progressive: the DC scans count, first and refinement together; AC scans may code a
      // thousand blocks in a few bits, so theirs do not.
      {"progressive_420_dc_scans", 1000, 600,
       [](size_t s) {
         return "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC2, 1000, 600, {0x22, 0x11, 0x11}) +
                JpegScan({1, 2, 3}, 0, 0, 0x01, Zeros(600)) + JpegScan({1}, 1, 63, 0, Zeros(5000)) +
                JpegScan({1, 2, 3}, 0, 0, 0x10, Zeros(1171 - s)) + "\xFF\xD9";
       },
       "its pixel data of 1770 bytes is less than what its coding needs for a 1000 x 600 picture, at least 1771 "
       "bytes (a bit for each of the 14163 blocks of 8 x 8 samples of its components, in the scans of their DC "
       "coefficients)"},
      {"progressive_grey_dc_per_component_scan", 512, 512,
       [](size_t s) {
         return Jpeg(0xC2, 512, 512, 1, JpegZeroTables(),
                     JpegScan({1}, 0, 0, 0, Zeros(512 - s)) + JpegScan({1}, 1, 63, 0, Zeros(600)));
       },
       "its pixel data of 511 bytes is less than what its coding needs for a 512 x 512 picture, at least 512 bytes (a "
       "bit for each of the 4096 blocks of 8 x 8 samples of its components, in the scans of their DC coefficients)"},
  };
}

class JpegDataFloor : public ::testing::TestWithParam<JpegFloor> {};

TEST_P(JpegDataFloor, OneByteShortIsRefusedAndAtTheFloorDecodes) {
  const JpegFloor& c = GetParam();
  const std::string at = c.make(0), under = c.make(1);
  const vorn::Measured short_one = vorn::measure_image(FIF_JPEG, vorn::memory_bytes(under.data(), under.size()));
  EXPECT_FALSE(short_one.known);
  EXPECT_NE(short_one.problem.find(c.why), std::string::npos) << short_one.problem;
  const vorn::Measured floor = vorn::measure_image(FIF_JPEG, vorn::memory_bytes(at.data(), at.size()));
  EXPECT_EQ(floor.problem, "");
  EXPECT_EQ(floor.size.width, c.width);

  platform::testing::TempDir dir;
  FiBitmap bmp;
  ASSERT_EQ(bmp.load(dir.write("at.jpg", at).c_str(), true), 0) << bmp.error();
  EXPECT_EQ(bmp.width(), c.width);
  EXPECT_EQ(bmp.height(), c.height);
  EXPECT_EQ(bmp.load(dir.write("under.jpg", under).c_str(), true), -1);
  EXPECT_NE(bmp.error().find(c.why), std::string::npos) << bmp.error();
}

INSTANTIATE_TEST_SUITE_P(Table, JpegDataFloor, ::testing::ValuesIn(JpegFloors()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files libjpeg writes, whole and cut short, are far above the floor and within the work bound.
struct Encoding {
  const char* name;
  int components;  // 1: grey; 3: colour, luma sampled h x v
  int h, v;
  bool progressive;
  int quality;
  int restart_rows = 0, restart_mcus = 0;
  bool optimize = false;
  bool scan_per_component = false;  // sequential, one scan for each component
};

// A picture of gradients, edges and some noise, or of one flat grey.
std::string EncodeJpeg(unsigned w, unsigned h, const Encoding& e, bool flat) {
  jpeg_scan_info scans[3];  // read until compression ends
  uint32_t noise = 12345;
  return fixture::WriteJpegWithLibjpeg(
      w, h, e.components,
      [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, e.quality, TRUE);
        if (e.components == 3) {
          cinfo.comp_info[0].h_samp_factor = e.h;
          cinfo.comp_info[0].v_samp_factor = e.v;
        }
        cinfo.restart_in_rows = e.restart_rows;
        cinfo.restart_interval = static_cast<unsigned>(e.restart_mcus);
        cinfo.optimize_coding = e.optimize ? TRUE : FALSE;
        if (e.progressive) jpeg_simple_progression(&cinfo);
        if (e.scan_per_component) {
          for (int i = 0; i < 3; ++i) scans[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
          cinfo.scan_info = scans;
          cinfo.num_scans = 3;
        }
      },
      [&](unsigned x, unsigned y, int c) {
        noise = noise * 1664525u + 1013904223u;
        const unsigned edge = ((x / 37 + y / 23) % 2) * 60;
        return flat ? static_cast<unsigned char>(90)
                    : static_cast<unsigned char>((x * 255 / w + y * 128 / h + edge + c * 40 + (noise >> 28)) & 255);
      });
}

TEST(JpegDataFloor, FilesLibjpegWritesLoadWholeAndCutShort) {
  const Encoding encodings[] = {
      {"baseline_420", 3, 2, 2, false, 75},
      {"baseline_444_optimized", 3, 1, 1, false, 98, 0, 0, true},
      {"baseline_422_restart_every_row", 3, 2, 1, false, 10, 1},
      {"baseline_grey_restart_every_5_mcus", 1, 1, 1, false, 50, 0, 5},
      {"baseline_scan_per_component", 3, 1, 1, false, 75, 0, 0, false, true},
      {"progressive_420", 3, 2, 2, true, 75},
      {"progressive_444_low_quality", 3, 1, 1, true, 5},
      {"progressive_grey", 1, 1, 1, true, 90},
      {"progressive_420_restart_every_2_rows", 3, 2, 2, true, 75, 2},
  };
  const std::pair<unsigned, unsigned> sizes[] = {{17, 9}, {333, 197}, {1280, 720}};
  platform::testing::TempDir dir;
  FiBitmap bmp;
  int loaded = 0, failed = 0;
  for (const Encoding& e : encodings)
    for (const auto& [w, h] : sizes)
      for (const bool flat : {false, true}) {
        const std::string whole = EncodeJpeg(w, h, e, flat);
        const size_t scan_at = whole.find("\xFF\xDA");
        ASSERT_NE(scan_at, std::string::npos);
        // Cut within the scans' data: a picture with detail at half and at a quarter of it; a flat
        // one, coded at the least a JPEG allows (2 bits a block of a sequential scan, 1 of each DC
        // scan), at two thirds.
        std::vector<std::pair<std::string, std::string>> files = {{"whole", whole}};
        const auto kept = [&](size_t num, size_t den) { return whole.substr(0, scan_at + (whole.size() - scan_at) * num / den); };
        if (w > 17 && flat) files.push_back({"two_thirds", kept(2, 3)});
        if (w > 17 && !flat) files.push_back({"half", kept(1, 2)});
        if (w > 17 && !flat) files.push_back({"quarter", kept(1, 4)});
        for (const auto& [cut, bytes] : files) {
          const std::string name = std::string(e.name) + "_" + std::to_string(w) + (flat ? "_flat_" : "_") + cut;
          const vorn::Measured m = vorn::measure_image(FIF_JPEG, vorn::memory_bytes(bytes.data(), bytes.size()));
          EXPECT_EQ(m.problem, "") << name;
          EXPECT_EQ(m.size.width, w) << name;
          // Loaded as FreeImage alone loads it.
          FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                                  static_cast<DWORD>(bytes.size()));
          FIBITMAP* alone = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
          FreeImage_CloseMemory(memory);
          EXPECT_EQ(bmp.load(dir.write(name + ".jpg", bytes).c_str(), true), alone != nullptr ? 0 : -1)
              << name << ": " << bmp.error();
          if (alone != nullptr) {
            EXPECT_EQ(bmp.width(), w) << name;
            EXPECT_EQ(bmp.height(), h) << name;
          }
          ++(alone != nullptr ? loaded : failed);
          FreeImage_Unload(alone);
        }
      }
  EXPECT_GT(loaded, 20 * failed);  // libjpeg stops in a few of those cut short
}

// What encoders write of 1, 3 or 4 components loads (CMYK and YCCK behind Adobe's marker); a
// file of any other count is refused before its decode, where FreeImage wrote past its bitmap.
TEST(JpegComponents, OneThreeOrFourLoadAndOtherCountsAreRefusedBeforeTheDecode) {
  struct Colours {
    const char* name;
    int components;
    J_COLOR_SPACE in, coded;
  };
  const Colours real[] = {
      {"grey", 1, JCS_GRAYSCALE, JCS_GRAYSCALE}, {"ycbcr", 3, JCS_RGB, JCS_YCbCr}, {"rgb", 3, JCS_RGB, JCS_RGB},
      {"cmyk", 4, JCS_CMYK, JCS_CMYK},           {"ycck", 4, JCS_CMYK, JCS_YCCK},
  };
  platform::testing::TempDir dir;
  FiBitmap bmp;
  for (const Colours& c : real) {
    const std::string bytes = fixture::WriteJpegWithLibjpeg(
        40, 24, c.components,
        [&](jpeg_compress_struct& cinfo) {
          cinfo.in_color_space = c.in;
          jpeg_set_colorspace(&cinfo, c.coded);
        },
        [](unsigned x, unsigned y, int k) { return static_cast<unsigned char>(x * 6 + y * 3 + k * 50); });
    ASSERT_FALSE(bytes.empty()) << c.name;
    EXPECT_EQ(bmp.load(dir.write(std::string(c.name) + ".jpg", bytes).c_str(), true), 0) << c.name << ": " << bmp.error();
    EXPECT_EQ(bmp.width(), 40u) << c.name;
  }
  // Valid files, only not of samples that can be shown: each says why, without blaming its header.
  const auto unshowable = [](unsigned components) {
    return "it is a JPEG of " + std::to_string(components) + " colour components" +
           (components == 2 ? ", which FreeImage would read as RGB of 5 bits a colour"
                            : ", of which FreeImage's bitmap would hold one") +
           ": only JPEGs of 1, 3 or 4 can be shown";
  };
  // As libjpeg writes them (2 components, of no colour space it knows).
  const std::string two = fixture::WriteJpegWithLibjpeg(
      40, 24, 2,
      [](jpeg_compress_struct& cinfo) {
        cinfo.in_color_space = JCS_UNKNOWN;
        jpeg_set_colorspace(&cinfo, JCS_UNKNOWN);
      },
      [](unsigned x, unsigned y, int k) { return static_cast<unsigned char>(x * 6 + y * 3 + k * 50); });
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(bmp.load(dir.write("libjpeg_2_components.jpg", two).c_str(), true), -1);
  EXPECT_EQ(bmp.error(), unshowable(2));
  // libjpeg writes no more than 4, and reads scans of the first 4 alone.
  for (const unsigned components : {2u, 5u, 10u})
    for (const unsigned side : {8u, 500u}) {
      const std::string name = std::to_string(components) + "_components_" + std::to_string(side);
      const std::string data((2 * components * Blocks(side, side) + 7) / 8, '\0');  // 2 bits a block
      const std::string bytes = Jpeg(0xC0, side, side, components, JpegZeroTables(),
                                     JpegScan(FirstComponents(std::min(components, 4u)), 0, 63, 0, data));
      EXPECT_EQ(bmp.load(dir.write(name + ".jpg", bytes).c_str(), true), -1) << name;
      EXPECT_EQ(bmp.error(), unshowable(components)) << name;
    }
}

// Files whose pixel data is just at the share a file must hold of the least its coding can give
// its picture (1/64 of it, so that a file cut short still loads; all of a text PNM's numbers),
// and a byte short of it.
struct FloorCase {
  const char* name;
  FREE_IMAGE_FORMAT type;
  std::function<std::string(size_t data_bytes)> file;
  size_t densest;       // the least bytes of pixel data the coding can give the picture
  const char* coding;   // named in the refusal
  size_t share = 64;    // the file must hold densest / share
  size_t needs() const { return densest / share; }
};

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

std::vector<FloorCase> FloorCases() {
  const std::string run128("\x81\x00", 2);  // PackBits: 128 zeros
  return {
      // 1024 x 1024 pictures unless said.
      {"bmp_stored", FIF_BMP, [](size_t n) { return Bmp(1024, -1024, 24, 0, std::string(n, '\0')); }, 3072 * 1024,
       "stored as it is"},
      // 256 x 256 at 32 bits and its mask of 32 bytes a row.
      {"ico_bitmap", FIF_ICO, [](size_t n) { return Ico(IcoBitmap(256, 256, 32, n)); }, (1024 + 32) * 256,
       "stored as it is"},
      {"ico_png", FIF_ICO, [](size_t n) { return Ico(Png(4096, 4096, 8, 6, n)); }, 4096 * (1 + 16384) / 1032,
       "deflate at 1032:1"},
      // PNG: the rows of its own samples and a filter byte each, never FreeImage's 32-bit pixels.
      {"png_rgb", FIF_PNG, [](size_t n) { return Png(4096, 4096, 8, 2, n); }, 4096 * (1 + 12288) / 1032,
       "deflate at 1032:1"},
      {"png_grey_2_bits", FIF_PNG, [](size_t n) { return Png(8192, 4096, 2, 0, n); }, 4096 * 2049 / 1032, "deflate"},
      {"png_grey_alpha_8_bits", FIF_PNG, [](size_t n) { return Png(8192, 4096, 8, 4, n); }, 4096 * 16385 / 1032,
       "deflate"},
      {"png_grey_alpha_16_bits", FIF_PNG, [](size_t n) { return Png(4096, 4096, 16, 4, n); }, 4096 * 16385 / 1032,
       "deflate"},
      {"png_palette_4_bits", FIF_PNG, [](size_t n) { return Png(8192, 8192, 4, 3, n); }, 8192 * 4097 / 1032,
       "deflate"},
      {"ppm_raw", FIF_PPMRAW, [](size_t n) { return Pnm("P6", 1024, 1024, 255, std::string(n, '\0')); },
       3 * 1024 * 1024, "stored as it is"},
      {"pgm_raw_16_bits", FIF_PGMRAW, [](size_t n) { return Pnm("P5", 1024, 1024, 65535, std::string(n, '\0')); },
       2 * 1024 * 1024, "stored as it is"},
      {"pbm_raw", FIF_PBMRAW, [](size_t n) { return Pnm("P4", 1000, 1024, 1, std::string(n, '\0')); }, 125 * 1024,
       "stored as it is"},
      // Text: FreeImage reads every number, so all are asked for.
      {"pgm_text", FIF_PGM, [](size_t n) { return Pnm("P2", 100, 100, 255, Repeated("0 ", n)); }, 2 * 10000 - 1,
       "a digit and a space a sample", 1},
      {"pbm_text", FIF_PBM, [](size_t n) { return Pnm("P1", 100, 100, 1, Repeated("1 ", n)); }, 2 * 10000 - 1,
       "a digit and a space a sample", 1},
      // Runs of 63 bytes in 2, and the 4 bytes left over as literals of a byte each.
      {"pcx_rle", FIF_PCX,
       [](size_t n) { return Pcx(1024, 1024, 8, 1, true, Repeated(std::string("\xFF\x00", 2), n)); },
       1024 * 1024 / 63 * 2 + 2, "runs of 63 bytes in 2"},
      {"pcx_stored", FIF_PCX, [](size_t n) { return Pcx(1024, 1024, 8, 3, false, std::string(n, '\0')); },
       3 * 1024 * 1024, "stored as it is"},
      {"ras_stored", FIF_RAS, [](size_t n) { return Ras(1023, 1024, 8, 1, std::string(n, '\0')); }, 1024 * 1024,
       "stored as it is"},
      {"ras_rle", FIF_RAS, [](size_t n) { return Ras(1024, 1024, 24, 2, std::string(n, '\0')); },
       3 * 1024 * 1024 / 256 * 3, "runs of 256 bytes in 3"},
      {"psd_stored", FIF_PSD, [](size_t n) { return Psd(1024, 1024, 3, 0, std::string(n, '\0')); }, 3 * 1024 * 1024,
       "stored as it is"},
      // A row count of 2 bytes and 8 runs of 128 for each of 3 x 1024 rows.
      {"psd_packbits", FIF_PSD, [](size_t n) { return Psd(1024, 1024, 3, 1, std::string(n, '\0')); },
       3 * 1024 * (2 + 16), "PackBits runs of 128"},
      {"tiff_stored", FIF_TIFF, [](size_t n) { return Tiff(1024, 1024, 8, 3, 1, std::string(n, '\0')); },
       3 * 1024 * 1024, "stored as it is"},
      // libtiff lets a strip's runs cross its rows.
      {"tiff_packbits", FIF_TIFF, [run128](size_t n) { return Tiff(1000, 1024, 8, 1, 32773, Repeated(run128, n)); },
       1000 * 1024 / 128 * 2, "PackBits runs of 128"},
      // LZW of 9-bit codes giving 1, 2, ... bytes until the table is full, then 12-bit codes.
      {"tiff_lzw_ramp", FIF_TIFF, [](size_t n) { return Tiff(4096, 4096, 8, 1, 5, std::string(n, '\0')); }, 9084,
       "LZW codes from 9 bits"},
      {"tiff_deflate", FIF_TIFF, [](size_t n) { return Tiff(8192, 8192, 8, 1, 8, std::string(n, '\0')); },
       8192 * 8192 / 1032, "deflate at 1032:1"},
      {"tiff_fax_g4", FIF_TIFF, [](size_t n) { return Tiff(8, 32768, 1, 1, 4, std::string(n, '\0')); }, 32768 / 8,
       "a bit a row of fax coding"},
      {"tiff_jpeg", FIF_TIFF, [](size_t n) { return Tiff(8192, 8192, 8, 3, 7, std::string(n, '\0')); },
       1024 * 1024 / 8, "a bit an 8 x 8 block"},
      {"tiff_zstd", FIF_TIFF, [](size_t n) { return Tiff(16384, 16384, 8, 1, 50000, std::string(n, '\0')); },
       16384 * 16384 / 32768, "Zstandard's blocks"},
      {"tiff_lzma", FIF_TIFF, [](size_t n) { return Tiff(16384, 16384, 8, 3, 34925, std::string(n, '\0')); },
       3 * 16384 * 16384 / 32768, "Zstandard's blocks"},
      // LZW from 3-bit codes, as the picture's 2-bit code size gives.
      {"gif_lzw_ramp", FIF_GIF, [](size_t n) { return Gif(4096, 4096, 0, 4096, 4096, n); }, 8716,
       "LZW codes from 3 bits"},
      {"dds_dxt1", FIF_DDS, [](size_t n) { return Dds(1024, 1024, "DXT1", std::string(n, '\0')); }, 256 * 256 * 8,
       "stored as it is"},
      {"dds_dxt5", FIF_DDS, [](size_t n) { return Dds(1022, 1024, "DXT5", std::string(n, '\0')); }, 256 * 256 * 16,
       "stored as it is"},
      {"dds_pixels", FIF_DDS, [](size_t n) { return Dds(1024, 1024, "", std::string(n, '\0')); }, 4 * 1024 * 1024,
       "stored as it is"},
      // Two table entries a row of each channel, and one row's runs of 127 pixels.
      {"sgi_rle", FIF_SGI, [](size_t n) { return Sgi(1024, 1024, 3, true, n); }, 3 * 1024 * 8 + 9 * 2,
       "runs of 127 pixels"},
      {"sgi_verbatim", FIF_SGI, [](size_t n) { return Sgi(1024, 1024, 3, false, n); }, 3 * 1024 * 1024,
       "stored as it is"},
      // A row of 128 bytes in each of 8 planes.
      {"ilbm_byterun1", FIF_IFF,
       [](size_t n) { return Iff("ILBM", Bmhd(1024, 1024, 8, 1) + IffChunk("BODY", std::string(n, 'x'))); },
       1024 * 8 * 2, "PackBits runs of 128"},
      {"ilbm_stored", FIF_IFF,
       [](size_t n) { return Iff("ILBM", Bmhd(1024, 1024, 8, 0) + IffChunk("BODY", std::string(n, 'x'))); },
       1024 * 8 * 128, "stored as it is"},
      // (A PBM's packed rows must all be there, as FreeImage loops for ever otherwise: see
      // lbm_packed_rows_cut.)
      // TGA's stored pixels (its run-length packets must all be there: see below).
      {"tga_stored", FIF_TARGA, [](size_t n) { return Tga(1024, 1024, 24, false, std::string(n, '\0')); },
       3 * 1024 * 1024, "stored as it is"},
  };
}

// The one wording of a refusal for too little pixel data.
std::string FloorWords(const FloorCase& c, size_t holds) {
  return "its pixel data of " + std::to_string(holds) + " bytes is less than " +
         (c.share > 1 ? "1/" + std::to_string(c.share) + " of what" : std::string("what")) + " its coding needs for a ";
}

class ExpansionFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(ExpansionFloor, ADataByteShortOfItsShareIsRefusedAndItsShareIsLetThrough) {
  const FloorCase& c = GetParam();
  ASSERT_GE(c.needs(), 64u) << "a share below 64 bytes is not asked";
  const std::string under = c.file(c.needs() - 1), at = c.file(c.needs());
  const vorn::Measured refused = vorn::measure_image(c.type, vorn::memory_bytes(under.data(), under.size()));
  EXPECT_FALSE(refused.known);
  EXPECT_TRUE(refused.below_floor);
  EXPECT_EQ(refused.problem.find(FloorWords(c, c.needs() - 1)), 0u) << refused.problem;
  EXPECT_NE(refused.problem.find(" picture, at least " + std::to_string(c.densest) + " bytes ("), std::string::npos)
      << refused.problem;
  EXPECT_NE(refused.problem.find(c.coding), std::string::npos) << refused.problem;
  const vorn::Measured let = vorn::measure_image(c.type, vorn::memory_bytes(at.data(), at.size()));
  EXPECT_EQ(let.problem, "");
}

TEST_P(ExpansionFloor, EveryCutOfTheFileIsReadWithinItsBytes) {
  const FloorCase& c = GetParam();
  ExpectEveryCutReadWithinItsBytes(Case{c.name, c.type, c.file(c.needs())});
}

INSTANTIATE_TEST_SUITE_P(Table, ExpansionFloor, ::testing::ValuesIn(FloorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Codings of no known floor: a few bytes may make any picture of them, so none is asked. The
// size limits still hold.
TEST(ExpansionFloor, CodingsWithoutAFloorAskForNone) {
  struct NoFloor {
    const char* name;
    FREE_IMAGE_FORMAT type;
    std::string bytes;
  };
  const std::vector<NoFloor> files = {
      // RLE8 and RLE4: an end of bitmap at once leaves every pixel colour 0.
      {"bmp_rle8_ended_at_once", FIF_BMP, Bmp(16384, 16384, 8, 1, std::string("\0\1", 2))},
      {"bmp_rle4_ended_at_once", FIF_BMP, Bmp(16384, 16384, 4, 2, std::string("\0\1", 2))},
      // TIFF: JBIG, LERC, WebP, JPEG XL, LogLuv, old-style JPEG, and what no reader of ours knows.
      {"tiff_jbig", FIF_TIFF, Tiff(16384, 16384, 1, 1, 34661, std::string(300, '\0'))},
      {"tiff_lerc", FIF_TIFF, Tiff(16384, 16384, 8, 1, 34887, std::string(300, '\0'))},
      {"tiff_webp", FIF_TIFF, Tiff(16384, 16384, 8, 3, 50001, std::string(300, '\0'))},
      {"tiff_jpeg_xl", FIF_TIFF, Tiff(16384, 16384, 8, 3, 50002, std::string(300, '\0'))},
      {"tiff_logluv", FIF_TIFF, Tiff(16384, 16384, 16, 3, 34676, std::string(300, '\0'))},
      {"tiff_old_jpeg", FIF_TIFF, Tiff(16384, 16384, 8, 3, 6, std::string(300, '\0'))},
      {"tiff_unknown", FIF_TIFF, Tiff(16384, 16384, 8, 3, 61234, std::string(300, '\0'))},
      // Arithmetic-coded JPEG in a TIFF (its frame header SOF9, behind a table).
      {"tiff_arithmetic_jpeg", FIF_TIFF,
       Tiff(16384, 16384, 8, 1, 7, "\xFF\xD8" + JpegSegment(0xDB, std::string(65, '\0')) + JpegFrame(0xC9, 16384, 16384, {0x11}))},
      // A picture small enough to cost nothing, cut before its pixel data.
      {"tga_small_cut_in_its_colour_map", FIF_TARGA, Tga(40, 40, 8, false, std::string(1600, '\0'), 256).substr(0, 300)},
  };
  for (const NoFloor& f : files) {
    const vorn::Measured m = vorn::measure_image(f.type, vorn::memory_bytes(f.bytes.data(), f.bytes.size()));
    EXPECT_EQ(m.problem, "") << f.name;
  }
  // Huffman-coded JPEG in a TIFF keeps its floor.
  const std::string huffman =
      Tiff(16384, 16384, 8, 1, 7, "\xFF\xD8" + JpegSegment(0xDB, std::string(65, '\0')) + JpegFrame(0xC0, 16384, 16384, {0x11}));
  const vorn::Measured m = vorn::measure_image(FIF_TIFF, vorn::memory_bytes(huffman.data(), huffman.size()));
  EXPECT_NE(m.problem.find("a bit an 8 x 8 block of JPEG"), std::string::npos) << m.problem;
}

// libtiff mends a single strip whose byte count is 0 by reading to the end of the file.
TEST(ExpansionFloor, ASingleStripOfNoByteCountHoldsTheRestOfTheFile) {
  std::string tiff = Tiff(1024, 1024, 8, 3, 1, std::string(3 * 1024 * 1024 / 64, '\0'));
  const std::string count = Le16(279) + Le16(4) + Le32(1);
  const size_t at = tiff.find(count);
  ASSERT_NE(at, std::string::npos);
  tiff.replace(at + 8, 4, Le32(0));
  vorn::Measured m = vorn::measure_image(FIF_TIFF, vorn::memory_bytes(tiff.data(), tiff.size()));
  EXPECT_EQ(m.problem, "");
  tiff.resize(tiff.size() - 1);
  m = vorn::measure_image(FIF_TIFF, vorn::memory_bytes(tiff.data(), tiff.size()));
  EXPECT_NE(m.problem.find("its pixel data of 49151 bytes"), std::string::npos) << m.problem;
}

// FreeImage 3.18 reads run-length TGA data through a cache of a row's share of it, and goes on
// with what that cache held once the data ends; it stops a packet that ends past its picture, but
// counts without the padding of the rows the packet crosses. Where its rows are padded, less than
// a pixel a row, a packet past the last pixel, or packets that end before it, send its writes past
// the picture: such files are refused (whole files of encoders never are). Rows of 4-byte
// multiples are safe from that, cut or not.
TEST(ExpansionFloor, RunLengthTgaDataOfPaddedRowsMustHoldItsPacketsForFreeImagesReader) {
  // 21 x 100 pixels at 24 bits: rows of 63 bytes, padded to 64. 2100 pixels in 16 run packets
  // of 128 and one of 52.
  const std::string runs = Repeated(std::string("\xFF\x10\x20\x30", 4), 64);
  const std::string packets = runs + std::string("\xB3\x10\x20\x30", 4);
  const std::string footer = std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
  const auto problem = [](const std::string& tga) {
    const vorn::Measured m = vorn::measure_image(FIF_TARGA, vorn::memory_bytes(tga.data(), tga.size()));
    EXPECT_TRUE(m.problem.empty() || m.below_floor) << m.problem;
    return m.problem;
  };
  // 68 bytes of packets and the footer: less than a pixel for each of its 100 rows.
  EXPECT_EQ(problem(Tga(21, 100, 24, true, packets + footer)),
            "its pixel data of 94 bytes is less than what its coding needs for a 21 x 100 picture, at least 300 "
            "bytes (a pixel a row, as FreeImage's reader of run-length TGA reads them through a cache of a row's "
            "share of them)");
  const std::string padding(300, '\0');
  EXPECT_EQ(problem(Tga(21, 100, 24, true, packets + padding)), "");
  EXPECT_EQ(problem(Tga(21, 100, 24, true, runs + "\xB4\x10\x20\x30" + padding)),
            "its run-length packet of 53 pixels at byte 82 runs past the last of its 2100 pixels, which FreeImage's "
            "reader writes past its picture");
  // Literal packets of 128 pixels and one of 52, whole and a byte short.
  std::string literals;
  for (int i = 0; i < 16; ++i) literals += "\x7F" + std::string(384, '\x55');
  literals += "\x33" + std::string(156, '\x55');
  const std::string whole = Tga(21, 100, 24, true, literals);
  EXPECT_EQ(problem(whole), "");
  EXPECT_FALSE(vorn::measure_image(FIF_TARGA, vorn::memory_bytes(whole.data(), whole.size())).completion)
      << "a whole file is handed over as it is";
  // A byte short: the decoder is handed the 16 whole packets, then runs of black to the last pixel
  // (none crossing a row), so FreeImage's reader never runs out of data.
  const std::string short_one = Tga(21, 100, 24, true, literals.substr(0, literals.size() - 1));
  EXPECT_EQ(problem(short_one), "");
  const vorn::Measured cut = vorn::measure_image(FIF_TARGA, vorn::memory_bytes(short_one.data(), short_one.size()));
  ASSERT_TRUE(cut.completion);
  EXPECT_EQ(cut.completion->data_end, 18u + 16u * 385u);
  // The 2048 pixels covered are 97 rows and 11 pixels: a run of the 10 left in that row, then one
  // of 21 for each of 2.
  EXPECT_EQ(cut.completion->tail, (std::vector<unsigned char>{0x89, 0, 0, 0, 0x94, 0, 0, 0, 0x94, 0, 0, 0}));
  // Cut in its colour map: the rest of the map as zeros, then black from its first pixel.
  const std::string in_map = Tga(3, 2, 8, true, "\x85\x01", 4).substr(0, 20);
  EXPECT_EQ(problem(in_map), "");
  const vorn::Measured map_cut = vorn::measure_image(FIF_TARGA, vorn::memory_bytes(in_map.data(), in_map.size()));
  ASSERT_TRUE(map_cut.completion);
  EXPECT_EQ(map_cut.completion->data_end, 20u);
  EXPECT_EQ(map_cut.completion->tail, (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x82, 0, 0x82, 0}));
  // 20 x 100 pixels: rows of 60 bytes, not padded. Cut short, they load as FreeImage loads them.
  EXPECT_EQ(problem(Tga(20, 100, 24, true, literals.substr(0, literals.size() / 2))), "");
  EXPECT_EQ(problem(Tga(20, 100, 24, true, runs.substr(0, 8))), "");
}

// A TGA header may end before its 18th byte, the image descriptor (flips and alpha bits alone),
// as FreeImage loads such a file: 17 bytes are checked and weighed as the same 18 bytes with a
// descriptor of 0, and the decoder is handed that 0 rather than a header FreeImage reads short.
TEST(TgaHeader, SeventeenBytesAreWeighedAndHandedOverAsEighteenWithADescriptorOf0) {
  struct HeaderOnly {
    const char* name;
    std::string header;  // 18 bytes
    unsigned width, height;
    const char* refused;  // empty: loads
    std::string runs;     // the runs of black that complete its data
  };
  const HeaderOnly files[] = {
      {"stored_8000_square", Tga(8000, 8000, 24, false, ""), 8000, 8000,
       "its pixel data of 0 bytes is less than 1/64 of what its coding needs for a 8000 x 8000 picture, at least "
       "192000000 bytes (stored as it is)",
       ""},
      // Runs of 128, 128 and 45 pixels a row, a count and a black pixel of 3 bytes each.
      {"run_length_301_square", Tga(301, 301, 24, true, ""), 301, 301, "",
       Repeated(std::string("\xFF\0\0\0\xFF\0\0\0\xAC\0\0\0", 12), 301 * 12)},
      // Its 256 colours and its pixels are read short, as of any stored TGA cut short.
      {"colour_mapped_61x40", Tga(61, 40, 8, false, "", 256).substr(0, 18), 61, 40, "", ""},
  };
  platform::testing::TempDir dir;
  for (const HeaderOnly& f : files) {
    for (const size_t length : {size_t{17}, size_t{18}}) {
      const std::string name = std::string(f.name) + "_" + std::to_string(length) + ".tga";
      const std::string bytes = f.header.substr(0, length);
      const vorn::Measured m = vorn::measure_image(FIF_TARGA, vorn::memory_bytes(bytes.data(), bytes.size()));
      EXPECT_EQ(vorn::tga_header_problem(reinterpret_cast<const unsigned char*>(bytes.data()), length, length), "")
          << name;
      EXPECT_EQ(m.problem, f.refused) << name;
      // What FreeImage is handed: the 18 bytes, then runs of black to the last pixel.
      const std::string tail = std::string(18 - length, '\0') + f.runs;
      ASSERT_EQ(m.completion.has_value(), *f.refused == '\0' && !tail.empty()) << name;
      if (m.completion) {
        EXPECT_EQ(m.completion->data_end, length) << name;
        EXPECT_TRUE(std::string(m.completion->tail.begin(), m.completion->tail.end()) == tail) << name;
      }
      FiBitmap bmp;
      if (*f.refused != '\0') {
        EXPECT_EQ(bmp.load(dir.write(name, bytes).c_str(), true), -1) << name;
        EXPECT_EQ(bmp.error(), f.refused) << name;
        continue;
      }
      ASSERT_EQ(bmp.load(dir.write(name, bytes).c_str(), true), 0) << name << ": " << bmp.error();
      EXPECT_EQ(bmp.width(), f.width) << name;
      EXPECT_EQ(bmp.height(), f.height) << name;
    }
  }
}

// A byte-encoded Sun raster of a colour map of map_type.
std::string RasMapped(uint32_t w, uint32_t h, uint32_t depth, uint32_t map_type, const std::string& map,
                      const std::string& data) {
  return Ras(w, h, depth, 2, "").substr(0, 24) + Be32(map_type) + Be32(static_cast<uint32_t>(map.size())) + map + data;
}

// FreeImage 3.18 reads byte-encoded Sun raster data a code at a time, runs crossing rows, and once
// the data ends goes on with the last byte it read, one read a byte; stored rows of 24 and 32 bits
// it reads through a buffer that keeps the last row. A file that ends short of its picture is
// handed over up to its last whole code, then runs of black to the picture's last byte, or whole
// and then the zeros its stored rows lack; one that ends before its data as it is.
TEST(ExpansionFloor, SunRasterCutShortIsCompletedWithBlack) {
  struct Cut {
    const char* name;
    std::string bytes;
    uint64_t data_end;  // 0: handed over as it is
    std::string tail;
    uint64_t zeros = 0;
  };
  const std::string b = "\x80\x04\x07" "ab" "\x80\x00"s;  // 5 + 2 + 1 bytes
  const Cut cuts[] = {
      // 10 x 3 at 8 bits: 30 bytes.
      {"whole", Ras(10, 3, 8, 2, b + "\x80\x15\x09"), 0, ""},
      {"whole_last_run_past_the_picture", Ras(10, 3, 8, 2, b + "\x80\xFF\x09"), 0, ""},
      {"in_a_run_after_its_count", Ras(10, 3, 8, 2, b + "\x80\x15"), 32 + 7, "\x80\x15\x00"s},
      {"in_a_run_after_its_escape", Ras(10, 3, 8, 2, b + "\x80"), 32 + 7, "\x80\x15\x00"s},
      {"after_a_whole_code", Ras(10, 3, 8, 2, b + "z"), 32 + 8, "\x80\x14\x00"s},
      {"a_byte_short", Ras(10, 3, 8, 2, b + "\x80\x14\x09"), 32 + 10, "\x00"s},
      {"before_its_first_code", Ras(10, 3, 8, 2, ""), 32, "\x80\x1D\x00"s},
      // 300 bytes: a run of 256 zeros and one of the 44 left.
      {"runs_of_256", Ras(300, 1, 8, 2, "\x80"), 32, "\x80\xFF\x00\x80\x2B\x00"s},
      // 257 bytes after a run of 43: the one left over is a zero of its own.
      {"a_single_zero_left", Ras(300, 1, 8, 2, "\x80\x2A\x05"), 32 + 3, "\x80\xFF\x00\x00"s},
      // Odd widths: a fill byte a row at every depth, 32 bits too; 1 bit: 3 bytes and a fill.
      {"32_bits_odd_width", Ras(3, 2, 32, 2, "\x80\x0F\x11" "\x80"), 32 + 3, "\x80\x09\x00"s},
      {"24_bits_odd_width", Ras(3, 2, 24, 2, "\x80\x0F\x11"), 32 + 3, "\x80\x03\x00"s},
      {"1_bit", Ras(17, 4, 1, 2, "\xFF\xFF\x80\x0D"), 32 + 2, "\x80\x0D\x00"s},
      // FreeImage reads whole RGB entries of a colour map (the 7th byte here is the first pixel),
      // and none of a map of type 0 (its 5 bytes are pixels).
      {"rgb_map_of_7_bytes", RasMapped(4, 1, 8, 1, "rrggbbA", "BC"), 32 + 7 + 2, "\x00"s},
      {"map_of_type_0", RasMapped(8, 1, 8, 0, "abcde", "f"), 32 + 6, "\x80\x01\x00"s},
      {"in_its_colour_map", RasMapped(8, 8, 8, 2, std::string(100, 'm'), "").substr(0, 32 + 50), 0, ""},
      // Stored rows (every type but 2), fill bytes of odd rows counted.
      {"stored", Ras(10, 3, 8, 1, "stored"), 32 + 6, "", 24},
      {"stored_whole", Ras(10, 3, 8, 1, std::string(30, 's')), 0, ""},
      {"stored_24_bits_odd_width", Ras(3, 2, 24, 1, "abcd"), 32 + 4, "", 16},
      {"stored_32_bits_odd_width_rgb", Ras(3, 2, 32, 3, "abcdefghijklm"), 32 + 13, "", 13},
      {"stored_before_its_data", Ras(4, 4, 8, 0, ""), 32, "", 16},
  };
  for (const Cut& c : cuts) {
    const vorn::Measured m = vorn::measure_image(FIF_RAS, vorn::memory_bytes(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(m.problem, "") << c.name;
    ASSERT_EQ(m.completion.has_value(), c.data_end > 0) << c.name;
    if (!m.completion) continue;
    EXPECT_EQ(m.completion->data_end, c.data_end) << c.name;
    EXPECT_TRUE(std::string(m.completion->tail.begin(), m.completion->tail.end()) == c.tail) << c.name;
    EXPECT_EQ(m.completion->zeros, c.zeros) << c.name;
  }
}

// A few dozen bytes that promise a 16384 x 16384 picture, of every type a reader of ours weighs.
TEST(ExpansionFloor, TinyFilesOfLargePicturesAreRefused) {
  struct Tiny {
    const char* name;
    FREE_IMAGE_FORMAT type;
    std::string bytes;
  };
  const std::vector<Tiny> tiny = {
      {"ilbm_24_planes", FIF_IFF, Iff("ILBM", Bmhd(16384, 16384, 24, 1) + IffChunk("BODY", "\x80"))},
      {"bmp", FIF_BMP, Bmp(16384, 16384, 24, 0, "")},
      {"dds", FIF_DDS, Dds(16384, 16384, "DXT1", "")},
      {"gif", FIF_GIF, Gif(16384, 16384, 0, 16384, 16384, 2)},
      {"ico", FIF_ICO, Ico(IcoBitmap(16384, 16384, 8, 16))},
      {"pcx", FIF_PCX, Pcx(16384, 16384, 8, 1, true, "\xFF")},
      {"ppm_text", FIF_PPM, Pnm("P3", 16384, 16384, 255, "0 0 0")},
      {"ppm_raw", FIF_PPMRAW, Pnm("P6", 16384, 16384, 255, "abc")},
      {"psd", FIF_PSD, Psd(16384, 16384, 3, 1, std::string(8, '\0'))},
      {"ras", FIF_RAS, Ras(16384, 16384, 8, 2, "\x80\xFF\x00")},
      {"tiff_lzw", FIF_TIFF, Tiff(16384, 16384, 8, 1, 5, std::string(100, '\0'))},
      {"png", FIF_PNG, Png(16384, 16384, 8, 0, 200)},
      {"sgi", FIF_SGI, Sgi(16384, 16384, 1, true, 64)},
      {"tga", FIF_TARGA, Tga(16384, 16384, 24, false, std::string(100, '\0'))},
  };
  for (const Tiny& t : tiny) {
    const vorn::Measured m = vorn::measure_image(t.type, vorn::memory_bytes(t.bytes.data(), t.bytes.size()));
    EXPECT_TRUE(m.below_floor) << t.name;
    EXPECT_NE(m.problem.find("its coding needs for a 16384 x 16384 picture, at least"), std::string::npos)
        << t.name << ": " << m.problem;
  }
}

// The file FreeImage writes of a picture; empty when it cannot. Its PSD writer leaks a buffer a
// file, so that one writes in a child process, which ends without a leak check.
std::string Written(FREE_IMAGE_FORMAT type, FIBITMAP* dib, int flags) {
  const auto save = [&] {
    std::string out;
    FIMEMORY* memory = FreeImage_OpenMemory();
    BYTE* data = nullptr;
    DWORD size = 0;
    if (FreeImage_SaveToMemory(type, dib, memory, flags) && FreeImage_AcquireMemory(memory, &data, &size))
      out.assign(reinterpret_cast<const char*>(data), size);
    FreeImage_CloseMemory(memory);
    return out;
  };
  if (type != FIF_PSD) return save();
  return platform::testing::TextFromChild(save).value_or(std::string());
}

// FreeImage's own files of every type it writes, and the same files cut to 3/4 and 1/2 of their
// length, pass the checks: real pictures lie far above the floors.
TEST(ExpansionFloor, RealFilesAndRealFilesCutShortPass) {
  struct Writer {
    FREE_IMAGE_FORMAT type;
    int bpp;
    int flags;
  };
  const Writer writers[] = {
      {FIF_BMP, 24, 0},
      {FIF_BMP, 8, BMP_SAVE_RLE},
      {FIF_BMP, 32, 0},
      {FIF_BMP, 1, 0},
      {FIF_ICO, 32, 0},
      {FIF_ICO, 8, 0},
      {FIF_PNG, 24, 0},
      {FIF_PNG, 8, PNG_Z_BEST_COMPRESSION},
      {FIF_PNG, 1, 0},
      {FIF_PPM, 24, PNM_SAVE_ASCII},
      {FIF_PPMRAW, 24, 0},
      {FIF_PGM, 8, PNM_SAVE_ASCII},
      {FIF_PGMRAW, 8, 0},
      {FIF_PBM, 1, PNM_SAVE_ASCII},
      {FIF_PBMRAW, 1, 0},
      {FIF_PSD, 24, 0},
      {FIF_PSD, 32, 0},
      {FIF_TIFF, 24, TIFF_NONE},
      {FIF_TIFF, 24, TIFF_PACKBITS},
      {FIF_TIFF, 24, TIFF_LZW},
      {FIF_TIFF, 8, TIFF_LZW},
      {FIF_TIFF, 24, TIFF_DEFLATE},
      {FIF_TIFF, 24, TIFF_ADOBE_DEFLATE},
      {FIF_TIFF, 24, TIFF_JPEG},
      {FIF_TIFF, 1, TIFF_CCITTFAX4},
      {FIF_TIFF, 1, TIFF_CCITTFAX3},
      {FIF_GIF, 8, 0},
      {FIF_TARGA, 24, TARGA_SAVE_RLE},
      {FIF_TARGA, 32, 0},
  };
  for (const unsigned side : {64u, 1000u}) {
    for (const bool black : {true, false}) {
      for (const Writer& w : writers) {
        // Icons are square, of 256 pixels at most.
        const unsigned width = w.type == FIF_ICO ? std::min(side, 256u) : side;
        const unsigned height = w.type == FIF_ICO ? width : side * 3 / 4;
        FIBITMAP* dib = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), w.bpp);
        ASSERT_NE(dib, nullptr);
        if (w.bpp <= 8) {
          RGBQUAD* pal = FreeImage_GetPalette(dib);
          for (unsigned i = 0; i < (1u << w.bpp); ++i)
            pal[i] = RGBQUAD{BYTE(i * 255 / ((1u << w.bpp) - 1)), BYTE(i * 255 / ((1u << w.bpp) - 1)), 0, 0};
        }
        // A picture of gradients and noise, as photographs and drawings are, or all black.
        uint32_t noise = 12345;
        for (unsigned y = 0; !black && y < FreeImage_GetHeight(dib); ++y) {
          BYTE* row = FreeImage_GetScanLine(dib, static_cast<int>(y));
          for (unsigned x = 0; x < FreeImage_GetLine(dib); ++x) {
            noise = noise * 1103515245u + 12345u;
            row[x] = static_cast<BYTE>((x + y) / 4 + (noise >> 29));
          }
        }
        const std::string what = std::string(FreeImage_GetFormatFromFIF(w.type)) + " " + std::to_string(w.bpp) +
                                 " bits, flags " + std::to_string(w.flags) + ", " + std::to_string(side) +
                                 (black ? " black" : " drawn");
        const std::string file = Written(w.type, dib, w.flags);
        FreeImage_Unload(dib);
        ASSERT_FALSE(file.empty()) << what;
        auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(file.data()));
        const auto size = static_cast<DWORD>(file.size());
        // A black picture reaches the densest codings, and is asked 1/64 of them: cut short, it
        // passes too. A text PNM must hold every number (FreeImage refuses one cut short anyway):
        // only whole files of it are asked to pass. (Run-length TGAs of rows of 4-byte multiples,
        // as these are, may be cut: see RunLengthTgaData... below.)
        const bool text = (w.type == FIF_PBM || w.type == FIF_PGM || w.type == FIF_PPM) && w.flags == PNM_SAVE_ASCII;
        for (const DWORD length : std::vector<DWORD>{size, size * 3 / 4, size / 2}) {
          const vorn::Measured m = vorn::measure_image(w.type, vorn::memory_bytes(data, length));
          if (text && length < size) continue;
          EXPECT_EQ(m.problem, "") << what << ", " << length << " of " << size << " bytes";
          FIMEMORY* cut = FreeImage_OpenMemory(data, length);
          FIBITMAP* header = FreeImage_LoadFromMemory(w.type, cut, FIF_LOAD_NOPIXELS);
          if (header != nullptr) {
            EXPECT_EQ(vorn::header_only_floor_problem(w.type, FreeImage_GetWidth(header), FreeImage_GetHeight(header), length),
                      "")
                << what << ", " << length << " of " << size << " bytes";
            FreeImage_Unload(header);
          }
          FreeImage_CloseMemory(cut);
        }
      }
    }
  }
}

// Types measured by FreeImage's header-only read alone: the densest of their codings, of the
// samples such a file stores at the least, whatever depth FreeImage reads them at.
TEST(ExpansionFloor, TypesWithoutAReaderHaveABackstop) {
  struct Case {
    FREE_IMAGE_FORMAT type;
    uint64_t least;  // for 4096 x 4096 pixels
  };
  const Case cases[] = {
      {FIF_HDR, 4096ull * 4096 * 4 / 127 * 2},
      {FIF_PFM, 4096ull * 4096 * 4},
      {FIF_XPM, 4096ull * 4096},
      {FIF_CUT, 4096ull * 4096 / 127 * 2},
  };
  for (const Case& c : cases) {
    const uint64_t needs = c.least / 64;
    const std::string why = vorn::header_only_floor_problem(c.type, 4096, 4096, needs - 1);
    EXPECT_EQ(why, "the whole file of " + std::to_string(needs - 1) +
                       " bytes is less than 1/64 of what its coding needs for a 4096 x 4096 picture, at least " +
                       std::to_string(c.least) + " bytes" + why.substr(std::min(why.size(), why.find(" ("))))
        << FreeImage_GetFormatFromFIF(c.type);
    EXPECT_EQ(vorn::header_only_floor_problem(c.type, 4096, 4096, needs), "") << FreeImage_GetFormatFromFIF(c.type);
  }
  // No floor is known for these: lossless WebP's codes of one symbol cost no bit a pixel,
  // OpenEXR's DWA codings and camera RAW's many codings include some that code a flat picture in
  // almost nothing, and the types a reader of ours weighs have their floor there alone.
  for (const FREE_IMAGE_FORMAT type : {FIF_WEBP, FIF_EXR, FIF_RAW, FIF_JXR, FIF_PNG, FIF_BMP, FIF_TIFF, FIF_TARGA,
                                       FIF_PSD, FIF_PPM, FIF_PCX, FIF_RAS, FIF_ICO})
    EXPECT_EQ(vorn::header_only_floor_problem(type, 16383, 16383, 40), "") << FreeImage_GetFormatFromFIF(type);
  // A picture the size limits refuse is refused for that, not here.
  EXPECT_EQ(vorn::header_only_floor_problem(FIF_HDR, 30000, 30000, 40), "");
}

TEST(MeasureImage, AFileIsReadThroughItsDescriptor) {
  platform::testing::TempDir dir;
  const std::string gif = Gif(2, 3, 70000, 40, 50);
  const std::string path = dir.write("far.gif", gif);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const vorn::FileBytes file = vorn::file_bytes_of(fd);
  EXPECT_EQ(file.size, gif.size());
  char tail[8] = {};
  EXPECT_EQ(file.read_at(gif.size() - 3, tail, sizeof tail), 3u) << "a short count at the end";
  EXPECT_EQ(std::string(tail, 3), gif.substr(gif.size() - 3));
  EXPECT_EQ(file.read_at(gif.size() + 10, tail, sizeof tail), 0u);
  const vorn::Measured m = vorn::measure_image(FIF_GIF, file);
  EXPECT_TRUE(m.known);
  EXPECT_EQ(m.size.width, 40u);
  EXPECT_EQ(m.size.height, 50u);
  ::close(fd);
}

TEST(MeasureImage, TheHeadAloneSaysNothingOfAPictureBeyondIt) {
  const std::string gif = Gif(2, 3, 70000, 40, 50);
  const auto* bytes = reinterpret_cast<const unsigned char*>(gif.data());
  EXPECT_FALSE(vorn::measure_image(FIF_GIF, vorn::memory_bytes(bytes, vorn::kImageHeadBytes)).known);
  const vorn::Measured whole = vorn::measure_image(FIF_GIF, vorn::memory_bytes(bytes, gif.size()));
  ASSERT_TRUE(whole.known);
  EXPECT_EQ(whole.size.width, 40u);
}

}  // namespace
