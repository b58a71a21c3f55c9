// The JPEG and JPEG 2000 readers against what their standards allow: files real encoders write
// (testdata/jpeg and testdata/j2k, written by testdata/jpeg/make-files.sh) load at their size, every
// scan script T.81 allows is admitted and what it forbids refused, the memory of a progressive
// JPEG follows each component's sampling, and a JPEG 2000 codestream holds a byte for each packet
// its tiles promise.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crafted_images_for_tests.h"
#include "libjpeg_writer_for_tests.h"
#include "fi_bitmap.h"
#include "image_decoder_protocol.h"
#include "image_header_check.h"
#include "platform/temp_dir_for_tests.h"

namespace {

using namespace fixture;

std::string Testdata(const std::string& name) { return std::string(VORN_IMAGE_TESTDATA_DIR) + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

vorn::Measured Measure(FREE_IMAGE_FORMAT type, const std::string& bytes) {
  return vorn::measure_image(type, vorn::memory_bytes(bytes.data(), bytes.size()));
}

// FreeImage's own decode in this process, flags 0: the yardstick of a valid file.
bool FreeImageDecodes(FREE_IMAGE_FORMAT type, const std::string& bytes, unsigned* width = nullptr,
                      unsigned* height = nullptr) {
  FIMEMORY* memory =
      FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size()));
  FIBITMAP* dib = FreeImage_LoadFromMemory(type, memory, 0);
  FreeImage_CloseMemory(memory);
  if (dib != nullptr && width != nullptr) *width = FreeImage_GetWidth(dib);
  if (dib != nullptr && height != nullptr) *height = FreeImage_GetHeight(dib);
  FreeImage_Unload(dib);
  return dib != nullptr;
}

FREE_IMAGE_FORMAT TypeOfName(const std::string& name) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jp2") == 0) return FIF_JP2;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".j2k") == 0) return FIF_J2K;
  return FIF_JPEG;
}

// Loaded through the decoder process, as the viewer loads it: at its size, or why not.
::testing::AssertionResult LoadsAtItsSize(const std::string& name, const std::string& bytes, unsigned width,
                                          unsigned height) {
  platform::testing::TempDir dir;
  FiBitmap bmp;
  if (bmp.load(dir.write(name, bytes).c_str(), true) != 0)
    return ::testing::AssertionFailure() << name << " is refused: " << bmp.error();
  if (bmp.width() != width || bmp.height() != height)
    return ::testing::AssertionFailure() << name << " loads at " << bmp.width() << " x " << bmp.height();
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Files real encoders write.

struct EncoderFile {
  const char* file;  // under testdata/
  unsigned width, height;
  unsigned canvas_width = 0, canvas_height = 0;  // when not the picture's
};

void PrintTo(const EncoderFile& f, std::ostream* os) { *os << f.file; }

std::vector<EncoderFile> EncoderFileTable() {
  return {
      // Arithmetic coding, below a bit a block: cjpeg and jpegtran -arithmetic, ImageMagick.
      {"jpeg/arith-flat-grey-4000-square.jpg", 4000, 4000},
      {"jpeg/arith-gradient-grey-6000x4000.jpg", 6000, 4000},
      {"jpeg/arith-progressive-flat-grey-4000-square.jpg", 4000, 4000},
      {"jpeg/arith-progressive-photo.jpg", 320, 240},
      {"jpeg/arith-restart-every-row-photo.jpg", 320, 240},
      {"jpeg/arith-every-bit-plane-photo.jpg", 320, 240},
      {"jpeg/jpegtran-arithmetic-photo.jpg", 320, 240},
      {"jpeg/imagemagick-arithmetic-422-photo.jpg", 320, 240},
      // Each component held at its own sampling: 707 MiB with the picture.
      {"jpeg/arith-progressive-420-flat-11000-square.jpg", 11000, 11000},
      // Scripts of cjpeg -scans: every bit plane (41 and 23 scans), Al = 7, bands out of order.
      {"jpeg/every-bit-plane-photo.jpg", 320, 240},
      {"jpeg/every-bit-plane-grey-photo.jpg", 320, 240},
      {"jpeg/al7-nine-scans-photo.jpg", 320, 240},
      {"jpeg/bands-out-of-order-photo.jpg", 320, 240},
      // libjpeg's own script, restart markers and samplings; ImageMagick's and Pillow's files.
      {"jpeg/progressive-restart-every-2-mcus-photo.jpg", 320, 240},
      {"jpeg/progressive-sample-1x1-photo.jpg", 320, 240},
      {"jpeg/baseline-sample-2x2-restart-every-row-photo.jpg", 320, 240},
      {"jpeg/progressive-flat-grey-4000-square.jpg", 4000, 4000},
      {"jpeg/imagemagick-progressive-photo.jpg", 320, 240},
      {"jpeg/pillow-progressive-optimized-photo.jpg", 320, 240},
      {"jpeg/pillow-444-quality-95-photo.jpg", 320, 240},
      {"jpeg/pillow-progressive-flat-grey-2048-square.jpg", 2048, 2048},
      // opj_compress: many tiles, layers, precincts and resolutions, SOP and EPH markers, a
      // tile-part a layer; ImageMagick's JP2.
      {"j2k/tiles-64-layers-3-precincts-sop-eph.j2k", 512, 384},
      {"j2k/tiles-128-tile-part-per-layer.j2k", 512, 384},
      {"j2k/tile-part-per-layer-precincts-32.j2k", 512, 384},
      {"j2k/layers-12-resolutions-7.j2k", 512, 384},
      {"j2k/flat-grey-2048-square-tiles-256-layers-5.jp2", 2048, 2048},
      {"j2k/sop-offsets-tiles-60x90-precincts.j2k", 203, 151},
      {"j2k/sop-subsampled-tiles-50-precincts.j2k", 203, 151, 405, 301},
      {"j2k/sop-layers-5-precincts-down-to-2.j2k", 203, 151},
      {"j2k/imagemagick-photo.jp2", 320, 240},
  };
}

class EncoderFiles : public ::testing::TestWithParam<EncoderFile> {};

TEST_P(EncoderFiles, AreAdmittedAndLoadAtTheirSize) {
  const EncoderFile& f = GetParam();
  const std::string bytes = ReadFile(Testdata(f.file));
  ASSERT_FALSE(bytes.empty()) << f.file;
  const FREE_IMAGE_FORMAT type = TypeOfName(f.file);
  unsigned w = 0, h = 0;
  ASSERT_TRUE(FreeImageDecodes(type, bytes, &w, &h)) << f.file;
  EXPECT_EQ(w, f.width);
  EXPECT_EQ(h, f.height);
  const vorn::Measured m = Measure(type, bytes);
  EXPECT_EQ(m.problem, "");
  // A JPEG 2000 codestream is measured by its canvas, which subsampled components cover at twice
  // their own size.
  EXPECT_EQ(m.size.width, f.canvas_width != 0 ? f.canvas_width : f.width);
  EXPECT_EQ(m.size.height, f.canvas_height != 0 ? f.canvas_height : f.height);
  EXPECT_TRUE(LoadsAtItsSize(std::string(f.file).substr(std::string(f.file).find('/') + 1), bytes, f.width, f.height));
}

// Cut to 3/4 and 1/2 of their length: whatever FreeImage still decodes is admitted.
TEST_P(EncoderFiles, CutShortAreAdmittedWheneverFreeImageDecodesThem) {
  const EncoderFile& f = GetParam();
  const std::string bytes = ReadFile(Testdata(f.file));
  for (const size_t length : {bytes.size() * 3 / 4, bytes.size() / 2}) {
    const std::string cut = bytes.substr(0, length);
    if (!FreeImageDecodes(TypeOfName(f.file), cut)) continue;
    EXPECT_EQ(Measure(TypeOfName(f.file), cut).problem, "") << f.file << " cut to " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderFiles, ::testing::ValuesIn(EncoderFileTable()), [](const auto& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// A whole Huffman-coded file, one that reaches its end-of-image marker, holds a bit for each
// block; the same cut short is decoded as far as it goes, as libjpeg decodes it.
TEST(EncoderFiles, OnlyAWholeHuffmanFileIsHeldToABitABlock) {
  const std::string scan = JpegScan({1}, 0, 63, 0, std::string(1000, '\0'));
  const std::string cut = "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC0, 1000, 1000, {0x11}) + scan;
  const std::string whole = cut + "\xFF\xD9";
  EXPECT_NE(Measure(FIF_JPEG, whole).problem.find("its pixel data of 1000 bytes is less than what its coding needs "
                                                  "for a 1000 x 1000 picture, at least 1954 bytes (a bit for each "
                                                  "of the 15625 blocks"),
            std::string::npos)
      << Measure(FIF_JPEG, whole).problem;
  ASSERT_TRUE(FreeImageDecodes(FIF_JPEG, cut));
  EXPECT_EQ(Measure(FIF_JPEG, cut).problem, "");
  EXPECT_TRUE(LoadsAtItsSize("cut.jpg", cut, 1000, 1000));
}

// ---------------------------------------------------------------------------------------------
// Progressive scan scripts, written by libjpeg's encoder in this process.

using Script = std::vector<jpeg_scan_info>;

jpeg_scan_info Scan(std::vector<int> components, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = static_cast<int>(components.size());
  for (size_t i = 0; i < components.size(); ++i) s.component_index[i] = components[i];
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}
std::vector<int> AllOf(int components) {
  std::vector<int> all;
  for (int i = 0; i < components; ++i) all.push_back(i);
  return all;
}
// Each band of each component from bit top down to bit 0, a scan a bit: the DC of all
// components together, then the bands of each.
Script BitPlanes(int components, int top, const std::vector<std::pair<int, int>>& bands) {
  Script s;
  s.push_back(Scan(AllOf(components), 0, 0, 0, top));
  for (int bit = top; bit > 0; --bit) s.push_back(Scan(AllOf(components), 0, 0, bit, bit - 1));
  for (int c = 0; c < components; ++c)
    for (const auto& [ss, se] : bands) {
      s.push_back(Scan({c}, ss, se, 0, top));
      for (int bit = top; bit > 0; --bit) s.push_back(Scan({c}, ss, se, bit, bit - 1));
    }
  return s;
}
// Spectral selection alone, in bands of the zig-zag order.
Script SpectralSelection(int components) {
  Script s{Scan(AllOf(components), 0, 0, 0, 0)};
  for (int c = 0; c < components; ++c)
    for (const auto& [ss, se] : std::vector<std::pair<int, int>>{{1, 2}, {3, 5}, {6, 14}, {15, 27}, {28, 63}})
      s.push_back(Scan({c}, ss, se, 0, 0));
  return s;
}
// Bands begun at different bit planes, refined together once they meet, and DC scans of one
// component each.
Script MixedBands() {
  return {Scan({0}, 0, 0, 0, 2), Scan({1, 2}, 0, 0, 0, 1), Scan({0}, 1, 9, 0, 3), Scan({0}, 10, 63, 0, 2),
          Scan({0}, 1, 9, 3, 2),  Scan({0}, 0, 0, 2, 1),    Scan({0}, 1, 63, 2, 1), Scan({1}, 1, 63, 0, 0),
          Scan({2}, 40, 63, 0, 0), Scan({2}, 1, 39, 0, 0), Scan({1, 2}, 0, 0, 1, 0), Scan({0}, 0, 0, 1, 0),
          Scan({0}, 1, 63, 1, 0)};
}

struct ScriptCase {
  const char* name;
  int components;  // 1: grey; 3: colour, 4:2:0
  Script script;   // empty: libjpeg's own (jpeg_simple_progression)
  bool arithmetic = false;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// A photo-like picture, encoded progressively by the script; empty when libjpeg refuses it.
std::string EncodeWithScript(unsigned w, unsigned h, const ScriptCase& c) {
  uint32_t noise = 7;
  return fixture::WriteJpegWithLibjpeg(
      w, h, c.components,
      [&](jpeg_compress_struct& cinfo) {
        cinfo.arith_code = c.arithmetic ? TRUE : FALSE;
        if (c.script.empty()) {
          jpeg_simple_progression(&cinfo);
        } else {
          cinfo.scan_info = c.script.data();
          cinfo.num_scans = static_cast<int>(c.script.size());
        }
      },
      [&](unsigned x, unsigned y, int k) {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<unsigned char>((x * 2 + y + ((x / 13 + y / 7) % 2) * 70 + k * 50 + (noise >> 27)) & 255);
      });
}

std::vector<ScriptCase> ConformingScriptTable() {
  // Every coefficient alone, every one of the 11 bits libjpeg writes of 8-bit samples a scan: 704
  // scans.
  std::vector<std::pair<int, int>> each_coefficient;
  for (int k = 1; k < 64; ++k) each_coefficient.push_back({k, k});
  return {
      {"libjpeg_default_colour", 3, {}},
      {"libjpeg_default_grey", 1, {}},
      {"libjpeg_default_arithmetic", 3, {}, true},
      {"every_bit_plane_colour", 3, BitPlanes(3, 10, {{1, 63}})},
      {"every_bit_plane_grey_two_bands", 1, BitPlanes(1, 10, {{1, 5}, {6, 63}})},
      {"every_bit_plane_arithmetic", 3, BitPlanes(3, 10, {{1, 63}}), true},
      {"al_7_down_to_bit_0", 3, BitPlanes(3, 7, {{1, 63}})},
      {"spectral_selection_only", 3, SpectralSelection(3)},
      {"successive_approximation_whole_band", 1, BitPlanes(1, 4, {{1, 63}})},
      {"bands_begun_at_different_bits", 3, MixedBands()},
      {"bands_begun_at_different_bits_arithmetic", 3, MixedBands(), true},
      {"every_coefficient_every_bit_704_scans", 1, BitPlanes(1, 10, each_coefficient)},
  };
}

class ConformingScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ConformingScripts, AreAdmittedAndLoadAtTheirSize) {
  const ScriptCase& c = GetParam();
  const std::string file = EncodeWithScript(96, 64, c);
  ASSERT_FALSE(file.empty()) << "libjpeg refuses the script";
  EXPECT_TRUE(FreeImageDecodes(FIF_JPEG, file));
  EXPECT_EQ(Measure(FIF_JPEG, file).problem, "");
  EXPECT_TRUE(LoadsAtItsSize(std::string(c.name) + ".jpg", file, 96, 64));
}

INSTANTIATE_TEST_SUITE_P(Table, ConformingScripts, ::testing::ValuesIn(ConformingScriptTable()),
                         [](const auto& info) { return std::string(info.param.name); });

// FreeImage's decode of the bytes, flags 0, its rows one after another; empty when it fails.
std::string FreeImagePixels(const std::string& bytes) {
  FIMEMORY* memory =
      FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size()));
  FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
  FreeImage_CloseMemory(memory);
  std::string pixels;
  for (unsigned y = 0; dib != nullptr && y < FreeImage_GetHeight(dib); ++y)
    pixels.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(dib, static_cast<int>(y))), FreeImage_GetLine(dib));
  FreeImage_Unload(dib);
  return pixels;
}

// T.81 allows a point transform up to bit 13 whatever the samples' precision; libjpeg's encoder
// writes at most bit 10 of 8-bit samples. Its own file of a bright grey picture (no sample below
// 128, so that no block's DC is below 0, nor reaches bit 10), whose first DC scan sends bit 10 and
// down, is turned into one whose first DC scan sends bit 11 and down, then a refinement of bit 10:
// the first scan codes the same zeros, and the refinement a 0 for each block. It decodes to the
// same pixels (djpeg decodes it too), and is admitted.
TEST(ConformingScripts, AFirstDcScanFromBit11RefinedTo10IsAdmitted) {
  const Script script = BitPlanes(1, 10, {{1, 63}});
  uint32_t noise = 3;
  const std::string written = fixture::WriteJpegWithLibjpeg(
      96, 64, 1,
      [&](jpeg_compress_struct& cinfo) {
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
      },
      [&](unsigned x, unsigned y, int) {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<unsigned char>(128 + ((x * 2 + y + ((x / 13 + y / 7) % 2) * 40 + (noise >> 28)) & 127));
      });
  ASSERT_FALSE(written.empty());
  // The first scan: its header (marker, length, 1 component, its tables, Ss, Se, then Ah and Al)
  // and its data, up to the marker after it.
  const size_t first = written.find("\xFF\xDA");
  ASSERT_NE(first, std::string::npos);
  ASSERT_EQ(written.substr(first + 7, 3), std::string("\x00\x00\x0A", 3)) << "a first DC scan down to bit 10";
  size_t end = first + 10;
  while (end + 1 < written.size() && !(written[end] == '\xFF' && written[end + 1] != '\0')) ++end;
  std::string from_bit_11 = written;
  from_bit_11[first + 9] = '\x0B';
  // 96 blocks of 8 x 8, a bit each.
  from_bit_11.insert(end, JpegScan({1}, 0, 0, 0xBA, std::string(12, '\0')));
  EXPECT_EQ(Measure(FIF_JPEG, written).problem, "");
  EXPECT_EQ(Measure(FIF_JPEG, from_bit_11).problem, "");
  const std::string pixels = FreeImagePixels(written);
  ASSERT_FALSE(pixels.empty());
  EXPECT_TRUE(FreeImagePixels(from_bit_11) == pixels) << "the same coefficients, sent from bit 11";
  EXPECT_TRUE(LoadsAtItsSize("dc-from-bit-11.jpg", from_bit_11, 96, 64));
}

// ---------------------------------------------------------------------------------------------
// What T.81 forbids, made byte by byte (libjpeg's encoder refuses to write it; its decoder warns
// and goes on).

std::string Copies(size_t n, const std::string& s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}
// A 64 x 64 progressive picture of the components given (0x11: not subsampled) under tables of
// one-bit codes, a DC scan of them all with a bit a block, then the scans given.
std::string Progressive(const std::string& scans, std::vector<unsigned> sampling = {0x11},
                        unsigned sof = 0xC2, unsigned dc_al = 0) {
  std::vector<unsigned> ids;
  for (unsigned i = 1; i <= sampling.size(); ++i) ids.push_back(i);
  return "\xFF\xD8" + JpegZeroTables() + JpegFrame(sof, 64, 64, sampling) +
         JpegScan(ids, 0, 0, dc_al, std::string(8 * sampling.size(), '\0')) + scans + "\xFF\xD9";
}

// The most scans T.81 allows one component, without data: after its first DC scan at bit 13 (see
// Progressive), each of its 64 coefficients sent from bit 13 down to bit 0, a scan a bit: 896 in
// all.
std::string MostScansOfAComponent() {
  std::string scans;
  for (unsigned bit = 13; bit > 0; --bit) scans += JpegScan({1}, 0, 0, bit << 4 | (bit - 1), "");
  for (unsigned k = 1; k < 64; ++k) {
    scans += JpegScan({1}, k, k, 13, "");
    for (unsigned bit = 13; bit > 0; --bit) scans += JpegScan({1}, k, k, bit << 4 | (bit - 1), "");
  }
  return scans;
}

struct Forbidden {
  const char* name;
  std::string bytes;
  const char* why;
};

void PrintTo(const Forbidden& c, std::ostream* os) { *os << c.name; }

std::vector<Forbidden> ForbiddenScriptTable() {
  const std::string ac = JpegScan({1}, 1, 63, 0, "");
  return {
      // A bit plane sent twice: a first scan of coefficients already sent, or a refinement of a
      // bit already refined.
      {"ac_first_scan_twice", Progressive(ac + ac),
       "its scan 3 is a first scan of coefficient 1 of component 1, which earlier scans sent down to bit 0: a bit "
       "sent twice"},
      {"ac_first_scan_over_a_band_begun", Progressive(JpegScan({1}, 1, 5, 0, "") + JpegScan({1}, 3, 63, 1, "")),
       "its scan 3 is a first scan of coefficient 3 of component 1, which earlier scans sent down to bit 0"},
      {"dc_first_scan_twice", Progressive(JpegScan({1, 2}, 0, 0, 0, std::string(16, '\0')), {0x11, 0x11, 0x11}),
       "its scan 2 is a first scan of the DC coefficient of component 1, which earlier scans sent down to bit 0"},
      {"dc_refined_twice", Progressive(Copies(2, JpegScan({1}, 0, 0, 0x10, "")), {0x11}, 0xC2, 1),
       "its scan 3 refines the DC coefficient of component 1 from bit 1, where earlier scans left it at bit 0: a bit "
       "sent twice"},
      {"ac_refined_twice", Progressive(JpegScan({1}, 1, 63, 2, "") + Copies(3, JpegScan({1}, 1, 63, 0x21, ""))),
       "its scan 4 refines coefficient 1 of component 1 from bit 2, where earlier scans left it at bit 1: a bit sent "
       "twice"},
      {"arithmetic_ac_first_scan_twice", Progressive(ac + ac, {0x11}, 0xCA),
       "its scan 3 is a first scan of coefficient 1 of component 1, which earlier scans sent down to bit 0"},
      // A refinement without its first scan, or from a bit the scans before did not reach.
      {"refinement_without_first_scan", Progressive(JpegScan({1}, 1, 63, 0x10, "")),
       "its scan 2 refines coefficient 1 of component 1, which no earlier scan began"},
      {"refinement_skipping_a_bit", Progressive(JpegScan({1}, 1, 63, 3, "") + JpegScan({1}, 1, 63, 0x21, "")),
       "its scan 3 refines coefficient 1 of component 1 from bit 2, where earlier scans left it at bit 3"},
      {"refinement_of_two_bits", Progressive(JpegScan({1}, 1, 63, 3, "") + JpegScan({1}, 1, 63, 0x31, "")),
       "its scan 3 refines coefficients from bit 3 to bit 1: a refinement adds one bit"},
      // More passes than T.81 allows a coefficient.
      {"al_past_bit_13", Progressive(JpegScan({1}, 1, 63, 14, "")),
       "its scan 2 codes down to bit 14, past bit 13, the highest T.81 allows"},
      {"dc_al_past_bit_13", Progressive("", {0x11}, 0xC2, 14), "its scan 1 codes down to bit 14, past bit 13"},
      {"one_scan_past_the_most", Progressive(MostScansOfAComponent() + JpegScan({1}, 5, 5, 0x10, ""), {0x11}, 0xC2, 13),
       "its scan 897 refines coefficient 5 of component 1 from bit 1, where earlier scans left it at bit 0"},
      // Spectral selection: DC before AC, DC alone, AC of one component.
      {"ac_before_dc", "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC2, 64, 64, {0x11}) + ac + "\xFF\xD9",
       "its scan 1 codes AC coefficients of component 1 before its DC scan"},
      {"dc_with_ac", Progressive(JpegScan({1}, 0, 63, 0, "")),
       "its scan 2 codes the DC coefficient with AC coefficients up to 63: a progressive scan codes one or the other"},
      {"ac_of_two_components", Progressive(JpegScan({1, 2}, 1, 63, 0, ""), {0x11, 0x11, 0x11}),
       "its scan 2 codes AC coefficients of 2 components: a progressive scan codes those of one"},
      {"band_backwards", Progressive(JpegScan({1}, 10, 5, 0, "")), "its scan 2 codes coefficients 10 to 5"},
      // A sequential file codes each component in one scan.
      {"sequential_component_twice",
       "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC0, 64, 64, {0x11, 0x11, 0x11}) + JpegScan({1}, 0, 63, 0, std::string(16, '\0')) +
           JpegScan({2}, 0, 63, 0, std::string(16, '\0')) + JpegScan({2}, 0, 63, 0, std::string(16, '\0')) + "\xFF\xD9",
       "its scan 3 codes component 2 again: a sequential JPEG codes each component in one scan"},
      {"arithmetic_sequential_component_twice",
       "\xFF\xD8" + JpegZeroTables() + JpegFrame(0xC9, 64, 64, {0x11}) + Copies(2, JpegScan({1}, 0, 63, 0, "")) + "\xFF\xD9",
       "its scan 2 codes component 1 again: a sequential JPEG codes each component in one scan"},
  };
}

class ForbiddenScripts : public ::testing::TestWithParam<Forbidden> {};

TEST_P(ForbiddenScripts, AreRefusedForWhatTheyDoWrong) {
  const Forbidden& c = GetParam();
  const vorn::Measured m = Measure(FIF_JPEG, c.bytes);
  EXPECT_FALSE(m.known);
  EXPECT_NE(m.problem.find(c.why), std::string::npos) << m.problem;
  platform::testing::TempDir dir;
  FiBitmap bmp;
  EXPECT_EQ(bmp.load(dir.write(std::string(c.name) + ".jpg", c.bytes).c_str(), true), -1);
  EXPECT_NE(bmp.error().find(c.why), std::string::npos) << bmp.error();
}

INSTANTIATE_TEST_SUITE_P(Table, ForbiddenScripts, ::testing::ValuesIn(ForbiddenScriptTable()),
                         [](const auto& info) { return std::string(info.param.name); });

// The 896 scans of one component, every coefficient and every bit apart from bit 13, are the most
// T.81 allows it, whatever its samples' precision; the scan after them is refused above.
TEST(ForbiddenScripts, TheMostScansAComponentMayTakeAreAdmitted) {
  const std::string file = Progressive(MostScansOfAComponent(), {0x11}, 0xC2, 13);
  EXPECT_EQ(Measure(FIF_JPEG, file).problem, "");
  EXPECT_TRUE(LoadsAtItsSize("896-scans.jpg", file, 64, 64));
}

// libjpeg's own progressive file with one of its scans sent again: FreeImage decodes it (libjpeg
// only warns), and so did it the thousand-scan files of the hostile table; T.81 forbids it.
TEST(ForbiddenScripts, ARealFileWithAScanSentAgainIsRefused) {
  const std::string file = EncodeWithScript(96, 64, {"libjpeg_default", 3, {}});
  const size_t last_scan = file.rfind("\xFF\xDA");
  ASSERT_NE(last_scan, std::string::npos);
  const std::string scan = file.substr(last_scan, file.size() - 2 - last_scan);
  const std::string again = file.substr(0, file.size() - 2) + scan + "\xFF\xD9";
  EXPECT_TRUE(FreeImageDecodes(FIF_JPEG, again));
  EXPECT_NE(Measure(FIF_JPEG, again).problem.find("its scan 11 refines coefficient 1 of component 1 from bit 1, where "
                                                  "earlier scans left it at bit 0: a bit sent twice"),
            std::string::npos)
      << Measure(FIF_JPEG, again).problem;
  // Without its first DC scan, every later scan of the DC refines what was never begun.
  const size_t first_scan = file.find("\xFF\xDA");
  const size_t second_scan = file.find("\xFF\xDA", first_scan + 2);
  const size_t tables_before = file.rfind("\xFF\xC4", second_scan);
  const std::string without_dc =
      file.substr(0, first_scan) + file.substr(tables_before > first_scan ? tables_before : second_scan);
  EXPECT_NE(Measure(FIF_JPEG, without_dc).problem.find("before its DC scan"), std::string::npos)
      << Measure(FIF_JPEG, without_dc).problem;
}

// ---------------------------------------------------------------------------------------------
// The memory of a decode that holds every coefficient: each component at its own sampling.

struct Held {
  const char* name;
  unsigned sof, width, height;
  std::vector<unsigned> sampling;
  unsigned scans;            // scans of the components, the first of them all or of one
  unsigned bits_per_pixel;   // what the decode holds a pixel in at its peak
  const char* why = "";      // not empty: refused by the default decoder for that
};

void PrintTo(const Held& c, std::ostream* os) { *os << c.name; }

std::vector<Held> HeldPictureTable() {
  return {
      // 11000 x 11000 of 4:2:0 (FreeImage's decode peaks at 701 MiB): 363528192 bytes of
      // coefficients in whole MCUs, 363000000 of picture; of 4:4:4, 1039 MiB; 12000 x 12000 of
      // 4:4:4, 1236 MiB beside a picture of 549 MiB at 32 bits.
      {"progressive_420_11000_square", 0xCA, 11000, 11000, {0x22, 0x11, 0x11}, 1, 49},
      {"progressive_444_11000_square", 0xCA, 11000, 11000, {0x11, 0x11, 0x11}, 1, 72},
      {"progressive_444_12000_square", 0xCA, 12000, 12000, {0x11, 0x11, 0x11}, 1, 72},
      // A picture of 1 GiB at 32 bits, whose coefficients are more than the decoder holds.
      {"progressive_444_16384_square", 0xCA, 16384, 16384, {0x11, 0x11, 0x11}, 1, 72,
       "the image is 16384 x 16384 pixels: decoding it would take 2304 MiB, more than the decoder's 1536 MiB"},
      // 4:1:1, in whole MCUs of 4 blocks across.
      {"progressive_411_8192_square", 0xCA, 8192, 8192, {0x41, 0x11, 0x11}, 1, 48},
      {"progressive_grey_16384_square", 0xCA, 16384, 16384, {0x11}, 1, 32},
      {"progressive_cmyk", 0xCA, 800, 600, {0x11, 0x11, 0x11, 0x11}, 1, 96},
      // A single interleaved scan decodes into the picture alone; a scan a component holds all,
      // here just what the decoder may.
      {"baseline_420_16384_square", 0xC9, 16384, 16384, {0x22, 0x11, 0x11}, 1, 32},
      {"scan_per_component_420_16384_square", 0xC9, 16384, 16384, {0x22, 0x11, 0x11}, 3, 48},
      {"scan_per_component_444_16384_square", 0xC9, 16384, 16384, {0x11, 0x11, 0x11}, 3, 72,
       "the image is 16384 x 16384 pixels: decoding it would take 2304 MiB, more than the decoder's 1536 MiB"},
  };
}

class HeldPictures : public ::testing::TestWithParam<Held> {};

TEST_P(HeldPictures, TakeTheirCoefficientsAtTheirOwnSampling) {
  const Held& c = GetParam();
  std::string scans;
  if (c.scans == 1) {
    std::vector<unsigned> ids;
    for (unsigned i = 1; i <= c.sampling.size(); ++i) ids.push_back(i);
    scans = JpegScan(ids, 0, (c.sof == 0xCA ? 0 : 63), 0, "");
  } else {
    for (unsigned i = 1; i <= c.scans; ++i) scans += JpegScan({i}, 0, 63, 0, "");
  }
  const std::string file = "\xFF\xD8" + JpegFrame(c.sof, c.width, c.height, c.sampling) + scans + "\xFF\xD9";
  const vorn::Measured m = Measure(FIF_JPEG, file);
  ASSERT_EQ(m.problem, "");
  ASSERT_TRUE(m.known);
  EXPECT_EQ(m.size.bits_per_pixel, c.bits_per_pixel);
  const std::string why = vorn::decode_limits_problem(m.size.width, m.size.height, m.size.bits_per_pixel,
                                                      vorn::decoder::kDefaultMemoryBytes);
  EXPECT_EQ(why.empty() ? "" : "the image is " + vorn::size_text(c.width, c.height) + ": " + why, c.why);
}

INSTANTIATE_TEST_SUITE_P(Table, HeldPictures, ::testing::ValuesIn(HeldPictureTable()),
                         [](const auto& info) { return std::string(info.param.name); });

// Its decode holds 1039 MiB at its peak, its picture 462 MiB at 32 bits: both within their limits.
TEST(HeldPictures, The444PictureOf11000SquareLoads) {
  EXPECT_TRUE(LoadsAtItsSize("444.jpg", ReadFile(Testdata("jpeg/arith-progressive-444-flat-11000-square.jpg")), 11000,
                             11000));
}

// ---------------------------------------------------------------------------------------------
// JPEG 2000: a byte of codestream for each packet its tiles promise.

struct Packets {
  const char* name;
  FREE_IMAGE_FORMAT type;
  std::string bytes;
  const char* why;  // empty: admitted
};

void PrintTo(const Packets& c, std::ostream* os) { *os << c.name; }

std::vector<Packets> PacketCases() {
  // 16 tiles of 3584 x 3584 (6 resolutions of a precinct each), 65535 layers, SOP markers: the
  // 308-byte file that held a load for 72 s.
  std::string sixteen;
  for (unsigned t = 0; t < 16; ++t) sixteen += J2kTilePart(t, 0, "", "");
  const std::string flood = J2kStream(J2kSiz(14336, 14336, 3584, 3584, 1), J2kCod(65535, 5), sixteen);
  // 100 layers of one packet, a 64 x 64 tile of no decomposition: 100 bytes at least.
  const auto hundred = [](size_t body) {
    return J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(100, 0), J2kTilePart(0, 0, "", std::string(body, '\0')));
  };
  const size_t headers = hundred(0).size();
  return {
      {"sixteen_tiles_of_65535_layers", FIF_J2K, flood,
       "its pixel data of 285 bytes is less than what its coding needs for a 14336 x 14336 picture, at least 6291360 "
       "bytes (a byte for each of the 6291360 packets that its 16 tiles promise"},
      {"sixteen_tiles_of_65535_layers_in_a_jp2", FIF_JP2, Jp2(14336, 14336, flood), "a byte for each of the 6291360"},
      {"a_byte_a_packet", FIF_J2K, hundred(100 - headers), ""},
      {"a_byte_short", FIF_J2K, hundred(99 - headers),
       "its pixel data of 99 bytes is less than what its coding needs for a 64 x 64 picture, at least 100 bytes (a "
       "byte for each of the 100 packets that its 1 tile promises in their layers, resolutions, precincts and "
       "components)"},
      // Precincts of 2^6 at each of 6 resolutions of 4096 x 4096: 64^2 + 32^2 + 16^2 + 8^2 + 4^2 + 2^2.
      {"precincts_per_resolution", FIF_J2K,
       J2kStream(J2kSiz(4096, 4096, 4096, 4096, 1), J2kCod(1, 5, std::string(6, '\x66')), J2kTilePart(0, 0, "", "")),
       "a byte for each of the 5460 packets that its 1 tile promises"},
      // A component of its own style (COC), subsampled: 1 + 2 x 2 precincts of its 2 resolutions
      // of 64 and 128 samples, beside 1 of the other, 20 layers.
      {"component_of_its_own_style", FIF_J2K,
       J2kStream(J2kSiz(256, 256, 256, 256, 2, {{1, 1}, {2, 2}}), J2kCod(20, 0) + J2kCoc(1, 1, "\x66\x66"),
                 J2kTilePart(0, 0, "", "")),
       "a byte for each of the 120 packets that its 1 tile promises"},
      // The tile-part's COD over the main header's, either way.
      {"tile_part_takes_fewer_layers", FIF_J2K,
       J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(65535, 0), J2kTilePart(0, 0, J2kCod(1, 0), std::string(80, '\0'))),
       ""},
      {"tile_part_takes_more_layers", FIF_J2K,
       J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(1, 0), J2kTilePart(0, 0, J2kCod(65535, 0), std::string(80, '\0'))),
       "a byte for each of the 65535 packets that its 1 tile promises"},
      {"tile_part_component_of_its_own_style", FIF_J2K,
       J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(1000, 0),
                 J2kTilePart(0, 0, J2kCoc(0, 5), std::string(80, '\0'))),
       "a byte for each of the 6000 packets that its 1 tile promises"},
      // Only the tiles the codestream holds are decoded; one of 16 is there.
      {"one_tile_of_sixteen", FIF_J2K,
       J2kStream(J2kSiz(14336, 14336, 3584, 3584, 1), J2kCod(65535, 5), J2kTilePart(5, 0, "", "")),
       "a byte for each of the 393210 packets that its 1 tile promises"},
      // Only whole tiles are held to their packets: every tile-part TNsot counts, or, where it
      // counts none, every one up to the codestream's end.
      {"every_tile_part_its_count_says", FIF_J2K,
       J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(65535, 0),
                 J2kTilePart(0, 0, "", "", 3) + J2kTilePart(0, 2, "", "", 3) + J2kTilePart(0, 1, "", "", 3)),
       "a byte for each of the 65535 packets that its 1 tile promises"},
      {"a_tile_part_its_count_says_left_out", FIF_J2K,
       J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(65535, 0), J2kTilePart(0, 0, "", "", 3) + J2kTilePart(0, 2, "", "", 3)),
       ""},
      {"tile_parts_of_no_count_before_the_end", FIF_J2K,
       J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(65535, 0), J2kTilePart(0, 0, "", "") + J2kTilePart(0, 1, "", "")),
       "a byte for each of the 65535 packets that its 1 tile promises"},
      {"tile_parts_of_no_count_cut_before_the_end", FIF_J2K,
       J2kSiz(64, 64, 64, 64, 1).insert(0, Be16(0xFF4F)) + J2kCod(65535, 0) + J2kTilePart(0, 0, "", "") +
           J2kTilePart(0, 1, "", ""),
       ""},
      // The last tile-part, of no length, runs to the codestream's end.
      {"last_tile_part_to_the_end", FIF_J2K,
       J2kStream(J2kSiz(64, 64, 64, 64, 1), J2kCod(65535, 0), J2kTilePart(0, 0, "", "").replace(6, 4, Be32(0))),
       "a byte for each of the 65535 packets that its 1 tile promises"},
      {"last_tile_part_to_a_cut", FIF_J2K,
       (Be16(0xFF4F) + J2kSiz(64, 64, 64, 64, 1) + J2kCod(65535, 0) + J2kTilePart(0, 0, "", "x").replace(6, 4, Be32(0))),
       ""},
  };
}

class JpegTwoThousandPackets : public ::testing::TestWithParam<Packets> {};

TEST_P(JpegTwoThousandPackets, ACodestreamHoldsAByteForEachPacketItsTilesPromise) {
  const Packets& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const vorn::Measured m = Measure(c.type, c.bytes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  if (*c.why == '\0') {
    EXPECT_EQ(m.problem, "");
    EXPECT_TRUE(m.known);
    return;
  }
  EXPECT_FALSE(m.known);
  EXPECT_NE(m.problem.find(c.why), std::string::npos) << m.problem;
}

INSTANTIATE_TEST_SUITE_P(Table, JpegTwoThousandPackets, ::testing::ValuesIn(PacketCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The flood of sixteen tiles of 65535 layers is refused through the decoder process, at once.
TEST(JpegTwoThousandPackets, TheFloodOfSixteenTilesIsRefusedBeforeDecoding) {
  std::string sixteen;
  for (unsigned t = 0; t < 16; ++t) sixteen += J2kTilePart(t, 0, "", "");
  const std::string flood = J2kStream(J2kSiz(14336, 14336, 3584, 3584, 1), J2kCod(65535, 5), sixteen);
  platform::testing::TempDir dir;
  FiBitmap bmp;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bmp.load(dir.write("flood.j2k", flood).c_str(), true), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(bmp.error().find("a byte for each of the 6291360 packets that its 16 tiles promise"), std::string::npos)
      << bmp.error();
}

// The tiles a codestream holds, each of which costs the decoder a share of time of its own: those
// its tile-parts name, each once, however many parts it has, and none its SIZ does not give or
// whose tile-part runs past the codestream's end.
struct HeldTiles {
  const char* name;
  FREE_IMAGE_FORMAT type;
  std::string bytes;
  uint64_t tiles;
};

void PrintTo(const HeldTiles& c, std::ostream* os) { *os << c.name; }

std::vector<HeldTiles> HeldTileCases() {
  // 64 x 64 in 16 tiles of 16 x 16, a packet each.
  const auto sixteen = [](const std::string& tile_parts) {
    return J2kStream(J2kSiz(64, 64, 16, 16, 1), J2kCod(1, 0), tile_parts);
  };
  std::string every;
  for (unsigned t = 0; t < 16; ++t) every += J2kTilePart(t, 0, "", std::string(1, '\0'));
  std::string three_parts;
  for (unsigned part = 0; part < 3; ++part) three_parts += J2kTilePart(7, part, "", std::string(1, '\0'), 3);
  const std::string past_the_end = J2kTilePart(3, 0, "", std::string(1, '\0')).replace(6, 4, Be32(1000));
  return {
      {"every_tile", FIF_J2K, sixteen(every), 16},
      {"every_tile_in_a_jp2", FIF_JP2, Jp2(64, 64, sixteen(every)), 16},
      {"no_tile_part", FIF_J2K, sixteen(""), 0},
      {"three_parts_of_one_tile", FIF_J2K, sixteen(three_parts), 1},
      {"a_tile_the_siz_does_not_give", FIF_J2K, sixteen(J2kTilePart(2, 0, "", std::string(1, '\0')) +
                                                         J2kTilePart(16, 0, "", std::string(1, '\0'))), 1},
      {"a_tile_part_past_the_end", FIF_J2K, sixteen(J2kTilePart(2, 0, "", std::string(1, '\0')) + past_the_end), 1},
      // 65535 tiles of a pixel promised, one held.
      {"one_of_65535_tiles_of_a_pixel", FIF_J2K,
       J2kStream(J2kSiz(255, 257, 1, 1, 1), J2kCod(1, 0), J2kTilePart(65534, 0, "", std::string(1, '\0'))), 1},
  };
}

class JpegTwoThousandTiles : public ::testing::TestWithParam<HeldTiles> {};

TEST_P(JpegTwoThousandTiles, TheTilesCountedAreThoseTheCodestreamHolds) {
  const HeldTiles& c = GetParam();
  const vorn::Measured m = Measure(c.type, c.bytes);
  EXPECT_EQ(m.problem, "");
  EXPECT_TRUE(m.known);
  EXPECT_EQ(m.tiles, c.tiles);
}

INSTANTIATE_TEST_SUITE_P(Table, JpegTwoThousandTiles, ::testing::ValuesIn(HeldTileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The tile-parts of a codestream, each as it is, and the bytes around them.
struct TileParts {
  std::string main;  // up to the first tile-part
  std::vector<std::string> parts;
};
TileParts SplitTileParts(const std::string& codestream) {
  TileParts t;
  size_t at = codestream.find("\xFF\x90");
  t.main = codestream.substr(0, at);
  while (at + 12 <= codestream.size() && codestream.compare(at, 2, "\xFF\x90") == 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(codestream.data() + at);
    const size_t length = (size_t{p[6]} << 24) | (size_t{p[7]} << 16) | (size_t{p[8]} << 8) | p[9];
    t.parts.push_back(codestream.substr(at, length));
    at += length;
  }
  return t;
}

// opj_compress's files with a SOP marker before every packet: without their packets, each is
// refused for as many as it held, so that every tile, resolution and precinct is counted as the
// encoder made them.
TEST(JpegTwoThousandPackets, ARealCodestreamWithoutItsPacketsIsRefusedForAsManyAsItHeld) {
  for (const char* name : {"j2k/tiles-64-layers-3-precincts-sop-eph.j2k", "j2k/sop-offsets-tiles-60x90-precincts.j2k",
                           "j2k/sop-subsampled-tiles-50-precincts.j2k", "j2k/sop-layers-5-precincts-down-to-2.j2k"}) {
    const std::string file = ReadFile(Testdata(name));
    size_t sop = 0;
    for (size_t at = file.find(std::string("\xFF\x91\x00\x04", 4)); at != std::string::npos;
         at = file.find(std::string("\xFF\x91\x00\x04", 4), at + 4))
      ++sop;
    // Each tile-part's header (up to and with SOD) alone, its length set to it.
    const TileParts t = SplitTileParts(file);
    std::string stripped = t.main;
    for (const std::string& part : t.parts) {
      std::string header = part.substr(0, part.find("\xFF\x93") + 2);
      header.replace(6, 4, Be32(static_cast<uint32_t>(header.size())));
      stripped += header;
    }
    stripped += Be16(0xFFD9);
    const vorn::Measured m = Measure(FIF_J2K, stripped);
    EXPECT_NE(m.problem.find("a byte for each of the " + std::to_string(sop) + " packets"), std::string::npos)
        << name << ": " << m.problem;
  }
}

// Every cut of a real codestream, and of each made above: read only within its bytes (each cut a
// buffer of its own, for AddressSanitizer), a bounded number of bytes, whatever its tile-parts say.
TEST(JpegTwoThousandPackets, EveryCutOfACodestreamIsReadWithinItsBytes) {
  std::vector<std::pair<FREE_IMAGE_FORMAT, std::string>> files;
  for (const char* name : {"j2k/tiles-64-layers-3-precincts-sop-eph.j2k", "j2k/tiles-128-tile-part-per-layer.j2k",
                           "j2k/tile-part-per-layer-precincts-32.j2k", "j2k/flat-grey-2048-square-tiles-256-layers-5.jp2"})
    files.push_back({TypeOfName(name), ReadFile(Testdata(name))});
  for (const Packets& c : PacketCases()) files.push_back({c.type, c.bytes});
  for (const auto& [type, bytes] : files) {
    const size_t step = bytes.size() > 4096 ? bytes.size() / 256 : 1;
    for (size_t n = 0; n <= bytes.size(); n += step) {
      const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      const vorn::FileBytes inner = vorn::memory_bytes(cut.data(), cut.size());
      uint64_t asked = 0, calls = 0;
      const vorn::FileBytes counted{inner.size, [&](uint64_t offset, void* out, size_t k) {
                                      asked += k;
                                      ++calls;
                                      return inner.read_at(offset, out, k);
                                    }};
      const vorn::Measured m = vorn::measure_image(type, counted);
      EXPECT_FALSE(m.known && !m.problem.empty());
      EXPECT_LE(asked, 8 * n + 65536) << "cut at " << n;
      EXPECT_LE(calls, n + 64) << "cut at " << n;
    }
  }
}

// A codestream of a tile-part a layer, cut after its first layers (the later tile-parts left out,
// its end kept): decoded at its size from what it holds, within its bytes. Its tiles are not whole,
// and are not held to the packets of their layers left out: those of a single tile of many
// precincts are more than the bytes of its first layers.
TEST(JpegTwoThousandPackets, ARealCodestreamOfATilePartALayerCutAtALayerLoads) {
  const struct {
    const char* file;
    size_t tile_parts;
  } files[] = {{"j2k/tiles-128-tile-part-per-layer.j2k", 12 * 4}, {"j2k/tile-part-per-layer-precincts-32.j2k", 4}};
  for (const auto& f : files) {
    const std::string file = ReadFile(Testdata(f.file));
    const TileParts t = SplitTileParts(file);
    ASSERT_EQ(t.parts.size(), f.tile_parts) << f.file;
    for (const unsigned layers : {1u, 2u, 3u}) {
      std::string cut = t.main;
      for (const std::string& part : t.parts)
        if (static_cast<unsigned char>(part[10]) < layers) cut += part;  // TPsot: the layer
      cut += Be16(0xFFD9);
      const std::string name = std::string(f.file).substr(4) + "-cut-after-" + std::to_string(layers) + "-layers.j2k";
      ASSERT_TRUE(FreeImageDecodes(FIF_J2K, cut)) << name;
      EXPECT_EQ(Measure(FIF_J2K, cut).problem, "") << name;
      EXPECT_TRUE(LoadsAtItsSize(name, cut, 512, 384));
    }
  }
}

}  // namespace
