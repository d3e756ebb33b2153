// Internals of the MPEG-1 decoder shared by its parts and its tests.
#pragma once

#include <cstdint>

#include "base/types.h"

namespace ovx::media::mpeg1 {

// ---- Variable-length codes ----------------------------------------------------------------------

// One entry of a two-level lookup table. len > 0: a code of that many bits decodes to value.
// len < 0: the code is longer than the first level; value is the index of a second-level table of
// -len bits. len == 0: no code starts with these bits.
struct VlcEntry {
  i16 value;
  i8 len;
};

struct VlcTable {
  const VlcEntry* entries;
  int first_bits;
};

// A code in the standard's notation ("0000 0011 1") with its decoded value.
struct VlcCode {
  const char* bits;
  int value;
};

// Values of the code lists' DCT coefficient table: run | level << 8, or one of these.
inline constexpr int kDctEndOfBlock = -1;
inline constexpr int kDctEscape = -2;
// The lookup table reads the sign bit with the code: its values are run + level * 256 with a signed
// level, or one of these (a run no code has).
inline constexpr int kDctRunEndOfBlock = 0xFE;
inline constexpr int kDctRunEscape = 0xFF;
// Values of the address-increment table besides 1..33.
inline constexpr int kAddressStuffing = -1;
inline constexpr int kAddressEscape = -2;

// Macroblock-type bits.
enum : int {
  kMbQuant = 1,
  kMbForward = 2,
  kMbBackward = 4,
  kMbPattern = 8,
  kMbIntra = 16,
};

struct Tables {
  VlcTable address_increment;
  VlcTable type_i, type_p, type_b;
  VlcTable pattern;
  VlcTable motion;   // motion code magnitude 0..16, the sign bit follows a non-zero one
  VlcTable dc_luma, dc_chroma;
  VlcTable dct;      // run and signed level, the sign bit included; the first-coefficient form of
                     // non-intra blocks is read by the caller
};
const Tables& tables();

// The code lists themselves (for the tables' own completeness test).
struct CodeList {
  const char* name;
  const VlcCode* codes;
  int count;
};
int code_lists(const CodeList** lists);

// Scan order: natural index of the coefficient at each scan position.
extern const u8 kZigzag[64];
// The standard's default intra quantiser matrix in natural order.
extern const u8 kDefaultIntraMatrix[64];

// ---- Inverse DCT --------------------------------------------------------------------------------

// The coefficient block is held transposed (horizontal frequency major: block[u * 8 + v]) so that the
// row pass runs across vector registers. Coefficients must lie in -2048..2047.
// Result added to (or, for put, written over) an 8x8 area of bytes, clamped to 0..255.
void idct_put(const i16* block, u8* dst, int pitch);
void idct_add(const i16* block, u8* dst, int pitch);
// The block's only coefficient is the DC one.
void idct_dc_put(int dc, u8* dst, int pitch);
void idct_dc_add(int dc, u8* dst, int pitch);
// The portable form the vector code must equal: spatial samples before clamping.
void idct_reference(const i16* block, int out[64]);

// ---- Motion compensation -------------------------------------------------------------------------

// Predicts a size x size area (16 or 8) from src, with half-sample offsets hx, hy (0 or 1); the
// average form rounds the prediction into what dst already holds ((a + b + 1) / 2).
void predict(u8* dst, int dst_pitch, const u8* src, int src_pitch, int size, int hx, int hy, bool average);

}  // namespace ovx::media::mpeg1
