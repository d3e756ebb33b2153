// Small platform utilities: the system's formatter, packed BCD, the CRC-16 of the machine-options
// record, the audit screens' time text and a few natives of system calls and operator-screen rows.
#pragma once

#include <cstddef>
#include <string>

#include "base/run_record.h"
#include "base/types.h"
#include "platform/word_format.h"

namespace platform {

// ---- Formatted output ---------------------------------------------------------------------------

// Receives each produced character.
using FormatOutput = void (*)(void* context, int c);

// The system's own formatter (FormatDialect::kSystem): every character goes to `output`. Widths and
// precisions are at most 80, so only %s can make one conversion long.
void sys_vformat(const char* format, WordSource& args, FormatOutput output, void* context);
// Same with the arguments in an array of `count` words (further words read as 0).
void sys_vformat(const char* format, const u32* args, size_t count, FormatOutput output,
                 void* context);

// ---- Packed BCD (two decimal digits per byte, high nibble first) --------------------------------

// Value of `count` BCD bytes, most significant byte first.
u32 sys_bcd2bin(const u8* bytes, int count);
// Writes `value` into `count` bytes; direction 1 puts the least significant pair in the last byte,
// direction 0 in the first. Unused bytes become 0; digits that don't fit are dropped.
void sys_bin2bcd(u32 value, u8* bytes, int count, int direction);
// Packs 2 * count ASCII digits; byte 0 receives the text's last two digits. Missing or non-digit
// characters count as 0.
void sys_ascii2bcd(const char* text, u8* bytes, int count);

// ---- CRC-16 (polynomial 0x1021, most significant bit first, no final XOR) ------------------------

constexpr u16 kCrcPolynomial = 0x1021;

// Fills a 256-entry table for `polynomial`; with `reflect` the table of the bit-reversed algorithm.
void sys_crc_make_table(u16 polynomial, u32* table, int reflect);
// Rebuilds the table that sys_crc16_update uses (it is valid from load on; kept for callers that
// expect to initialise it).
void sys_crc_init();
// One CRC step of `byte` on *crc.
void sys_crc16_update(u8 byte, u16* crc);
// Convenience over a block.
u16 sys_crc16_block(const u8* data, size_t length, u16 crc);

// ---- Time text ---------------------------------------------------------------------------------

constexpr size_t kAuditTimeSize = 80;

// Local time of `seconds` (since 1970) as "%a %d %b %Y %H:%M:%S" with English names, whatever the
// process locale.
std::string audit_time_text(u32 seconds);
// Writes that text (at most 79 characters and a NUL) into `text`, which holds kAuditTimeSize bytes.
void audit_time(char* text, const u32* seconds);

// ---- Natives of system calls and operator-screen rows --------------------------------------------

// dest[i] = src[n - 1 - i] for i < n; no terminator. Overlapping buffers are handled. Returns dest.
char* strnrev(char* dest, const char* src, int n);
// 100, whatever the sample.
int snd_get_duration_sample(u32 sample);
// The 4-character media id "OVX." (NUL-terminated) in guest memory, the run's copy.
const char* get_ovx_media_id();
base::RunRecord media_id_run_record();
// Writes the meter read through the host port (machine control's reader takes the critical region;
// without one the meter's static-RAM word is read directly) as "%10lu" (an operator data-screen
// row); an unknown meter reads as 0. `text` holds at least 11 bytes.
void sys_meter_text(u32 meter, char* text);
// Writes "DISABLED".
void sys_row_disabled_text(int row, char* text);
// No ROM directory is registered with this call here: always 0.
int sys_find_rom_file(const char* name, void* entry);
// The OVX library's name for env_find_media_file.
u8* sys_find_media_file(const char* name, i32* size);

}  // namespace platform
