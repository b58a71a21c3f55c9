// JPEG 2000: a codestream's SIZ, the packets its tiles promise against its bytes, and a JP2's
// header box.
#include <bitset>
#include <map>
#include <vector>

#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// Bits a JPEG 2000 sample of the given precision costs at full size (a JP2 header's guess, before
// its codestream is read): the decoder's 32-bit integer, and the 8- or 16-bit sample FreeImage
// makes of it while that is still held.
unsigned j2k_sample_bits(unsigned precision) { return 32 + (precision > 8 ? 16 : 8); }

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
// What OpenJPEG holds for each code-block it decodes, at most (measured: 380 to 430 bytes).
constexpr uint64_t kCodeBlockBytes = 448;
// Sums and products of packet counts stop here, far above any codestream's bytes.
constexpr uint64_t kMany = uint64_t{1} << 62;
uint64_t add(uint64_t a, uint64_t b) { return std::min(kMany, a + b); }
uint64_t times(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMany : std::min(kMany, r);
}

// The coding style of a tile-component that sets its packets: decomposition levels (its
// resolutions are one more) and the precinct size of each resolution, 2^ppx x 2^ppy (2^15 each
// when none are given: one precinct a resolution).
struct Style {
  unsigned levels = 0;
  unsigned block_bits = 12;  // log2 of a code-block's area, 64 x 64 by default
  unsigned char ppx[33] = {}, ppy[33] = {};
};

// SPcod or SPcoc: levels, code-block size and style, transform, then a byte of precinct sizes a
// resolution when precincts is set. False when the segment is too short for it.
bool read_style(const unsigned char* p, size_t n, bool precincts, Style* s) {
  if (n < 5) return false;
  s->levels = std::min<unsigned>(p[0], 32);  // the decoder refuses more than 32
  s->block_bits = (p[1] & 15u) + 2 + (p[2] & 15u) + 2;
  for (unsigned r = 0; r <= s->levels; ++r) {
    const unsigned char pp = !precincts ? 0xFF : 5 + r < n ? p[5 + r] : 0xFF;
    s->ppx[r] = pp & 15u;
    s->ppy[r] = pp >> 4;
  }
  return !precincts || n >= 5 + s->levels + 1u;
}

// What sets a tile's packets, read as the decoder reads them, in the order they come: COD gives
// the layers and the style of every component, COC after it that of one. A tile-part's header
// takes over from the main header's: its COD all of it, its COC one component.
struct Coding {
  bool coded = false;  // a COD was read
  unsigned layers = 0;
  Style all;
  std::map<unsigned, Style> own;
};
struct TileCoding {
  const Coding* main = nullptr;
  Coding tile;
  unsigned layers() const { return tile.coded ? tile.layers : main->layers; }
  const Style& of(unsigned component) const {
    if (const auto it = tile.own.find(component); it != tile.own.end()) return it->second;
    if (tile.coded) return tile.all;
    const auto it = main->own.find(component);
    return it == main->own.end() ? main->all : it->second;
  }
};

struct Siz {
  uint64_t x = 0, y = 0, x0 = 0, y0 = 0, tile_w = 0, tile_h = 0, tile_x0 = 0, tile_y0 = 0;
  uint64_t tiles_across = 0, tiles_down = 0;
  struct Sampling {
    uint64_t x = 1, y = 1;
  };
  std::vector<Sampling> components;
};

// What a decode holds at its peak, in bits a pixel of the picture: the decoder's 32-bit integer for
// each sample of each component at its own sampling, and FreeImage's copy beside them, of every
// component when all are alike in sampling and precision and there are 1, 3 or 4 of them, else
// of the first alone (as grey), each at the first's sampling and 8 or 16 bits.
uint64_t component_samples(const Siz& siz, const Siz::Sampling& k) {
  return (ceil_div(siz.x, k.x) - ceil_div(siz.x0, k.x)) * (ceil_div(siz.y, k.y) - ceil_div(siz.y0, k.y));
}

unsigned peak_bits_per_pixel(const Siz& siz, const std::vector<unsigned>& precisions) {
  const uint64_t width = siz.x - siz.x0, height = siz.y - siz.y0;
  const auto samples = [&](const Siz::Sampling& k) { return component_samples(siz, k); };
  uint64_t bits = 0;
  bool alike = true;
  for (size_t i = 0; i < siz.components.size(); ++i) {
    bits = add(bits, times(samples(siz.components[i]), 32));
    alike = alike && siz.components[i].x == siz.components[0].x && siz.components[i].y == siz.components[0].y &&
            precisions[i] == precisions[0];
  }
  const uint64_t copied = alike && (siz.components.size() == 1 || siz.components.size() == 3 || siz.components.size() == 4)
                              ? siz.components.size()
                              : 1;
  bits = add(bits, times(times(samples(siz.components[0]), copied), precisions[0] > 8 ? 16 : 8));
  return static_cast<unsigned>(std::min<uint64_t>(ceil_div(bits, std::max<uint64_t>(width * height, 1)), 1u << 16));
}

// The packets of one tile (T.800 B.6, B.9): for each component, each of its resolutions r of
// levels + 1, the precincts that cover the resolution's part of the tile, every layer.
uint64_t tile_packets(const Siz& siz, uint64_t tile, const TileCoding& coding) {
  const uint64_t p = tile % siz.tiles_across, q = tile / siz.tiles_across;
  const uint64_t tx0 = std::max(siz.tile_x0 + p * siz.tile_w, siz.x0), tx1 = std::min(siz.tile_x0 + (p + 1) * siz.tile_w, siz.x);
  const uint64_t ty0 = std::max(siz.tile_y0 + q * siz.tile_h, siz.y0), ty1 = std::min(siz.tile_y0 + (q + 1) * siz.tile_h, siz.y);
  if (tx1 <= tx0 || ty1 <= ty0) return 0;
  uint64_t precincts = 0;
  for (size_t c = 0; c < siz.components.size(); ++c) {
    const uint64_t cx0 = ceil_div(tx0, siz.components[c].x), cx1 = ceil_div(tx1, siz.components[c].x);
    const uint64_t cy0 = ceil_div(ty0, siz.components[c].y), cy1 = ceil_div(ty1, siz.components[c].y);
    if (cx1 <= cx0 || cy1 <= cy0) continue;
    const Style& s = coding.of(static_cast<unsigned>(c));
    for (unsigned r = 0; r <= s.levels; ++r) {
      const uint64_t scale = uint64_t{1} << (s.levels - r);
      const uint64_t rx0 = ceil_div(cx0, scale), rx1 = ceil_div(cx1, scale);
      const uint64_t ry0 = ceil_div(cy0, scale), ry1 = ceil_div(cy1, scale);
      if (rx1 <= rx0 || ry1 <= ry0) continue;
      const uint64_t across = ceil_div(rx1, uint64_t{1} << s.ppx[r]) - (rx0 >> s.ppx[r]);
      const uint64_t down = ceil_div(ry1, uint64_t{1} << s.ppy[r]) - (ry0 >> s.ppy[r]);
      precincts = add(precincts, times(across, down));
    }
  }
  return times(precincts, coding.layers());
}

// A marker segment of a header within end: its marker, and the bytes after its length for COD
// and COC alone (the others are passed over). False when it runs past end.
struct Segment {
  unsigned marker = 0;
  std::vector<unsigned char> data;
};
bool read_segment(Cursor& c, uint64_t end, Segment* s) {
  unsigned length = 0;
  if (c.pos() + 4 > end || !c.u16(&s->marker) || !c.u16(&length) || length < 2 || c.pos() + length - 2 > end)
    return false;
  if (s->marker != 0xFF52 && s->marker != 0xFF53) {
    s->data.clear();
    return c.skip(length - 2);
  }
  s->data.resize(length - 2);
  return c.read(s->data.data(), s->data.size());
}

// COD or COC into a coding; a COC names its component in two bytes when there are more than 256.
void apply(const Segment& s, size_t components, Coding* coding) {
  const unsigned char* p = s.data.data();
  const size_t n = s.data.size();
  if (s.marker == 0xFF52 && n >= 5) {  // Scod, progression, layers, colour transform, SPcod
    Style style;
    if (!read_style(p + 5, n - 5, (p[0] & 1u) != 0, &style)) return;
    coding->coded = true;
    coding->layers = be16(p + 2);
    coding->all = style;
    coding->own.clear();
  } else if (s.marker == 0xFF53) {
    const size_t at = components > 256 ? 2 : 1;
    if (n < at + 1) return;
    const unsigned component = at == 2 ? be16(p) : p[0];
    Style style;
    if (component < components && read_style(p + at + 1, n - at - 1, (p[at] & 1u) != 0, &style))
      coding->own[component] = style;
  }
}

// JPEG 2000 codestream from begin to end: SOC, then SIZ with each component's precision, the
// main header, then the tile-parts.
Measured j2k_at(const FileBytes& file, uint64_t begin, uint64_t end) {
  Cursor c(file, begin);
  unsigned char h[42];  // SOC, SIZ marker, Lsiz, Rsiz, Xsiz .. YTOsiz, Csiz
  if (end - begin < sizeof h || !c.read(h, sizeof h)) return refuse("the file ends inside its SIZ segment");
  if (be16(h) != 0xFF4F || be16(h + 2) != 0xFF51) return refuse("its codestream does not begin with SOC and SIZ");
  Siz siz;
  siz.x = be32(h + 8), siz.y = be32(h + 12), siz.x0 = be32(h + 16), siz.y0 = be32(h + 20);
  siz.tile_w = be32(h + 24), siz.tile_h = be32(h + 28), siz.tile_x0 = be32(h + 32), siz.tile_y0 = be32(h + 36);
  const unsigned components = be16(h + 40);
  if (siz.x0 >= siz.x || siz.y0 >= siz.y || components == 0)
    return refuse("its SIZ segment describes no pixels (" + std::to_string(siz.x) + " x " + std::to_string(siz.y) +
                  " from " + std::to_string(siz.x0) + ", " + std::to_string(siz.y0) + ", " +
                  std::to_string(components) + " components)");
  std::vector<unsigned> precisions;
  for (unsigned i = 0; i < components; ++i) {
    unsigned char component[3];  // precision and sign, sampling
    if (!c.read(component, sizeof component)) return refuse("the file ends inside its SIZ segment");
    precisions.push_back((component[0] & 0x7Fu) + 1);
    siz.components.push_back({std::max<uint64_t>(component[1], 1), std::max<uint64_t>(component[2], 1)});
  }
  const uint64_t width = siz.x - siz.x0, height = siz.y - siz.y0;
  Measured size = sized(width, height, peak_bits_per_pixel(siz, precisions));
  size.components = components;
  // Past the size limits, or tiles the decoder refuses: nothing more to count.
  if (!within_limits(width, height) || siz.tile_w == 0 || siz.tile_h == 0 || siz.tile_x0 > siz.x0 ||
      siz.tile_y0 > siz.y0 || siz.tile_x0 + siz.tile_w <= siz.x0 || siz.tile_y0 + siz.tile_h <= siz.y0)
    return size;
  siz.tiles_across = ceil_div(siz.x - siz.tile_x0, siz.tile_w);
  siz.tiles_down = ceil_div(siz.y - siz.tile_y0, siz.tile_h);
  const uint64_t tiles = siz.tiles_across * siz.tiles_down;

  // The main header, up to the first tile-part.
  Coding main;
  Segment s;
  c.seek(begin + 4 + be16(h + 4));
  for (;;) {
    const uint64_t at = c.pos();
    unsigned marker = 0;
    if (!c.u16(&marker) || marker == 0xFF90) {
      c.seek(at);
      break;
    }
    c.seek(at);
    if (!read_segment(c, end, &s)) return size;  // the decoder stops here
    apply(s, components, &main);
  }

  // Each tile-part, by its SOT's length, and the COD and COC of its header; the decoder stops at
  // one that runs past the codestream's end. It walks every packet of a tile it decodes, but a
  // tile is held to its packets only once it is whole: every one of its tile-parts within the
  // codestream, as many as their TNsot gives, or, where none gives their count, every tile-part
  // up to the codestream's end (EOC). A tile some of whose tile-parts are left out (a codestream
  // of a tile-part a layer cut after its first layers, say) is decoded from what it holds.
  struct Tile {
    TileCoding coding;
    unsigned parts = 0;     // TNsot, 0 while no tile-part gave it
    std::bitset<256> seen;  // its TPsot
  };
  std::map<uint64_t, Tile> seen;
  const auto eoc_at = [&](uint64_t at) {
    unsigned marker = 0;
    c.seek(at);
    return at + 2 <= end && c.u16(&marker) && marker == 0xFFD9;
  };
  bool reaches_its_end = false;
  for (uint64_t at = c.pos();;) {
    if (at + 12 > end) {
      reaches_its_end = eoc_at(at);
      break;
    }
    c.seek(at);
    unsigned char sot[12];  // SOT, Lsot, Isot, Psot, TPsot, TNsot
    if (!c.read(sot, sizeof sot) || be16(sot) != 0xFF90) {
      reaches_its_end = eoc_at(at);
      break;
    }
    const uint64_t tile = be16(sot + 4), length = be32(sot + 6);
    const uint64_t part_end = length == 0 ? end : at + length;
    if (part_end > end || (length != 0 && length < 14)) break;
    auto it = seen.find(tile);
    if (it == seen.end() && tile < tiles) it = seen.emplace(tile, Tile{TileCoding{&main, {}}}).first;
    if (it != seen.end()) {
      it->second.seen.set(sot[10]);
      if (sot[11] != 0) it->second.parts = sot[11];
    }
    c.seek(at + 2 + be16(sot + 2));
    while (c.pos() + 2 <= part_end) {
      const uint64_t marker_at = c.pos();
      unsigned marker = 0;
      if (!c.u16(&marker) || marker == 0xFF93) break;  // SOD: the packets follow
      c.seek(marker_at);
      if (!read_segment(c, part_end, &s)) break;
      if (it != seen.end()) apply(s, components, &it->second.coding.tile);
    }
    if (length == 0) {  // the last tile-part, up to EOC
      reaches_its_end = end - begin >= 2 && eoc_at(end - 2);
      break;
    }
    at = part_end;
  }
  size.tiles = seen.size();
  uint64_t packets = 0, whole = 0;
  for (const auto& [tile, t] : seen) {
    bool all_parts = t.parts != 0 || reaches_its_end;
    for (unsigned part = 0; part < t.parts; ++part) all_parts = all_parts && t.seen.test(part);
    if (!all_parts) continue;
    packets = add(packets, tile_packets(siz, tile, t.coding));
    ++whole;
  }
  // Every packet, even an empty one (a single 0 bit), has a header of whole bytes (T.800 B.10):
  // a byte of the codestream at least. Markers before and after it (SOP, EPH) only add to that.
  // Its whole share is asked, not kCutShare's: only whole tiles are counted, and a byte a packet
  // is the least any of them can take, not a guess at a coding's densest.
  const Floor floor{packets, "a byte for each of the " + std::to_string(packets) + " packets that its " +
                                 std::to_string(whole) + (whole == 1 ? " tile promises" : " tiles promise") +
                                 " in their layers, resolutions, precincts and components"};
  // Beside its samples OpenJPEG holds a tile's coded bytes and a record of some 400 bytes for each
  // code-block (16-bit noise in code-blocks of 4 x 4 took five times what its samples take): the
  // smallest code-blocks any of its headers gives count for every sample.
  unsigned smallest = main.all.block_bits;
  const auto smaller = [&](const Coding& coding) {
    if (coding.coded) smallest = std::min(smallest, coding.all.block_bits);
    for (const auto& [component, style] : coding.own) smallest = std::min(smallest, style.block_bits);
  };
  smaller(main);
  for (const auto& [tile, t] : seen) smaller(t.coding.tile);
  uint64_t samples = 0;
  for (const Siz::Sampling& k : siz.components) samples = add(samples, component_samples(siz, k));
  const uint64_t held = add(end - begin, times(ceil_div(samples, uint64_t{1} << smallest), kCodeBlockBytes));
  size.size.bits_per_pixel = static_cast<unsigned>(
      std::min<uint64_t>(size.size.bits_per_pixel + ceil_div(times(held, 8), width * height), 1u << 16));
  return unless_refused(floor_problem(width, height, end - begin, floor), size);
}

// One box of a JP2 file: [content, end) within the limit, or false when it cannot be.
struct Box {
  uint32_t type = 0;
  uint64_t content = 0, end = 0;
};
bool read_box(Cursor& c, uint64_t at, uint64_t limit, Box* box) {
  c.seek(at);
  uint32_t length = 0;
  if (!c.u32(&length) || !c.u32(&box->type)) return false;
  uint64_t size = length;
  box->content = at + 8;
  if (length == 1) {  // a 64-bit length follows
    uint32_t hi = 0, lo = 0;
    if (!c.u32(&hi) || !c.u32(&lo)) return false;
    size = (uint64_t{hi} << 32) | lo;
    box->content = at + 16;
  } else if (length == 0) {  // up to the end
    size = limit - at;
  }
  if (size < box->content - at || size > limit - at) return false;
  box->end = at + size;
  return true;
}

}  // namespace

Measured read_j2k(const FileBytes& file) { return j2k_at(file, 0, file.size); }

// JP2: the header box's ihdr and the codestream's SIZ, the larger of the two.
Measured read_jp2(const FileBytes& file) {
  Cursor c(file);
  Measured m;
  Box box;
  for (uint64_t at = 0; at < file.size; at = box.end) {
    if (!read_box(c, at, file.size, &box)) return refuse("a box runs past the end of the file");
    if (box.type == tag("jp2h")) {
      Box child;
      for (uint64_t in = box.content; in < box.end; in = child.end) {
        if (!read_box(c, in, box.end, &child)) return refuse("a box runs past the end of its header box");
        unsigned char h[11];  // height, width, components, bits a component
        if (child.type != tag("ihdr")) continue;
        if (child.end - child.content < sizeof h || !c.read(h, sizeof h)) return refuse("its ihdr box is cut short");
        const unsigned precision = h[10] == 0xFF ? 16 : (h[10] & 0x7Fu) + 1;  // 0xFF: per component
        grow(&m, DescribedSize{be32(h + 4), be32(h), std::max(1u, be16(h + 8)) * j2k_sample_bits(precision)});
      }
    } else if (box.type == tag("jp2c")) {
      const Measured code = j2k_at(file, box.content, box.end);
      if (!code.known) return code;
      grow(&m, code.size);
      m.components = code.components;
      m.tiles = code.tiles;
      return m;
    }
  }
  return refuse("it holds no codestream box");
}

}  // namespace vorn::reading
