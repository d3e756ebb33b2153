// A printf-style formatter whose arguments arrive as 32-bit words, the way game code passes variadic
// arguments (R4-R7, then the stack). No game format string ever reaches the C library's printf: the
// formatter parses it itself and only hands validated, host-built conversions to the runtime for
// floating-point digits.
//
// Argument words:
//   - every integer conversion, %c, %s, %p and the '*' width/precision take one word;
//   - "ll" and "j" integer conversions take two words, low word first;
//   - %f %F %e %E %g %G %a %A take two words forming an IEEE double, low word first (the order in which
//     a little-endian SH-4 keeps a double on its stack and in a register pair);
//   - %s takes a guest address; null prints "(null)", an address outside guest memory "(badptr)";
//   - %n takes one word and writes nothing (refused);
//   - 'l' on %c and %s is ignored: texts are bytes.
// A source that runs out of words yields 0 for every further word.
#pragma once

#include <cstddef>
#include <string>

#include "base/types.h"

namespace platform {

// Where the formatter's arguments come from.
class WordSource {
 public:
  virtual ~WordSource() = default;
  virtual u32 next_word() = 0;
  // Text of a %s argument, at most max_len characters; false when the address can't be read. The
  // default reads guest memory.
  virtual bool read_text(u32 address, size_t max_len, std::string& out);
};

// Words from an array; reads past its end give 0 and are counted.
class ArrayWordSource : public WordSource {
 public:
  ArrayWordSource(const u32* words, size_t count) : words_(words), count_(count) {}
  u32 next_word() override;
  size_t used() const { return next_; }
  size_t missing() const { return missing_; }

 private:
  const u32* words_;
  size_t count_;
  size_t next_ = 0;
  size_t missing_ = 0;
};

// Receives produced characters; returns false to stop formatting (the destination is full).
class CharSink {
 public:
  virtual ~CharSink() = default;
  virtual bool put(char c) = 0;
};

enum class FormatDialect {
  // The C library's conversions, flags and length modifiers (the game's printf, sprintf, uprintf).
  kStandard,
  // The system's own small formatter (sys_vformat): '-' then '0' only, precision only cuts strings,
  // %X in lower case, unknown conversions print their letter.
  kSystem,
};

// Largest width or precision the standard dialect honours; larger ones are clamped so that one
// conversion can't produce unbounded output.
constexpr int kMaxFieldWidth = 4096;

// Formats `format` with words from `args` into `sink`. Returns the number of characters the sink
// accepted.
size_t format_words(FormatDialect dialect, const char* format, WordSource& args, CharSink& sink);

// Bounded formatting into `out` of `size` bytes: at most size - 1 characters and always a terminating
// NUL when size > 0. Returns the number of characters stored (not counting the NUL).
size_t format_to_buffer(FormatDialect dialect, char* out, size_t size, const char* format,
                        WordSource& args);
size_t format_to_buffer(FormatDialect dialect, char* out, size_t size, const char* format,
                        const u32* words, size_t word_count);

// Whole result as a string, for host-side callers (capped at `limit` characters).
std::string format_to_string(FormatDialect dialect, const char* format, WordSource& args,
                             size_t limit = 65536);

}  // namespace platform
