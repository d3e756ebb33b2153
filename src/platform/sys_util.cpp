/*
 * Converts between numbers, text, packed decimal and 16-bit CRCs, and looks up meters and media.
 * Both sys_vformat forms end in one sink that hands characters to the caller's callback. The CRC
 * calls all rest on make_table: the running CRC uses a constant table built from it, so no set-up
 * call has to come first. The copy of the media id is the only changing state held here.
 */
#include "platform/sys_util.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "base/guest_copy.h"
#include "base/guest_memory.h"
#include "platform/env.h"
#include "platform/host_port.h"
#include "platform/meter_layout.h"

namespace platform {

namespace {

class CallbackSink : public CharSink {
 public:
  CallbackSink(FormatOutput output, void* context) : output_(output), context_(context) {}
  bool put(char c) override {
    output_(context_, static_cast<unsigned char>(c));
    return true;
  }

 private:
  FormatOutput output_;
  void* context_;
};

// Bit 15 alone decides each step, so index 1 reaches it only on the eighth shift and yields the
// polynomial itself: 0x1021 gives 0x1021.
constexpr u16 crc_of_byte(u16 polynomial, u32 index) {
  u16 crc = 0;
  u32 data = index << 8;
  for (int bit = 0; bit < 8; ++bit) {
    crc = ((crc ^ data) & 0x8000) ? static_cast<u16>((crc << 1) ^ polynomial) : static_cast<u16>(crc << 1);
    data <<= 1;
  }
  return crc;
}

constexpr u32 reverse_bits(u32 value, int width) {
  u32 out = 0;
  for (int i = 0; i < width; ++i) out |= ((value >> i) & 1u) << (width - 1 - i);
  return out;
}

// Reflection reverses both the position and the entry: with polynomial 0x1021, entry 1 (0x1021)
// becomes entry 0x80 holding 0x8408.
constexpr std::array<u32, 256> make_table(u16 polynomial, bool reflect) {
  std::array<u32, 256> table{};
  for (u32 i = 0; i < 256; ++i) {
    u16 crc = crc_of_byte(polynomial, i);
    if (reflect) table[reverse_bits(i, 8)] = reverse_bits(crc, 16);
    else table[i] = crc;
  }
  return table;
}

// Built at compile time, so a CRC taken before sys_crc_init is right too.
constexpr std::array<u32, 256> kCrcTable = make_table(kCrcPolynomial, false);

// Indexed by tm_wday, where 0 is Sunday; kMonths goes by tm_mon, where 0 is January.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void sys_vformat(const char* format, WordSource& args, FormatOutput output, void* context) {
  if (!output) return;
  CallbackSink sink(output, context);
  format_words(FormatDialect::kSystem, format, args, sink);
}

void sys_vformat(const char* format, const u32* args, size_t count, FormatOutput output,
                 void* context) {
  ArrayWordSource source(args, count);
  sys_vformat(format, source, output, context);
}

// Most significant byte first: {0x12, 0x34} gives 12 * 100 + 34 = 1234. Nibbles above 9 are not
// rejected, and more than four bytes can overflow the result.
u32 sys_bcd2bin(const u8* bytes, int count) {
  u32 value = 0;
  for (int i = 0; i < count; ++i) value = value * 100 + (bytes[i] >> 4) * 10 + (bytes[i] & 0x0f);
  return value;
}

// Direction 1 puts the most significant pair first, the order sys_bcd2bin reads; any other value
// puts it last. Digits that don't fit are dropped: 123456 in two bytes keeps 3456.
void sys_bin2bcd(u32 value, u8* bytes, int count, int direction) {
  for (int i = 0; i < count; ++i) {
    int at = direction == 1 ? count - 1 - i : i;
    bytes[at] = static_cast<u8>(((value / 10) % 10) << 4 | (value % 10));
    value /= 100;
  }
}

// The last pair goes first: "1234" in two bytes gives {0x34, 0x12}. Short text is filled with
// zeros on its right, so "12" gives {0x00, 0x12}; a character that is no digit counts as 0.
void sys_ascii2bcd(const char* text, u8* bytes, int count) {
  if (count <= 0) return;
  size_t length = strnlen(text, static_cast<size_t>(count) * 2);
  auto digit = [&](size_t i) -> u8 {
    return i < length && text[i] >= '0' && text[i] <= '9' ? static_cast<u8>(text[i] - '0') : 0;
  };
  for (int i = 0; i < count; ++i) {
    size_t first = 2 * static_cast<size_t>(count - 1 - i);
    bytes[i] = static_cast<u8>(digit(first) << 4 | digit(first + 1));
  }
}

void sys_crc_make_table(u16 polynomial, u32* table, int reflect) {
  std::array<u32, 256> made = make_table(polynomial, reflect != 0);
  std::memcpy(table, made.data(), sizeof made);
}

// The table is built at compile time: there is nothing left to make.
void sys_crc_init() {}

// The CRC's high byte, mixed with the new byte, picks the entry while the low byte moves up. This
// fits only the unreflected table.
void sys_crc16_update(u8 byte, u16* crc) {
  *crc = static_cast<u16>(kCrcTable[((*crc >> 8) ^ byte) & 0xff] ^ (*crc << 8));
}

// Passing one block's result as the next block's start gives the CRC of both joined.
u16 sys_crc16_block(const u8* data, size_t length, u16 crc) {
  for (size_t i = 0; i < length; ++i) sys_crc16_update(data[i], &crc);
  return crc;
}

// Local time, or empty text when the conversion fails. printer_last_cashout_is compares this text
// for tickets without a record line, so a changed format would stop those from matching.
std::string audit_time_text(u32 seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&when, &local)) return {};
  char text[kAuditTimeSize];
  // Only fixed host formats here; the names come from our own tables so the locale can't change them.
  std::snprintf(text, sizeof text, "%s %02d %s %04d %02d:%02d:%02d", kWeekdays[local.tm_wday % 7],
                local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec);
  return text;
}

void audit_time(char* text, const u32* seconds) {
  std::string when = audit_time_text(*seconds);
  size_t length = std::min(when.size(), kAuditTimeSize - 1);
  std::memcpy(text, when.data(), length);
  text[length] = '\0';
}

// Reverses exactly n bytes, zeros included, and adds no terminator.
char* strnrev(char* dest, const char* src, int n) {
  if (n <= 0) return dest;
  size_t count = static_cast<size_t>(n);
  // Reversing "abc" directly in place would give "cbc", as the first write destroys the 'a' needed
  // last.
  if (dest + count <= src || src + count <= dest) {
    for (size_t i = 0; i < count; ++i) dest[i] = src[count - 1 - i];
  } else {
    // Overlapping (the usual case is reversing in place): go through a copy.
    std::vector<char> copy(src, src + count);
    for (size_t i = 0; i < count; ++i) dest[i] = copy[count - 1 - i];
  }
  return dest;
}

int snd_get_duration_sample(u32) { return 100; }

namespace {
guest::RunCopy g_media_id;  // the game may write it
void release_media_id() { g_media_id.release(); }
}  // namespace

const char* get_ovx_media_id() {
  static constexpr char kMediaId[8] = "OVX.";
  return static_cast<const char*>(g_media_id.get(kMediaId, sizeof kMediaId));
}

base::RunRecord media_id_run_record() { return base::run_record<g_media_id, release_media_id>("platform: media id"); }

namespace {

// A negative index means the meter has no word in static RAM; it reads as 0.
u32 read_meter_word(u32 meter) {
  i32 word = meter_word(meter);
  return word >= 0 ? env_read_sram_word(word) : 0;
}


}  // namespace


// The host port's reader, when installed, goes before static RAM. The text needs 11 bytes: ten
// right-aligned columns, enough for 4294967295, and the terminator.
void sys_meter_text(u32 meter, char* text) {
  auto read = host_port().read_meter;
  u32 value = read ? read(meter) : read_meter_word(meter);
  // A fixed host format: the value is the only argument.
  std::snprintf(text, 11, "%10lu", static_cast<unsigned long>(value));
}

void sys_row_disabled_text(int, char* text) { std::memcpy(text, "DISABLED", 9); }

int sys_find_rom_file(const char*, void*) { return 0; }

u8* sys_find_media_file(const char* name, i32* size) { return env_find_media_file(name, size); }

}  // namespace platform
