// printf and scanf for the variadic system calls, over the game's 32-bit argument words. Formatting
// goes through the platform's word formatter; the scanner is our own, so a game format string never
// reaches the host's printf or scanf family.
#pragma once

#include <string>

#include "base/types.h"

namespace emu {

// Formats the guest format string at `format` with up to `count` value words; words beyond the
// count read as 0. Throws guest::GuestFault for a bad format pointer.
std::string format_guest(u32 format, const u32* words, int count);

// sscanf over guest memory: stores through up to `count` guest pointers, each checked. Returns the
// number of values stored, or -1 when the input ended before the first conversion.
int scan_guest(u32 input, u32 format, const u32* pointers, int count);

// Copies text plus its terminator to guest memory; throws when the bytes are not all mapped.
void write_guest_string(u32 address, const std::string& text);

}  // namespace emu
