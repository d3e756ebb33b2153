// MPEG-1 video decoder: stream walking, headers, slices, macroblocks and blocks. The inverse DCT,
// motion compensation and code tables live beside it (mpeg1_private.h).
#include "ovx/media/mpeg1_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ovx/media/media_limits.h"
#include "ovx/media/mpeg1_private.h"

namespace ovx::media {

using namespace mpeg1;

namespace {

constexpr int kSequenceHeader = 0xB3;
constexpr int kExtension = 0xB5;
constexpr int kSequenceEnd = 0xB7;
constexpr int kGroupOfPictures = 0xB8;
constexpr int kPicture = 0x00;
constexpr int kPackStart = 0xBA;
constexpr int kFirstSlice = 0x01;
constexpr int kLastSlice = 0xAF;
// Two reference pictures and the one being decoded.
constexpr int kStores = 3;

// Offset of the next 00 00 01 prefix at or after pos, or size when there is none.
size_t find_prefix(const u8* data, size_t size, size_t pos) {
  // Looks for the 01 byte, which is rarer than zeros, and then checks the two bytes before it.
  // Starting at pos + 2 keeps both of those inside the range. After a miss pos becomes at - 1, so
  // the next search begins right behind the 01 just rejected.
  while (pos + 3 <= size) {
    const void* one = std::memchr(data + pos + 2, 1, size - pos - 2);
    if (!one) return size;
    const size_t at = size_t(static_cast<const u8*>(one) - data);
    if (data[at - 1] == 0 && data[at - 2] == 0) return at - 2;
    pos = at - 1;
  }
  return size;
}

// Big-endian bit reader over the whole stream. Reads past the end give zero bits (which end every
// slice and match no code that carries data) and are noticed through overrun().
class BitReader {
 public:
  void reset(const u8* data, size_t size) {
    begin_ = data, end_ = data + size, p_ = data;
    cache_ = 0, count_ = 0, pad_ = 0;
    refill();
  }

  // n must be 1 to 32: a shift by 64 is undefined, so the motion and DC code ask for extra bits
  // only when their size is not 0.
  u32 peek(int n) {
    if (count_ < n) refill();
    return u32(cache_ >> (64 - n));
  }
  void skip(int n) {
    if (count_ < n) refill();
    cache_ <<= n;
    count_ -= n;
  }
  u32 get(int n) {
    const u32 v = peek(n);
    cache_ <<= n;
    count_ -= n;
    return v;
  }
  bool get1() { return get(1) != 0; }

  // The block decoder's fast path: one refill check, then reads of at most n bits unchecked.
  void ensure(int n) {
    if (count_ < n) refill();
  }
  u32 peek_raw(int n) const { return u32(cache_ >> (64 - n)); }
  void skip_raw(int n) {
    cache_ <<= n;
    count_ -= n;
  }
  u32 get_raw(int n) {
    const u32 v = peek_raw(n);
    skip_raw(n);
    return v;
  }

  // Using up the last bit exactly is no overrun. next_start_code moves the position and clears
  // pad_, so this must be asked before the reader goes on to another start code.
  bool overrun() const { return position_bits() > u64(end_ - begin_) * 8; }


  // Byte-aligns, then moves to the next start-code prefix; answers the code's last byte (the prefix
  // is left unread) or -1 when the data has none.
  int next_start_code() {
    // p_ stands on a byte border, so count_ & 7 is what remains of a partly read byte. With 13
    // bits cached, 5 are dropped and 8 stay.
    cache_ <<= (count_ & 7);
    count_ &= ~7;
    const u64 at = position_bits() / 8;
    const size_t size = size_t(end_ - begin_);
    const size_t found = at >= size ? size : find_prefix(begin_, size, size_t(at));
    p_ = begin_ + found;
    cache_ = 0, count_ = 0, pad_ = 0;
    refill();
    // A prefix whose code byte is cut off counts as none.
    if (found + 4 > size) return -1;
    return begin_[found + 3];
  }

  void rewind() { reset(begin_, size_t(end_ - begin_)); }

 private:
  u64 position_bits() const { return (u64(p_ - begin_) + pad_) * 8 - u64(count_); }

  // The top count_ bits of the cache are the unread ones. The fast path loads 8 bytes but counts
  // only the whole ones that fit: with 20 bits cached it takes 5 bytes and reaches 60. Part of the
  // following byte may already lie below the counted bits; a later refill ORs the same values onto
  // them, which changes nothing.
  void refill() {
    if (end_ - p_ >= 8) {
      u64 v;
      std::memcpy(&v, p_, 8);
      v = __builtin_bswap64(v);
      cache_ |= v >> count_;
      const int bytes = (63 - count_) >> 3;
      p_ += bytes;
      count_ += bytes * 8;
    } else {
      // Near the end bytes are taken one at a time. Missing ones are zero and counted in pad_, so
      // position_bits keeps growing past the data and overrun() can see it.
      while (count_ <= 56) {
        u64 b = 0;
        if (p_ < end_) b = *p_++;
        else ++pad_;
        cache_ |= b << (56 - count_);
        count_ += 8;
      }
    }
  }

  const u8* begin_ = nullptr;
  const u8* end_ = nullptr;
  const u8* p_ = nullptr;
  u64 cache_ = 0;
  int count_ = 0;
  u64 pad_ = 0;
};

constexpr int kInvalidCode = -32768;

// Looks a code up in at most two steps. A positive length is a complete code, 0 is no code, and a
// negative length points to a second table. An invalid code consumes nothing, and the callers give
// up on the picture.
inline int read_vlc(BitReader& br, const VlcTable& t) {
  const int first = t.first_bits;
  VlcEntry e = t.entries[br.peek(first)];
  if (e.len > 0) {
    br.skip(e.len);
    return e.value;
  }
  if (e.len == 0) return kInvalidCode;
  const int extra = -e.len;
  // With first_bits 8 and a length of -3, 11 bits are peeked and the low 3 select an entry in the
  // part of the table starting at e.value. The second length counts only the bits after the first
  // 8.
  const u32 index = br.peek(first + extra) & ((1u << extra) - 1);
  const VlcEntry s = t.entries[e.value + index];
  if (s.len <= 0) return kInvalidCode;
  br.skip(first + s.len);
  return s.value;
}

// Scan positions in the transposed block layout the inverse DCT reads.
struct TransposedScan {
  u8 pos[64];
  TransposedScan() {
    // Row and column change places: index 10, row 1 and column 2, becomes 2 * 8 + 1 = 17.
    for (int i = 0; i < 64; ++i) pos[i] = u8((kZigzag[i] & 7) * 8 + (kZigzag[i] >> 3));
  }
};
const TransposedScan kScan;

// One prediction direction.
struct Direction {
  bool full_pel = false;
  int f_code = 1;
  int r_size = 0;
  int f = 1;
  int pmv[2] = {0, 0};  // predictor, in the units the stream codes (whole samples when full_pel)
  int mv[2] = {0, 0};   // the macroblock's vector in half samples
};

}  // namespace

// All state between calls. Stream position, stores and reference numbers last from picture to
// picture, the quantiser products and predictors are set up again by each slice, and coef is
// working space for one block at a time.
struct MpegDecoder {
  std::span<const u8> data;
  BitReader br;
  std::string error;

  // Sequence.
  bool have_stores = false;
  int width = 0, height = 0, mb_cols = 0, mb_rows = 0, coded_width = 0, coded_height = 0;
  int aspect = 0, rate_code = 0, bit_rate = 0, vbv_size = 0, constrained = 0;
  int chroma_format = 0;
  u8 intra_matrix[64];      // in scan order
  u8 non_intra_matrix[64];  // in scan order

  // Group of pictures (kept as read).
  int drop_frame = 0, hours = 0, minutes = 0, seconds = 0, gop_pictures = 0, closed_gop = 0, broken_link = 0;

  // Picture.
  int temporal_reference = 0, picture_type = 0, vbv_delay = 0;
  int picture_total = 0;  // pictures in the groups before the current one
  int group_count = 0;    // pictures in the current group so far
  int temporal_number = 0;
  Direction forward, backward;

  // Slice and macroblock.
  int qscale = 0;
  int qm_intra[64], qm_non_intra[64];  // quantiser scale times matrix, per scan position
  int dc_pred[3] = {1024, 1024, 1024};
  int last_address = -1;  // last macroblock decoded in this picture
  int previous_type = 0;  // type bits of the last coded macroblock in the slice

  // Frame stores: Y, Cr, Cb each, coded size.
  u8* memory = nullptr;
  // Pointers into the one block at memory; only memory is freed.
  u8* store[kStores] = {};
  int luma_size = 0, chroma_size = 0;
  int current = 0, older = -1, newer = -1;
  int forward_ref = 0, backward_ref = 0;

  alignas(16) i16 coef[64] = {};
  const Tables* tables = &mpeg1::tables();

  ~MpegDecoder() { std::free(memory); }

  u8* y(int s) const { return store[s]; }
  u8* cr(int s) const { return store[s] + luma_size; }
  u8* cb(int s) const { return store[s] + luma_size + chroma_size; }

  bool fail(const char* what) {
    error = what;
    return false;
  }
};

void MpegDecoderDeleter::operator()(MpegDecoder* decoder) const { delete decoder; }

namespace {

// Multiplies scale and matrices once, so dequantising costs one product less per coefficient.
// Every slice calls this, which is also how matrices from a later sequence header take effect.
void set_quantiser(MpegDecoder& d, int qscale) {
  d.qscale = qscale;
  for (int i = 0; i < 64; ++i) {
    d.qm_intra[i] = qscale * d.intra_matrix[i];
    d.qm_non_intra[i] = qscale * d.non_intra_matrix[i];
  }
}

bool allocate_stores(MpegDecoder& d) {
  d.luma_size = d.coded_width * d.coded_height;
  d.chroma_size = d.luma_size / 4;
  // For 352x240 this is 84480 + 2 * 21120 = 126720 bytes. Coded sides are multiples of 16, so the
  // size is a multiple of 384 and each store starts on a 64-byte boundary.
  const size_t one = size_t(d.luma_size) + 2 * size_t(d.chroma_size);
  d.memory = static_cast<u8*>(std::aligned_alloc(64, (one * kStores + 63) / 64 * 64));
  if (!d.memory) return d.fail("no memory for the frame stores");
  for (int s = 0; s < kStores; ++s) {
    d.store[s] = d.memory + one * s;
    // Luma 0 with neutral chroma 128 is black, which is what a picture predicted from a store not
    // yet decoded into will see.
    std::memset(d.store[s], 0, size_t(d.luma_size));
    std::memset(d.store[s] + d.luma_size, 128, 2 * size_t(d.chroma_size));
  }
  d.have_stores = true;
  return true;
}

// Sequence header after its start code. False ends the movie.
bool read_sequence_header(MpegDecoder& d) {
  BitReader& br = d.br;
  const int width = int(br.get(12)), height = int(br.get(12));
  d.aspect = int(br.get(4));
  d.rate_code = int(br.get(4));
  d.bit_rate = int(br.get(18));
  br.skip(1);  // marker
  d.vbv_size = int(br.get(10));
  d.constrained = int(br.get(1));
  if (br.get1()) {
    for (int i = 0; i < 64; ++i) d.intra_matrix[i] = u8(br.get(8));
  } else {
    // The default matrix is in row order and is put into scan order here; a matrix in the stream
    // already comes in scan order.
    for (int i = 0; i < 64; ++i) d.intra_matrix[i] = kDefaultIntraMatrix[kZigzag[i]];
  }
  if (br.get1()) {
    for (int i = 0; i < 64; ++i) d.non_intra_matrix[i] = u8(br.get(8));
  } else {
    std::memset(d.non_intra_matrix, 16, 64);
  }
  // Checked before the size is used, since a cut-off header would read as zero bits.
  if (br.overrun()) return d.fail("the data ends inside a sequence header");
  if (d.have_stores) return true;  // later headers keep the first geometry and its stores
  if (!movie_size_ok(width, height)) return d.fail("picture size outside the decoder's bound");
  d.width = width, d.height = height;
  d.mb_cols = (width + 15) / 16, d.mb_rows = (height + 15) / 16;
  d.coded_width = d.mb_cols * 16, d.coded_height = d.mb_rows * 16;
  return allocate_stores(d);
}

void read_sequence_extension(MpegDecoder& d) {
  BitReader& br = d.br;
  if (br.get(4) != 1) return;  // not a sequence extension
  br.skip(8);                  // profile and level
  br.skip(1);                  // progressive sequence
  d.chroma_format = int(br.get(2));
}

void read_group_of_pictures(MpegDecoder& d) {
  BitReader& br = d.br;
  d.drop_frame = int(br.get(1));
  d.hours = int(br.get(5));
  d.minutes = int(br.get(6));
  br.skip(1);
  d.seconds = int(br.get(6));
  d.gop_pictures = int(br.get(6));
  d.closed_gop = int(br.get(1));
  d.broken_link = int(br.get(1));
}

bool read_direction(MpegDecoder& d, Direction& dir) {
  dir.full_pel = d.br.get1();
  dir.f_code = int(d.br.get(3));
  if (dir.f_code == 0) return d.fail("a picture with f_code 0");
  dir.r_size = dir.f_code - 1;
  dir.f = 1 << dir.r_size;
  return true;
}

// Reads the horizontal, then the vertical component as a difference to the predictor. pmv stays in
// the coded unit for the next macroblock, while mv is what prediction uses.
bool decode_motion(MpegDecoder& d, Direction& dir) {
  BitReader& br = d.br;
  for (int c = 0; c < 2; ++c) {
    int code = read_vlc(br, d.tables->motion);
    if (code == kInvalidCode) return d.fail("a motion code that matches no table entry");
    if (code != 0 && br.get1()) code = -code;
    int delta = code;
    if (dir.f != 1 && code != 0) {
      const int r = int(br.get(dir.r_size));
      // With f 4, code 3 and r 1 the difference is 2 * 4 + 1 + 1 = 10. The remainder is counted
      // away from zero, so the sign is applied last.
      delta = (std::abs(code) - 1) * dir.f + r + 1;
      if (code < 0) delta = -delta;
    }
    int v = dir.pmv[c] + delta;
    // Vectors wrap around a range of 32 * f values. With f 1 it is -16 to 15, so a predictor of 14
    // and a difference of 5 give 19 and then -13.
    if (v > 16 * dir.f - 1) v -= 32 * dir.f;
    else if (v < -16 * dir.f) v += 32 * dir.f;
    dir.pmv[c] = v;
    dir.mv[c] = dir.full_pel ? v * 2 : v;
  }
  return true;
}

// Prediction of one macroblock from a reference store; refused when any sample it needs lies outside.
bool predict_macroblock(MpegDecoder& d, int ref, const int mv[2], bool average, int mbx, int mby) {
  // The shift rounds down, so the half-sample flag always adds forward: -3 is sample -2 plus one
  // half.
  const int lx = mbx * 16 + (mv[0] >> 1), ly = mby * 16 + (mv[1] >> 1);
  const int lhx = mv[0] & 1, lhy = mv[1] & 1;
  // Chroma first halves the vector towards zero, which differs from a shift for negative odd
  // values: -3 gives -1, that is sample -1 plus one half.
  const int cmx = mv[0] / 2, cmy = mv[1] / 2;
  const int cx = mbx * 8 + (cmx >> 1), cy = mby * 8 + (cmy >> 1);
  const int chx = cmx & 1, chy = cmy & 1;
  const int cw = d.coded_width / 2, ch = d.coded_height / 2;
  // A half-sample vector needs one more column or row than the block, hence the flags in the sums.
  // The limit is the coded size, so padding up to the macroblock border may be used.
  if (lx < 0 || ly < 0 || lx + 16 + lhx > d.coded_width || ly + 16 + lhy > d.coded_height || cx < 0 ||
      cy < 0 || cx + 8 + chx > cw || cy + 8 + chy > ch)
    return d.fail("a motion vector points outside the reference picture");
  const int pitch = d.coded_width;
  const int cur = d.current;
  predict(d.y(cur) + mby * 16 * pitch + mbx * 16, pitch, d.y(ref) + ly * pitch + lx, pitch, 16, lhx, lhy,
          average);
  const int coff = mby * 8 * cw + mbx * 8, csrc = cy * cw + cx;
  predict(d.cb(cur) + coff, cw, d.cb(ref) + csrc, cw, 8, chx, chy, average);
  predict(d.cr(cur) + coff, cw, d.cr(ref) + csrc, cw, 8, chx, chy, average);
  return true;
}

// Without a forward vector a P macroblock copies the same place in the reference. In a B picture
// the second direction is averaged with the first, which already lies in the current store; a
// single direction is written plainly.
bool predict_from_type(MpegDecoder& d, int type, int mbx, int mby) {
  static constexpr int kZero[2] = {0, 0};
  if (d.picture_type == int(MpegPictureType::kP))
    return predict_macroblock(d, d.forward_ref, (type & kMbForward) ? d.forward.mv : kZero, false, mbx, mby);
  bool averaged = false;
  if (type & kMbForward) {
    if (!predict_macroblock(d, d.forward_ref, d.forward.mv, false, mbx, mby)) return false;
    averaged = true;
  }
  if (type & kMbBackward) {
    if (!predict_macroblock(d, d.backward_ref, d.backward.mv, averaged, mbx, mby)) return false;
  }
  return true;
}

template <bool kIntra>
inline int dequantise(int level, int qm) {
  const int magnitude_level = level < 0 ? -level : level;
  // Intra level 3 with qm 128 gives 384 >> 3 = 48; non-intra level 1 with the same qm gives 384 >>
  // 4 = 24. The next line turns these into 47 and 23.
  int mag = kIntra ? (magnitude_level * qm) >> 3 : ((2 * magnitude_level + 1) * qm) >> 4;
  if (mag) mag = (mag - 1) | 1;  // mismatch control: reconstructed values are odd
  return level < 0 ? -std::min(mag, 2048) : std::min(mag, 2047);
}

// Decodes one block's coefficients into d.coef; answers the number of coefficients written after the
// DC one (0: the block is flat), or -1 at a fault.
template <bool kIntra>
int decode_coefficients(MpegDecoder& d) {
  BitReader& br = d.br;
  const int* qm = kIntra ? d.qm_intra : d.qm_non_intra;
  const VlcEntry* dct = d.tables->dct.entries;
  constexpr int kFirst = 10;
  int i = kIntra ? 0 : -1;
  int written = 0;
  br.ensure(32);
  if (!kIntra && br.peek_raw(1)) {
    // The first coefficient's short form: run 0, level +-1.
    const int level = br.get_raw(2) & 1 ? -1 : 1;
    i = 0;
    d.coef[0] = i16(dequantise<false>(level, qm[0]));
    ++written;
  }
  for (;;) {
    // One pass needs at most 28 bits, for an escape with 6 code bits, 6 of run and 16 of level, so
    // this single check covers all the raw reads below.
    br.ensure(32);
    const u32 bits = br.peek_raw(32);
    VlcEntry e = dct[bits >> (32 - kFirst)];
    int len = e.len;
    if (len < 0) {
      const int extra = -len;
      e = dct[e.value + ((bits >> (32 - kFirst - extra)) & ((1u << extra) - 1))];
      len = e.len > 0 ? kFirst + e.len : 0;
    }
    if (len == 0) {
      d.fail("a DCT coefficient code that matches no table entry");
      return -1;
    }
    br.skip_raw(len);
    int run = e.value & 0xFF, level = e.value >> 8;
    if (run >= kDctRunEndOfBlock) {
      if (run == kDctRunEndOfBlock) break;
      run = int(br.get_raw(6));
      level = int(br.get_raw(8));
      // An escaped level is one signed byte unless that byte is 0 or 128, which announce a second
      // one. Thus 0 then 200 means 200, 128 then 56 means -200, and 255 alone means -1.
      if (level == 0) level = int(br.get_raw(8));
      else if (level == 128) level = int(br.get_raw(8)) - 256;
      else if (level > 128) level -= 256;
    }
    i += run + 1;
    // Must come before the write, as i indexes both the scan table and the quantiser products.
    if (i > 63) {
      d.fail("a coefficient run past the end of the block");
      return -1;
    }
    d.coef[kScan.pos[i]] = i16(dequantise<kIntra>(level, qm[i]));
    ++written;
  }
  // A non-intra block counts its first coefficient: flat when that is the DC one and alone.
  if (!kIntra && written == 1 && i == 0) return 0;
  return written;
}

// Destination of block b (0-3 luma quarters, 4 Cb, 5 Cr) of the macroblock at (mbx, mby).
inline u8* block_destination(MpegDecoder& d, int b, int mbx, int mby, int& pitch) {
  if (b < 4) {
    pitch = d.coded_width;
    // Block 3 of the macroblock at column 2, row 1 with a pitch of 352 starts at (16 + 8) * 352 +
    // 32 + 8 = 8488.
    return d.y(d.current) + (mby * 16 + (b >> 1) * 8) * pitch + mbx * 16 + (b & 1) * 8;
  }
  pitch = d.coded_width / 2;
  u8* plane = b == 4 ? d.cb(d.current) : d.cr(d.current);
  return plane + mby * 8 * pitch + mbx * 8;
}

// Intra blocks replace what the store holds. The DC value is coded as a difference to the previous
// block of the same component, so the blocks must be decoded in stream order even where one is
// flat.
bool decode_intra_block(MpegDecoder& d, int b, int mbx, int mby, bool dc_only_picture) {
  BitReader& br = d.br;
  const int component = b < 4 ? 0 : b - 3;
  const int size = read_vlc(br, component ? d.tables->dc_chroma : d.tables->dc_luma);
  if (size == kInvalidCode) return d.fail("a DC size code that matches no table entry");
  int diff = 0;
  if (size) {
    const int v = int(br.get(size));
    // A leading 0 bit marks a negative difference: with size 3, the bits 101 are 5 and the bits
    // 010 are 2 - 7 = -5.
    diff = (v & (1 << (size - 1))) ? v : v - ((1 << size) - 1);
  }
  const int dc = d.dc_pred[component] + diff * 8;
  d.dc_pred[component] = dc;
  int pitch;
  u8* dst = block_destination(d, b, mbx, mby, pitch);
  // Only the value for the transform is clamped; the predictor keeps the full sum.
  const int dc_coef = std::clamp(dc, -2048, 2047);
  if (dc_only_picture) {
    idct_dc_put(dc_coef, dst, pitch);
    return true;
  }
  const int ac = decode_coefficients<true>(d);
  if (ac < 0) return false;
  if (ac == 0) {
    idct_dc_put(dc_coef, dst, pitch);
    return true;
  }
  d.coef[0] = i16(dc_coef);
  idct_put(d.coef, dst, pitch);
  // Only coded positions are written, so what this block left behind would otherwise add to the
  // next one.
  std::memset(d.coef, 0, sizeof d.coef);
  return true;
}

// Adds the residual to samples already in the current store, so the macroblock's prediction must
// have been written first.
bool decode_non_intra_block(MpegDecoder& d, int b, int mbx, int mby) {
  const int n = decode_coefficients<false>(d);
  if (n < 0) return false;
  int pitch;
  u8* dst = block_destination(d, b, mbx, mby, pitch);
  if (n == 0) {
    idct_dc_add(d.coef[0], dst, pitch);
    d.coef[0] = 0;
    return true;
  }
  idct_add(d.coef, dst, pitch);
  std::memset(d.coef, 0, sizeof d.coef);
  return true;
}

void reset_dc(MpegDecoder& d) { d.dc_pred[0] = d.dc_pred[1] = d.dc_pred[2] = 1024; }

// Reads the type and then the optional fields in the order the stream has them: quantiser, forward
// vector, backward vector, block pattern. Samples are written only after all of these were read.
bool decode_macroblock(MpegDecoder& d, int address) {
  BitReader& br = d.br;
  const int mbx = address % d.mb_cols, mby = address / d.mb_cols;
  const auto ptype = MpegPictureType(d.picture_type);
  int type;
  switch (ptype) {
    case MpegPictureType::kI: type = read_vlc(br, d.tables->type_i); break;
    case MpegPictureType::kP: type = read_vlc(br, d.tables->type_p); break;
    case MpegPictureType::kB: type = read_vlc(br, d.tables->type_b); break;
    default: type = br.get1() ? kMbIntra : kInvalidCode; break;
  }
  if (type == kInvalidCode) return d.fail("a macroblock type code that matches no table entry");
  if (type & kMbQuant) {
    const int q = int(br.get(5));
    if (q == 0) return d.fail("a quantiser scale of 0");
    set_quantiser(d, q);
  }
  if ((type & kMbForward) && !decode_motion(d, d.forward)) return false;
  if ((type & kMbBackward) && !decode_motion(d, d.backward)) return false;
  int pattern = 0;
  if (type & kMbPattern) {
    pattern = read_vlc(br, d.tables->pattern);
    if (pattern == kInvalidCode) return d.fail("a coded block pattern that matches no table entry");
  }
  d.previous_type = type;
  if (type & kMbIntra) {
    // An intra macroblock breaks the chain of vector differences, so the next vector is coded
    // against 0.
    d.forward.pmv[0] = d.forward.pmv[1] = d.backward.pmv[0] = d.backward.pmv[1] = 0;
    const bool dc_only = ptype == MpegPictureType::kD;
    for (int b = 0; b < 6; ++b)
      if (!decode_intra_block(d, b, mbx, mby, dc_only)) return false;
    if (dc_only && !br.get1()) return d.fail("a D-picture macroblock without its end bit");
    return true;
  }
  // A macroblock that is not intra breaks the chain of DC differences; 1024 is mid-grey 128 times
  // 8.
  reset_dc(d);
  if (ptype == MpegPictureType::kP && !(type & kMbForward))
    d.forward.pmv[0] = d.forward.pmv[1] = 0;
  if (!predict_from_type(d, type, mbx, mby)) return false;
  // Block 0 is the highest of the six pattern bits, so a pattern of 33 codes blocks 0 and 5. A
  // block without its bit keeps the plain prediction.
  for (int b = 0; b < 6; ++b)
    if ((pattern & (32 >> b)) && !decode_non_intra_block(d, b, mbx, mby)) return false;
  return true;
}

// A skipped macroblock has no data of its own. In a P picture it copies the reference unmoved; in
// a B picture it repeats the directions of the last coded one, whose vectors are still in mv.
bool reconstruct_skipped(MpegDecoder& d, int address) {
  const int mbx = address % d.mb_cols, mby = address / d.mb_cols;
  if (d.picture_type == int(MpegPictureType::kP)) {
    static constexpr int kZero[2] = {0, 0};
    return predict_macroblock(d, d.forward_ref, kZero, false, mbx, mby);
  }
  return predict_from_type(d, d.previous_type, mbx, mby);
}

bool decode_slice(MpegDecoder& d, int vertical_position) {
  BitReader& br = d.br;
  if (vertical_position > d.mb_rows) return d.fail("a slice below the picture");
  if (d.height > 2800) br.skip(3);
  const int q = int(br.get(5));
  if (q == 0) return d.fail("a quantiser scale of 0");
  set_quantiser(d, q);
  while (br.get1()) {
    br.skip(8);
    if (br.overrun()) return d.fail("the data ends inside a slice header");
  }
  reset_dc(d);
  d.forward.pmv[0] = d.forward.pmv[1] = d.backward.pmv[0] = d.backward.pmv[1] = 0;
  d.previous_type = 0;
  const int total = d.mb_cols * d.mb_rows;
  const auto ptype = MpegPictureType(d.picture_type);
  // One before the first macroblock of the row, as increments start at 1: slice 2 in a picture 20
  // macroblocks wide starts from 19, and an increment of 1 gives 20.
  int address = (vertical_position - 1) * d.mb_cols - 1;
  bool first = true;
  do {
    int increment = 0;
    for (;;) {
      const int v = read_vlc(br, d.tables->address_increment);
      if (v == kAddressStuffing) continue;
      if (v == kAddressEscape) {
        // Each escape adds 33, so one escape and a 5 mean 38. The check inside the loop keeps a
        // long row of escapes from running on.
        increment += 33;
        if (increment > total) return d.fail("a macroblock address past the picture");
        continue;
      }
      if (v == kInvalidCode) return d.fail("an address increment that matches no table entry");
      increment += v;
      break;
    }
    if (first) {
      // The first increment only places the slice, so no skipped macroblocks are rebuilt for it.
      // Addresses must rise through the whole picture, across slices too.
      address += increment;
      if (address <= d.last_address) return d.fail("a slice out of order");
      first = false;
    } else if (increment > 1) {
      if (ptype == MpegPictureType::kI || ptype == MpegPictureType::kD)
        return d.fail("a skipped macroblock in an intra picture");
      if (ptype == MpegPictureType::kB && (d.previous_type & kMbIntra))
        return d.fail("a skipped macroblock after an intra one in a B picture");
      for (int a = address + 1; a < address + increment; ++a) {
        if (a >= total) return d.fail("a macroblock address past the picture");
        if (!reconstruct_skipped(d, a)) return false;
      }
      // Skipping restarts DC prediction, and in a P picture vector prediction too; a B picture
      // keeps its vector predictors.
      reset_dc(d);
      if (ptype == MpegPictureType::kP) d.forward.pmv[0] = d.forward.pmv[1] = 0;
      address += increment;
    } else {
      address += increment;
    }
    if (address >= total) return d.fail("a macroblock address past the picture");
    if (!decode_macroblock(d, address)) return false;
    // The loop ends at 23 zero bits, the beginning of a start code. Data that has run out looks
    // the same, hence the overrun check behind the loop.
    d.last_address = address;
  } while (br.peek(23) != 0);
  if (br.overrun()) return d.fail("the data ends inside a picture");
  return true;
}

// Picture header (after its start code) and the picture's slices. False: the picture is damaged.
bool decode_picture_data(MpegDecoder& d) {
  BitReader& br = d.br;
  d.temporal_reference = int(br.get(10));
  d.picture_type = int(br.get(3));
  d.vbv_delay = int(br.get(16));
  d.temporal_number = d.temporal_reference + d.picture_total;
  // Counted before the header is checked, so a damaged picture still takes its place in the
  // numbering of later groups.
  ++d.group_count;
  const auto ptype = MpegPictureType(d.picture_type);
  if (d.picture_type < 1 || d.picture_type > 4) return d.fail("a picture of unknown type");
  if (ptype == MpegPictureType::kP || ptype == MpegPictureType::kB) {
    if (!read_direction(d, d.forward)) return false;
    d.forward_ref = ptype == MpegPictureType::kP ? d.newer : d.older;
    // Without a decoded reference another store is used, never the current one, so a picture does
    // not predict from itself.
    if (d.forward_ref < 0) d.forward_ref = (d.current + 2) % kStores;
  }
  if (ptype == MpegPictureType::kB) {
    if (!read_direction(d, d.backward)) return false;
    d.backward_ref = d.newer >= 0 ? d.newer : (d.current + 1) % kStores;
  }
  while (br.get1()) {
    br.skip(8);
    if (br.overrun()) return d.fail("the data ends inside a picture header");
  }
  d.last_address = -1;
  for (;;) {
    const int code = br.next_start_code();
    if (code == kExtension || code == 0xB2) {
      // next_start_code leaves the code unread, so without this skip the same one would be found
      // for ever.
      br.skip(32);
      continue;
    }
    if (code >= kFirstSlice && code <= kLastSlice) {
      br.skip(32);
      if (!decode_slice(d, code)) return false;
      continue;
    }
    // At the end of the data the picture counts only if its last macroblock was reached. Another
    // start code ends it too and stays unread for mpeg_decode_picture.
    if (code < 0 && d.last_address < d.mb_cols * d.mb_rows - 1)
      return d.fail("the data ends inside a picture");
    return true;
  }
}

}  // namespace

// Walks the start codes without decoding, so pictures are counted even if their data is damaged.
// With several sequence headers the last one sets the size and rate.
bool mpeg_stream_info(std::span<const u8> data, MpegStreamInfo& info) {
  info = MpegStreamInfo{};
  bool have_sequence = false;
  size_t pos = 0;
  while ((pos = find_prefix(data.data(), data.size(), pos)) + 4 <= data.size()) {
    const int code = data[pos + 3];
    if (code == kPackStart) {
      info.system_stream = true;
      info.pictures = -1;
      return false;
    }
    if (code == kSequenceEnd) break;
    if (code == kPicture) ++info.pictures;
    if (code == kSequenceHeader && pos + 8 <= data.size()) {
      const u8* h = data.data() + pos + 4;
      // Two 12-bit numbers share three bytes: 16 00 F0 in hex gives 0x160 = 352 and 0x0F0 = 240.
      info.width = h[0] << 4 | h[1] >> 4;
      info.height = (h[1] & 15) << 8 | h[2];
      info.frames_per_second = mpeg_frame_rate(h[3] & 15);
      have_sequence = true;
    }
    pos += 4;
  }
  return have_sequence;
}

// Answers whole frames a second, so fractional rates are rounded up: codes 4 and 7 join 5 and 8.
// Codes 1 and 2 and undefined ones give 24.
int mpeg_frame_rate(int code) {
  switch (code) {
    case 3: return 25;
    case 4: case 5: return 30;
    case 6: return 50;
    case 7: case 8: return 60;
    default: return 24;
  }
}

// The decoder reads the data in place, so the bytes must outlive it. Frame stores are made later,
// by the first sequence header.
MpegDecoderPtr mpeg_decoder_create(std::span<const u8> data) {
  if (data.empty()) return nullptr;
  MpegDecoderPtr d(new MpegDecoder);
  d->data = data;
  d->br.reset(data.data(), data.size());
  std::memset(d->non_intra_matrix, 16, 64);
  for (int i = 0; i < 64; ++i) d->intra_matrix[i] = kDefaultIntraMatrix[kZigzag[i]];
  return d;
}

// Stores and reference numbers are kept, so a picture that needs an earlier reference after a
// rewind finds the one from the previous pass.
void mpeg_rewind_stream(MpegDecoder& d) {
  d.br.rewind();
  d.picture_total = 0;
  d.group_count = 0;
}

// Decodes one picture per call, in stream order and not in display order. The planes in out point
// into a frame store, and a B picture's store is written again by the very next picture, so they
// must be copied before decoding goes on.
MpegResult mpeg_decode_picture(MpegDecoder& d, MpegPicture& out, std::string* error) {
  d.error.clear();
  BitReader& br = d.br;
  for (;;) {
    const int code = br.next_start_code();
    if (code < 0) break;
    br.skip(32);
    if (code == kSequenceHeader) {
      if (!read_sequence_header(d)) break;
      // Only an extension directly behind the header is read. Another code stays unread and the
      // loop finds it again.
      if (br.next_start_code() == kExtension) {
        br.skip(32);
        read_sequence_extension(d);
      }
      continue;
    }
    if (code == kGroupOfPictures) {
      d.picture_total += d.group_count;
      d.group_count = 0;
      read_group_of_pictures(d);
      continue;
    }
    if (code != kPicture || !d.have_stores) continue;  // user data, stray slices, ends of sequences

    const bool ok = decode_picture_data(d);
    // A cut-off stream fails with whatever error the zero bits led to, so the real cause is put in
    // its place.
    if (!ok && br.overrun()) d.error = "the data ends inside a picture";
    out = MpegPicture{};
    out.temporal_number = d.temporal_number;
    out.type = MpegPictureType(d.picture_type);
    if (error) *error = d.error;
    // Returns before the stores rotate, so a damaged picture never becomes a reference and the
    // next picture writes over it.
    if (!ok) return MpegResult::kDamaged;
    out.y = d.y(d.current);
    out.cr = d.cr(d.current);
    out.cb = d.cb(d.current);
    out.y_pitch = d.coded_width;
    out.c_pitch = d.coded_width / 2;
    out.width = d.width;
    out.height = d.height;
    out.coded_width = d.coded_width;
    out.coded_height = d.coded_height;
    if (out.type == MpegPictureType::kI || out.type == MpegPictureType::kP) {
      d.older = d.newer;
      d.newer = d.current;
      d.current = (d.current + 1) % kStores;
    }
    return MpegResult::kPicture;
  }
  if (error) *error = d.error;
  return MpegResult::kEnd;
}

// Copies the coded size, not the shown one: a height of 1080 needs 1088 luma rows and 544 chroma
// rows in the destination.
void yv12_copy(const MpegPicture& p, const Yv12Planes& dst) {
  for (int row = 0; row < p.coded_height; ++row)
    std::memcpy(dst.y + size_t(row) * dst.y_pitch, p.y + size_t(row) * p.y_pitch, size_t(p.coded_width));
  for (int row = 0; row < p.coded_height / 2; ++row) {
    std::memcpy(dst.cr + size_t(row) * dst.c_pitch, p.cr + size_t(row) * p.c_pitch, size_t(p.coded_width / 2));
    std::memcpy(dst.cb + size_t(row) * dst.c_pitch, p.cb + size_t(row) * p.c_pitch, size_t(p.coded_width / 2));
  }
}

}  // namespace ovx::media
