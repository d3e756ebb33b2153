// Variable-length code tables of MPEG-1 video, written as the standard lists them, and the two-level
// lookup tables built from them once.
#include <cstdlib>
#include <vector>

#include "ovx/media/mpeg1_private.h"

namespace ovx::media::mpeg1 {

// An index is row * 8 + column, so scan position 3 gives 16: row 2, column 0. The inverse DCT
// holds its block transposed, so natural index n belongs at (n & 7) * 8 + (n >> 3) there.
const u8 kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The matrix is not symmetric (row 0, column 4 is 26, but row 4, column 0 is 22), so it must be
// transposed along with the coefficients when it is applied to a transposed block.
const u8 kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

namespace {

// The two special values are negative and so cannot be mistaken for an increment. In the lookup
// table it is the sign of len, not of value, that marks a link to a second level.
const VlcCode kAddressIncrement[] = {
    {"1", 1},            {"011", 2},          {"010", 3},          {"0011", 4},
    {"0010", 5},         {"0001 1", 6},       {"0001 0", 7},       {"0000 111", 8},
    {"0000 110", 9},     {"0000 1011", 10},   {"0000 1010", 11},   {"0000 1001", 12},
    {"0000 1000", 13},   {"0000 0111", 14},   {"0000 0110", 15},   {"0000 0101 11", 16},
    {"0000 0101 10", 17}, {"0000 0101 01", 18}, {"0000 0101 00", 19}, {"0000 0100 11", 20},
    {"0000 0100 10", 21}, {"0000 0100 011", 22}, {"0000 0100 010", 23}, {"0000 0100 001", 24},
    {"0000 0100 000", 25}, {"0000 0011 111", 26}, {"0000 0011 110", 27}, {"0000 0011 101", 28},
    {"0000 0011 100", 29}, {"0000 0011 011", 30}, {"0000 0011 010", 31}, {"0000 0011 001", 32},
    {"0000 0011 000", 33}, {"0000 0001 111", kAddressStuffing}, {"0000 0001 000", kAddressEscape},
};

const VlcCode kTypeI[] = {
    {"1", kMbIntra},
    {"01", kMbIntra | kMbQuant},
};

// "01" and "0000 1" set neither kMbForward nor kMbIntra, so a reader of these flags cannot assume
// that one of the two is present.
const VlcCode kTypeP[] = {
    {"1", kMbForward | kMbPattern},
    {"01", kMbPattern},
    {"001", kMbForward},
    {"0001 1", kMbIntra},
    {"0001 0", kMbQuant | kMbForward | kMbPattern},
    {"0000 1", kMbQuant | kMbPattern},
    {"0000 01", kMbQuant | kMbIntra},
};

// Unlike the P list, every code here without kMbIntra names at least one prediction direction.
const VlcCode kTypeB[] = {
    {"10", kMbForward | kMbBackward},
    {"11", kMbForward | kMbBackward | kMbPattern},
    {"010", kMbBackward},
    {"011", kMbBackward | kMbPattern},
    {"0010", kMbForward},
    {"0011", kMbForward | kMbPattern},
    {"0001 1", kMbIntra},
    {"0001 0", kMbQuant | kMbForward | kMbBackward | kMbPattern},
    {"0000 11", kMbQuant | kMbForward | kMbPattern},
    {"0000 10", kMbQuant | kMbBackward | kMbPattern},
    {"0000 01", kMbQuant | kMbIntra},
};

// Each mask from 1 to 63 occurs once. There is no code for 0: a macroblock without coded blocks is
// told by a type that lacks kMbPattern.
const VlcCode kPattern[] = {
    {"111", 60},        {"1101", 4},        {"1100", 8},        {"1011", 16},       {"1010", 32},
    {"1001 1", 12},     {"1001 0", 48},     {"1000 1", 20},     {"1000 0", 40},     {"0111 1", 28},
    {"0111 0", 44},     {"0110 1", 52},     {"0110 0", 56},     {"0101 1", 1},      {"0101 0", 61},
    {"0100 1", 2},      {"0100 0", 62},     {"0011 11", 24},    {"0011 10", 36},    {"0011 01", 3},
    {"0011 00", 63},    {"0010 111", 5},    {"0010 110", 9},    {"0010 101", 17},   {"0010 100", 33},
    {"0010 011", 6},    {"0010 010", 10},   {"0010 001", 18},   {"0010 000", 34},   {"0001 1111", 7},
    {"0001 1110", 11},  {"0001 1101", 19},  {"0001 1100", 35},  {"0001 1011", 13},  {"0001 1010", 49},
    {"0001 1001", 21},  {"0001 1000", 41},  {"0001 0111", 14},  {"0001 0110", 50},  {"0001 0101", 22},
    {"0001 0100", 42},  {"0001 0011", 15},  {"0001 0010", 51},  {"0001 0001", 23},  {"0001 0000", 43},
    {"0000 1111", 25},  {"0000 1110", 37},  {"0000 1101", 26},  {"0000 1100", 38},  {"0000 1011", 29},
    {"0000 1010", 45},  {"0000 1001", 53},  {"0000 1000", 57},  {"0000 0111", 30},  {"0000 0110", 46},
    {"0000 0101", 54},  {"0000 0100", 58},  {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39},
};

// Motion code magnitudes; a sign bit follows every non-zero one.
const VlcCode kMotion[] = {
    {"1", 0},              {"01", 1},             {"001", 2},            {"0001", 3},
    {"0000 11", 4},        {"0000 101", 5},       {"0000 100", 6},       {"0000 011", 7},
    {"0000 0101 1", 8},    {"0000 0101 0", 9},    {"0000 0100 1", 10},   {"0000 0100 01", 11},
    {"0000 0100 00", 12},  {"0000 0011 11", 13},  {"0000 0011 10", 14},  {"0000 0011 01", 15},
    {"0000 0011 00", 16},
};

const VlcCode kDcLuma[] = {
    {"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4},
    {"1110", 5}, {"1111 0", 6}, {"1111 10", 7}, {"1111 110", 8},
};

const VlcCode kDcChroma[] = {
    {"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4},
    {"1111 0", 5}, {"1111 10", 6}, {"1111 110", 7}, {"1111 1110", 8},
};

// The run takes the low byte and the level the bits above it, so rl(5, 3) is 5 + 768 = 773.
// Results are never negative for the runs and levels listed, which keeps them apart from
// kDctEndOfBlock and kDctEscape.
constexpr int rl(int run, int level) { return run | level << 8; }

// DCT coefficients, sign bit excluded. Run 0 level 1 is "11" here; the first coefficient of a
// non-intra block may instead be "1", which the block decoder reads itself.
const VlcCode kDct[] = {
    {"10", kDctEndOfBlock},   {"0000 01", kDctEscape},
    {"11", rl(0, 1)},         {"011", rl(1, 1)},        {"0100", rl(0, 2)},       {"0101", rl(2, 1)},
    {"0010 1", rl(0, 3)},     {"0011 1", rl(3, 1)},     {"0011 0", rl(4, 1)},     {"0001 10", rl(1, 2)},
    {"0001 11", rl(5, 1)},    {"0001 01", rl(6, 1)},    {"0001 00", rl(7, 1)},    {"0000 110", rl(0, 4)},
    {"0000 100", rl(2, 2)},   {"0000 111", rl(8, 1)},   {"0000 101", rl(9, 1)},
    {"0010 0110", rl(0, 5)},  {"0010 0001", rl(0, 6)},  {"0010 0101", rl(1, 3)},  {"0010 0100", rl(3, 2)},
    {"0010 0111", rl(10, 1)}, {"0010 0011", rl(11, 1)}, {"0010 0010", rl(12, 1)}, {"0010 0000", rl(13, 1)},
    {"0000 0010 10", rl(0, 7)},  {"0000 0011 00", rl(1, 4)},  {"0000 0010 11", rl(2, 3)},
    {"0000 0011 11", rl(4, 2)},  {"0000 0010 01", rl(5, 2)},  {"0000 0011 10", rl(14, 1)},
    {"0000 0011 01", rl(15, 1)}, {"0000 0010 00", rl(16, 1)},
    {"0000 0001 1101", rl(0, 8)},  {"0000 0001 1000", rl(0, 9)},  {"0000 0001 0011", rl(0, 10)},
    {"0000 0001 0000", rl(0, 11)}, {"0000 0001 1011", rl(1, 5)},  {"0000 0001 0100", rl(2, 4)},
    {"0000 0001 1100", rl(3, 3)},  {"0000 0001 0010", rl(4, 3)},  {"0000 0001 1110", rl(6, 2)},
    {"0000 0001 0101", rl(7, 2)},  {"0000 0001 0001", rl(8, 2)},  {"0000 0001 1111", rl(17, 1)},
    {"0000 0001 1010", rl(18, 1)}, {"0000 0001 1001", rl(19, 1)}, {"0000 0001 0111", rl(20, 1)},
    {"0000 0001 0110", rl(21, 1)},
    {"0000 0000 1101 0", rl(0, 12)}, {"0000 0000 1100 1", rl(0, 13)}, {"0000 0000 1100 0", rl(0, 14)},
    {"0000 0000 1011 1", rl(0, 15)}, {"0000 0000 1011 0", rl(1, 6)},  {"0000 0000 1010 1", rl(1, 7)},
    {"0000 0000 1010 0", rl(2, 5)},  {"0000 0000 1001 1", rl(3, 4)},  {"0000 0000 1001 0", rl(5, 3)},
    {"0000 0000 1000 1", rl(9, 2)},  {"0000 0000 1000 0", rl(10, 2)}, {"0000 0000 1111 1", rl(22, 1)},
    {"0000 0000 1111 0", rl(23, 1)}, {"0000 0000 1110 1", rl(24, 1)}, {"0000 0000 1110 0", rl(25, 1)},
    {"0000 0000 1101 1", rl(26, 1)},
    {"0000 0000 0111 11", rl(0, 16)}, {"0000 0000 0111 10", rl(0, 17)}, {"0000 0000 0111 01", rl(0, 18)},
    {"0000 0000 0111 00", rl(0, 19)}, {"0000 0000 0110 11", rl(0, 20)}, {"0000 0000 0110 10", rl(0, 21)},
    {"0000 0000 0110 01", rl(0, 22)}, {"0000 0000 0110 00", rl(0, 23)}, {"0000 0000 0101 11", rl(0, 24)},
    {"0000 0000 0101 10", rl(0, 25)}, {"0000 0000 0101 01", rl(0, 26)}, {"0000 0000 0101 00", rl(0, 27)},
    {"0000 0000 0100 11", rl(0, 28)}, {"0000 0000 0100 10", rl(0, 29)}, {"0000 0000 0100 01", rl(0, 30)},
    {"0000 0000 0100 00", rl(0, 31)},
    {"0000 0000 0011 000", rl(0, 32)}, {"0000 0000 0010 111", rl(0, 33)}, {"0000 0000 0010 110", rl(0, 34)},
    {"0000 0000 0010 101", rl(0, 35)}, {"0000 0000 0010 100", rl(0, 36)}, {"0000 0000 0010 011", rl(0, 37)},
    {"0000 0000 0010 010", rl(0, 38)}, {"0000 0000 0010 001", rl(0, 39)}, {"0000 0000 0010 000", rl(0, 40)},
    {"0000 0000 0011 111", rl(1, 8)},  {"0000 0000 0011 110", rl(1, 9)},  {"0000 0000 0011 101", rl(1, 10)},
    {"0000 0000 0011 100", rl(1, 11)}, {"0000 0000 0011 011", rl(1, 12)}, {"0000 0000 0011 010", rl(1, 13)},
    {"0000 0000 0011 001", rl(1, 14)},
    {"0000 0000 0001 0011", rl(1, 15)}, {"0000 0000 0001 0010", rl(1, 16)}, {"0000 0000 0001 0001", rl(1, 17)},
    {"0000 0000 0001 0000", rl(1, 18)}, {"0000 0000 0001 0100", rl(6, 3)},  {"0000 0000 0001 1010", rl(11, 2)},
    {"0000 0000 0001 1001", rl(12, 2)}, {"0000 0000 0001 1000", rl(13, 2)}, {"0000 0000 0001 0111", rl(14, 2)},
    {"0000 0000 0001 0110", rl(15, 2)}, {"0000 0000 0001 0101", rl(16, 2)}, {"0000 0000 0001 1111", rl(27, 1)},
    {"0000 0000 0001 1110", rl(28, 1)}, {"0000 0000 0001 1101", rl(29, 1)}, {"0000 0000 0001 1100", rl(30, 1)},
    {"0000 0000 0001 1011", rl(31, 1)},
};

// The count comes from sizeof, so codes must be the array itself and not a pointer to it.
#define LIST(name, codes) {name, codes, int(sizeof(codes) / sizeof(codes[0]))}
// Built picks these lists by position, so a reordered or inserted entry needs the same change in
// its slots.
const CodeList kLists[] = {
    LIST("address increment", kAddressIncrement), LIST("I macroblock type", kTypeI),
    LIST("P macroblock type", kTypeP),            LIST("B macroblock type", kTypeB),
    LIST("coded block pattern", kPattern),        LIST("motion code", kMotion),
    LIST("DC size luminance", kDcLuma),           LIST("DC size chrominance", kDcChroma),
    LIST("DCT coefficient", kDct),
};
#undef LIST

// The code is right-aligned, so its length must be kept beside it: "01" and "001" both have code 1
// and differ only in len.
struct Parsed {
  u32 code;
  int len;
  int value;
};

Parsed parse(const VlcCode& c) {
  Parsed p{0, 0, c.value};
  for (const char* s = c.bits; *s; ++s) {
    // Spaces only group the digits and do not count towards the length: "0011 1" becomes code 7
    // with len 5.
    if (*s == ' ') continue;
    p.code = p.code << 1 | u32(*s == '1');
    ++p.len;
  }
  return p;
}

std::vector<Parsed> parse_list(const CodeList& list) {
  std::vector<Parsed> codes;
  for (int i = 0; i < list.count; ++i) codes.push_back(parse(list.codes[i]));
  return codes;
}

// The DCT list with the sign bit appended to every run/level code.
std::vector<Parsed> signed_dct(const CodeList& list) {
  std::vector<Parsed> codes;
  for (const Parsed& p : parse_list(list)) {
    if (p.value == kDctEndOfBlock) {
      // The two markers carry no sign bit, so their codes keep their length. Their values change
      // from negative numbers to runs that no code has, because negative values now stand for
      // negative levels.
      codes.push_back(Parsed{p.code, p.len, kDctRunEndOfBlock});
    } else if (p.value == kDctEscape) {
      codes.push_back(Parsed{p.code, p.len, kDctRunEscape});
    } else {
      const int run = p.value & 0xFF, level = p.value >> 8;
      // "0101" is run 2, level 1: code 5 of 4 bits becomes 10 and 11 of 5 bits, with values 2 +
      // 256 = 258 and 2 - 256 = -254. The low byte is 2 in both, and an arithmetic shift right by
      // 8 gives back 1 and -1. The largest level, 40, gives 10240 and still fits the entry's i16.
      codes.push_back(Parsed{p.code << 1, p.len + 1, run + level * 256});
      codes.push_back(Parsed{p.code << 1 | 1, p.len + 1, run - level * 256});
    }
  }
  return codes;
}

// Lays out the first level (first_bits wide) and, for each first-level prefix that longer codes
// share, a second level as wide as the longest of them. A clash between two codes is a mistake in the
// lists above and stops the program at start-up (the tables' test covers every list).
VlcTable build(std::vector<VlcEntry>& storage, const std::vector<Parsed>& codes, int first_bits) {
  // All tables share one vector, and the resizes below may move it, so positions are held as
  // indices and not as pointers.
  const size_t base = storage.size();
  storage.resize(base + (size_t(1) << first_bits), VlcEntry{0, 0});
  // For each first-level prefix, the most bits that any code starting with it has left over; 0
  // means that no second level is needed.
  std::vector<int> sub_bits(size_t(1) << first_bits, 0);
  for (const Parsed& p : codes) {
    if (p.len > first_bits) {
      const u32 prefix = p.code >> (p.len - first_bits);
      if (p.len - first_bits > sub_bits[prefix]) sub_bits[prefix] = p.len - first_bits;
    }
  }
  // Second levels are placed only after every code has been measured, because each one's width
  // depends on the longest code under its prefix.
  for (size_t prefix = 0; prefix < sub_bits.size(); ++prefix) {
    if (!sub_bits[prefix]) continue;
    const size_t sub = storage.size();
    storage.resize(sub + (size_t(1) << sub_bits[prefix]), VlcEntry{0, 0});
    // The link is relative to this table's own base, so it stays right once entries points there.
    // It is stored before any code is filled in, so a short code that is also the start of a
    // longer one meets a non-zero len and aborts.
    storage[base + prefix] = VlcEntry{i16(sub - base), i8(-sub_bits[prefix])};
  }
  for (const Parsed& p : codes) {
    if (p.len <= first_bits) {
      // A short code owns every index that begins with it, whatever bits follow. In an 8-bit first
      // level "011" leaves 5 spare bits and fills entries 96 to 127, each with len 3, so that a
      // reader consumes only the code's own bits.
      const int spare = first_bits - p.len;
      for (u32 i = 0; i < (1u << spare); ++i) {
        VlcEntry& e = storage[base + ((p.code << spare) | i)];
        // A non-zero len means that the entry is taken, either by a duplicate code or by one that
        // is a prefix of another.
        if (e.len != 0) std::abort();
        e = VlcEntry{i16(p.value), i8(p.len)};
      }
    } else {
      const u32 prefix = p.code >> (p.len - first_bits);
      const int rest = p.len - first_bits;
      const VlcEntry head = storage[base + prefix];
      const int bits = -head.len;
      const int spare = bits - rest;
      // The motion code "0000 0100 1" with an 8-bit first level has prefix 4, one bit left and
      // tail 1. Its neighbours "0000 0100 01" and "0000 0100 00" make the second level 2 bits
      // wide, so it has one spare bit and fills entries 2 and 3, while they take 1 and 0.
      const u32 tail = p.code & ((1u << rest) - 1);
      for (u32 i = 0; i < (1u << spare); ++i) {
        VlcEntry& e = storage[base + head.value + ((tail << spare) | i)];
        if (e.len != 0) std::abort();
        // The length here counts only the bits after the first level; a reader has to skip
        // first_bits as well.
        e = VlcEntry{i16(p.value), i8(rest)};
      }
    }
  }
  return VlcTable{nullptr, first_bits};  // entries fixed up once storage stops moving
}

// The tables point into storage, so the two must live together. A copy of this object would have
// tables that still point into the storage of the one it was copied from.
struct Built {
  std::vector<VlcEntry> storage;
  Tables tables;
  Built() {
    struct Slot {
      VlcTable* table;
      std::vector<Parsed> codes;
      int first_bits;
      size_t base = 0;
    };
    // The widths trade table size against second lookups. The type, pattern and DC size codes all
    // fit in their first level. Address increments (up to 11 bits in 8), motion codes (10 in 8)
    // and signed DCT codes (17 in 10) need a second one for their longer codes.
    Slot slots[] = {
        {&tables.address_increment, parse_list(kLists[0]), 8}, {&tables.type_i, parse_list(kLists[1]), 6},
        {&tables.type_p, parse_list(kLists[2]), 6},             {&tables.type_b, parse_list(kLists[3]), 6},
        {&tables.pattern, parse_list(kLists[4]), 9},            {&tables.motion, parse_list(kLists[5]), 8},
        {&tables.dc_luma, parse_list(kLists[6]), 7},            {&tables.dc_chroma, parse_list(kLists[7]), 8},
        {&tables.dct, signed_dct(kLists[8]), 10},
    };
    for (Slot& s : slots) {
      // The base is taken before build appends anything, so it is the index of this table's first
      // entry.
      s.base = storage.size();
      *s.table = build(storage, s.codes, s.first_bits);
    }
    // Pointers are set in a second pass, since any later build could have reallocated the vector
    // and left earlier ones dangling.
    for (Slot& s : slots) s.table->entries = storage.data() + s.base;
  }
};

}  // namespace

const Tables& tables() {
  // Built on the first call and kept until the program ends, so references to the tables may be
  // held. The language makes this initialisation happen once even when several threads arrive
  // together.
  static const Built built;
  return built.tables;
}

// The caller gets a pointer to static data that it must not free. The DCT list is given as
// written, without the sign bit that the lookup table includes, and with the negative marker
// values.
int code_lists(const CodeList** lists) {
  *lists = kLists;
  return int(sizeof(kLists) / sizeof(kLists[0]));
}

}  // namespace ovx::media::mpeg1
