// Image files that once crashed a load or made it ask for gigabytes, with what a refusal of each
// must say. They live in the image fuzz target's seed corpus; VORN_HOSTILE_IMAGES_DIR names it.
#pragma once

#include <string>

namespace fixture {

struct HostileImage {
  const char* file;
  const char* why;  // part of the error the load must give
};

inline constexpr HostileImage kHostileImages[] = {
    // Content of no known type; the name's type, TGA, gave a corrupt bitmap that faulted.
    {"segv-18-bytes.tga", "its TGA header is not valid: colour-map type 39 is unknown"},
    // 65535 x 65535 pixels described in 76 bytes: gigabytes before the first pixel was checked.
    {"memory-bomb-76-bytes.tga", "the image is 65535 x 65535 pixels: a side above 32768 pixels is refused"},
    // Well-formed headers of pictures too large to take.
    {"side-40000.png", "the image is 40000 x 8 pixels: a side above 32768 pixels is refused"},
    {"area-1600-mib.png", "the image is 20000 x 20000 pixels: it would take 1526 MiB"},
    // Types FreeImage cannot read header-only, measured from their own headers.
    {"gif-30000-square.gif", "the image is 30000 x 30000 pixels: it would take 3434 MiB"},
    {"dds-40000-wide.dds", "the image is 40000 x 8 pixels: a side above 32768 pixels is refused"},
    // A 100 x 100 XBM whose data stops after two values: FreeImage's reader looped for ever.
    {"xbm-truncated-hangs.xbm",
     "its XBM header is not valid: its data holds 2 of the 1300 values its 100 x 100 pixels need"},
    // Comment blocks, then a 65535 x 65535 picture beyond the first 64 KiB.
    {"gif-picture-past-64k-head.gif", "the image is 65535 x 65535 pixels: a side above 32768 pixels is refused"},
    // FreeImage's header-only read of a progressive JPEG allocated every coefficient (3 GB).
    {"jpeg-progressive-32768x16384.jpg",
     "the image is 32768 x 16384 pixels: it would take 2048 MiB, more than the 1024 MiB allowed for one picture"},
    // A 16384 x 16384 picture in a few hundred bytes: one scan without data loaded as black.
    {"jpeg-baseline-16384-square-one-empty-scan.jpg",
     "its pixel data of 0 bytes is less than what its coding needs for a 16384 x 16384 picture, at least 1572864 "
     "bytes"},
    // Thousands of scans without data (a first one of 4 bytes), each a walk of every block: 90 s and
    // 39 s of decoding. Each sends the same coefficients again, which libjpeg only warns of.
    {"jpeg-progressive-8000-empty-scans.jpg",
     "its JPEG header is not valid: its scan 3 is a first scan of coefficient 1 of component 1, which earlier scans "
     "sent down to bit 0: a bit sent twice"},
    {"jpeg-progressive-10000-square-6000-scans.jpg",
     "its JPEG header is not valid: its scan 4 is a first scan of the DC coefficient of component 1, which earlier "
     "scans sent down to bit 0: a bit sent twice"},
    // JPEG 2000, measured only once decoded before: 5.9 GB.
    {"j2k-promises-20000-square.j2k", "the image is 20000 x 20000 pixels: it would take 1526 MiB"},
    // 83 bytes of 65535 layers of 4096 precincts: OpenJPEG walked every packet for 11 to 29 s.
    {"j2k-8192-square-65535-layers.j2k",
     "its pixel data of 83 bytes is less than what its coding needs for a 8192 x 8192 picture, at least 268431360 "
     "bytes (a byte for each of the 268431360 packets"},
    // A few hundred bytes that decoded as a black 16384 x 16384 picture: 1 GiB and seconds.
    {"pcx-rle-16384-square-cut-short.pcx",
     "its pixel data of 100 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture, at least "
     "25565282 bytes (runs of 63 bytes in 2)"},
    {"tiff-16384-square-strip-cut-short.tif",
     "its pixel data of 220 bytes is less than 1/64 of what its coding needs for a 16384 x 16384 picture, at least "
     "805306368 bytes (stored as it is)"},
};

// No process of a loader's tree may hold more than this while it refuses one of them (the last
// four once took FreeImage gigabytes or for ever before a check of ours measured them).
inline constexpr long long kLoaderTreePeakBytes = 1ll << 30;

// Whether the file's name ends in one of the extensions, e.g. those a folder listing takes.
template <class Extensions>
bool HostileImageNamed(const HostileImage& image, const Extensions& extensions) {
  const std::string file = image.file;
  for (const auto& ext : extensions)
    if (file.size() > ext.size() && file.compare(file.size() - ext.size(), ext.size(), ext) == 0) return true;
  return false;
}

// Whether the file is refused for the same reason under any name: typed by its content. A TGA
// has no signature; only its name makes it one.
inline bool HostileImageTypedByContent(const HostileImage& image) {
  const std::string file = image.file;
  return file.size() < 4 || file.compare(file.size() - 4, 4, ".tga") != 0;
}

inline std::string HostileImagePath(const HostileImage& image) {
  return std::string(VORN_HOSTILE_IMAGES_DIR) + "/" + image.file;
}

// Far below what any of them asked for (2.9 GB and more), far above a refusal's needs.
inline constexpr long long kHostileImagePeakBytes = 64ll << 20;

}  // namespace fixture
