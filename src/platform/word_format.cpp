/*
 * Expands printf-style format strings into characters, taking arguments as 32-bit words from a
 * WordSource and handing characters to a CharSink. format_words copies plain text and a bare "%%"
 * itself and passes other conversions to the parser of the chosen dialect. The parser takes its
 * words in format order, builds the digits or text, and emit_field places sign, zeros and blanks
 * around them. Output stands between the parsers and the sink and remembers the first refusal,
 * which ends the loop. The buffer and string functions wrap this with a bounded sink.
 */
#include "platform/word_format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/guest_memory.h"

namespace platform {

// Turns a guest memory fault into false, which string_argument answers with the "(badptr)" marker,
// so one bad %s address doesn't end the whole message. Other exceptions pass through.
bool WordSource::read_text(u32 address, size_t max_len, std::string& out) {
  try {
    out = guest::read_string(address, max_len);
    return true;
  } catch (const guest::GuestFault&) {
    return false;
  }
}

// Past the end next_ stays at count_, so used() can't exceed the array. With two words and three
// requests, the third gets 0, used() is 2 and missing() is 1.
u32 ArrayWordSource::next_word() {
  if (next_ < count_) return words_[next_++];
  ++missing_;
  return 0;
}

namespace {

// Largest width or precision the system dialect accepts; anything above counts as not given.
constexpr int kSystemFieldLimit = 80;
// Width and precision that the system's %p falls back on: the hex digits of a full 32-bit address.
constexpr int kPointerDigits = 8;
// Longest %s text taken from guest memory when no precision limits it.
constexpr size_t kMaxStringArgument = 65536;

// Its length, 6, is also the smallest precision at which the standard %s still prints it.
constexpr std::string_view kNullText = "(null)";
constexpr std::string_view kBadPointerText = "(badptr)";

// kLong is recorded but formats like kNone, since a long is one 32-bit word here. kLongLong alone
// makes an integer take two words.
enum class Length { kNone, kChar, kShort, kLong, kLongLong };

// One parsed conversion, used by both dialects. The system parser leaves plus, space, alt and
// length at their defaults.
struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = -1;      // -1: not given
  int precision = -1;  // -1: not given
  Length length = Length::kNone;
  char conversion = 0;
};

// Counts what the sink accepts and remembers when it refuses, so the formatter can stop early.
class Output {
 public:
  explicit Output(CharSink& sink) : sink_(sink) {}
  bool full() const { return full_; }
  size_t count() const { return count_; }
  // After the first refusal the sink isn't asked again, so nothing can land behind a dropped
  // character even while a conversion is still emitting its field.
  void put(char c) {
    if (full_) return;
    if (sink_.put(c)) ++count_;
    else full_ = true;
  }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  void repeat(char c, int n) {
    for (int i = 0; i < n && !full_; ++i) put(c);
  }

 private:
  CharSink& sink_;
  size_t count_ = 0;
  bool full_ = false;
};

// One field: prefix (sign, "0x"), zeros that belong to the number, then the body, padded to `width`.
// Zero padding goes between prefix and body; left justification always pads with blanks (a zero pad
// after the digits would change the number's value as read).
void emit_field(Output& out, std::string_view prefix, int zeros, std::string_view body, int width,
                bool left, bool zero_pad) {
  // Summed as long long so that long texts can't overflow the total. A width of -1 (not given)
  // can't exceed the length, so it needs no case of its own.
  long long length = static_cast<long long>(prefix.size()) + zeros + static_cast<long long>(body.size());
  int pad = width > length ? static_cast<int>(width - length) : 0;
  // With width 8, prefix "-" and body "42" the pad is 5: left gives "-42" and five blanks,
  // zero_pad gives "-0000042", otherwise five blanks come before "-42".
  if (left) {
    out.put(prefix);
    out.repeat('0', zeros);
    out.put(body);
    out.repeat(' ', pad);
  } else if (zero_pad) {
    out.put(prefix);
    out.repeat('0', pad + zeros);
    out.put(body);
  } else {
    out.repeat(' ', pad);
    out.put(prefix);
    out.repeat('0', zeros);
    out.put(body);
  }
}

// Produces the lowest digit first and reverses at the end. The do loop runs at least once, so 0
// gives "0". The longest result, a 64-bit value in octal, has 22 digits and fits the buffer.
std::string digits(u64 value, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buffer[24];
  int n = 0;
  do {
    buffer[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  std::string text(buffer, n);
  std::reverse(text.begin(), text.end());
  return text;
}

// Reads a run of decimal digits, saturating instead of overflowing.
int parse_number(const char*& p) {
  // Clamping after each digit keeps the next multiplication by ten within long long. Excess digits
  // are still consumed, so p ends on the first non-digit. No digits at all give 0, which is why
  // "%.s" means precision 0.
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = std::min<long long>(value * 10 + (*p - '0'), INT_MAX);
    ++p;
  }
  return static_cast<int>(value);
}

// Two statements fix the order of the reads; inside one expression the calls could run in either
// order. The words 1 and 2 give 0x200000001.
u64 next_wide(WordSource& args) {
  u64 low = args.next_word();
  u64 high = args.next_word();
  return low | (high << 32);
}

// Text of a %s argument: guest string, or a marker for a null or unreadable address.
std::string string_argument(WordSource& args, u32 address, int precision, bool& is_null) {
  // The precision goes along as the read limit, so the source is not asked for more characters
  // than will be printed. The two markers ignore it here; the callers shorten them.
  is_null = address == 0;
  if (is_null) return std::string(kNullText);
  size_t limit = precision >= 0 ? static_cast<size_t>(precision) : kMaxStringArgument;
  std::string text;
  if (!args.read_text(address, limit, text)) return std::string(kBadPointerText);
  return text;
}

// ---- The system dialect -------------------------------------------------------------------------

int system_field_value(int value) { return value < 0 || value > kSystemFieldLimit ? -1 : value; }

// Returns false when the format ended inside a conversion (formatting stops).
bool system_conversion(const char*& p, WordSource& args, Output& out) {
  Conversion conv;
  // The flags are tried once each in this order. In "%0-5d" the '-' after the zero is therefore
  // taken as the conversion letter: it prints "-5d" and takes no word.
  if (*p == '-') {
    conv.left = true;
    ++p;
  }
  if (*p == '0') {
    conv.zero = true;
    ++p;
  }
  if (*p == '*') {
    // A width outside 0 to 80 is dropped, not clamped. A negative one doesn't switch on left
    // justification as it does in the standard dialect.
    conv.width = system_field_value(static_cast<i32>(args.next_word()));
    ++p;
  } else {
    conv.width = (*p >= '0' && *p <= '9') ? system_field_value(parse_number(p)) : -1;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      conv.precision = system_field_value(static_cast<i32>(args.next_word()));
      ++p;
    } else {
      conv.precision = system_field_value(parse_number(p));
    }
  }
  // The modifier changes nothing, since a conversion letter here takes one word with or without
  // it.
  if (*p == 'l') ++p;
  conv.conversion = *p;
  // The unfinished conversion shrinks to its percent sign: "abc%-5" prints "abc%". p stays on the
  // NUL, so the caller can't run past the end of the format.
  if (conv.conversion == '\0') {
    out.put('%');
    return false;
  }
  ++p;

  std::string_view sign;
  std::string text;
  bool zero_pad = conv.zero;
  bool cut = false;  // the precision cuts only texts, never numbers
  switch (conv.conversion) {
    case 'd':
    case 'D': {
      i32 value = static_cast<i32>(args.next_word());
      if (value < 0) sign = "-";
      // Widening before the negation gives the smallest value a magnitude: -2147483648 becomes
      // 2147483648, which i32 can't hold.
      text = digits(value < 0 ? 0ull - static_cast<u64>(static_cast<i64>(value)) : value, 10, false);
      break;
    }
    case 'u':
    case 'U':
      text = digits(args.next_word(), 10, false);
      break;
    case 'o':
    case 'O':
      text = digits(args.next_word(), 8, false);
      break;
    case 'x':
    case 'X':
      text = digits(args.next_word(), 16, false);
      break;
    case 'c':
      text.assign(1, static_cast<char>(args.next_word()));
      zero_pad = false;
      // A precision of 0 removes the character altogether; a larger one leaves it as it is. A NUL
      // character is written like any other.
      cut = true;
      break;
    case 's': {
      bool is_null;
      text = string_argument(args, args.next_word(), conv.precision, is_null);
      zero_pad = false;
      cut = true;
      break;
    }
    case 'p':
      text = digits(args.next_word(), 16, false);
      // With neither width nor precision given, 0x1234 prints as "00001234". A given width
      // replaces the eight: "%12p" pads the same value with zeros to twelve places.
      if (conv.width < 0) conv.width = kPointerDigits;
      if (conv.precision < 0) conv.precision = kPointerDigits;
      zero_pad = true;
      cut = true;
      break;
    default:
      // Takes no argument word, so the following conversions stay in step. "%5%" also ends here
      // and prints one percent sign.
      out.put(conv.conversion);
      return true;
  }
  if (cut && conv.precision >= 0 && text.size() > static_cast<size_t>(conv.precision)) {
    text.resize(conv.precision);
  }
  // A left-justified pointer keeps its eight digits; the blanks follow.
  int zeros = conv.conversion == 'p' && conv.left ? std::max(0, kPointerDigits - static_cast<int>(text.size())) : 0;
  // For "%-12p" of 0x1234 zeros is 4, so the field is "00001234" and four blanks.
  emit_field(out, sign, zeros, text, conv.width, conv.left, zero_pad && !conv.left);
  return true;
}

// ---- The standard dialect -----------------------------------------------------------------------

void standard_integer(const Conversion& conv, WordSource& args, Output& out) {
  bool is_signed = conv.conversion == 'd' || conv.conversion == 'i';
  // The source must be advanced by exactly the words the length modifier stands for, or every
  // later conversion would read the wrong argument.
  u64 raw = (conv.length == Length::kLongLong) ? next_wide(args) : args.next_word();
  u64 magnitude;
  bool negative = false;
  if (is_signed) {
    i64 value;
    // The casts cut the word to the named size and then extend its sign, as C does: "%hhd" of
    // 0x1FF prints -1.
    switch (conv.length) {
      case Length::kChar: value = static_cast<i8>(raw); break;
      case Length::kShort: value = static_cast<i16>(raw); break;
      case Length::kLongLong: value = static_cast<i64>(raw); break;
      default: value = static_cast<i32>(raw); break;
    }
    negative = value < 0;
    // Subtracting in unsigned arithmetic also covers the smallest i64, whose negation would
    // overflow as a signed value.
    magnitude = negative ? 0ull - static_cast<u64>(value) : static_cast<u64>(value);
  } else {
    switch (conv.length) {
      case Length::kChar: magnitude = static_cast<u8>(raw); break;
      case Length::kShort: magnitude = static_cast<u16>(raw); break;
      case Length::kLongLong: magnitude = raw; break;
      default: magnitude = static_cast<u32>(raw); break;
    }
  }

  unsigned base = 10;
  if (conv.conversion == 'o') base = 8;
  if (conv.conversion == 'x' || conv.conversion == 'X') base = 16;
  std::string text = digits(magnitude, base, conv.conversion == 'X');
  // The C rule for a zero value with precision 0: no digits. Sign, padding and the '#' zero of
  // octal still apply, so "%#.0o" prints "0".
  if (conv.precision == 0 && magnitude == 0) text.clear();
  // Zeros asked for by the precision belong to the number and stand after the sign: "%.5d" of -42
  // prints "-00042".
  int zeros = conv.precision > static_cast<int>(text.size()) ? conv.precision - static_cast<int>(text.size()) : 0;

  std::string_view prefix;
  if (is_signed) {
    if (negative) prefix = "-";
    else if (conv.plus) prefix = "+";
    else if (conv.space) prefix = " ";
  } else if (conv.alt) {
    // Octal gets one leading zero unless there is one already: 8 prints as "010", while 0 stays
    // "0". In hex, a zero value gets no prefix.
    if (base == 8 && zeros == 0 && (text.empty() || text[0] != '0')) zeros = 1;
    if (base == 16 && magnitude != 0) prefix = conv.conversion == 'X' ? "0X" : "0x";
  }
  // A given precision switches the '0' flag off: "%08.3d" of 5 prints five blanks and "005".
  bool zero_pad = conv.zero && !conv.left && conv.precision < 0;
  emit_field(out, prefix, zeros, text, conv.width, conv.left, zero_pad);
}

void standard_float(const Conversion& conv, WordSource& args, Output& out) {
  u64 bits = next_wide(args);
  double value;
  static_assert(sizeof value == sizeof bits);
  // Copies the bit pattern; a converting cast would change it. The words 0 and 0x3FF00000 give
  // 1.0.
  std::memcpy(&value, &bits, sizeof value);

  // Only this host-built conversion reaches the runtime: flags and conversion from fixed sets.
  char host_format[16];
  char* f = host_format;
  *f++ = '%';
  // Width, '-' and '0' are left out because emit_field applies them afterwards. With all three
  // flags the format is seven characters and a NUL, well within the array.
  if (conv.alt) *f++ = '#';
  if (conv.plus) *f++ = '+';
  if (conv.space) *f++ = ' ';
  *f++ = '.';
  *f++ = '*';
  *f++ = conv.conversion;
  *f = '\0';
  // The first call only measures, so a long result such as "%f" of 1e300 gets a string of the
  // right size. A precision of -1 passed through '*' counts as omitted, which gives the usual six
  // decimals.
  int length = std::snprintf(nullptr, 0, host_format, conv.precision, value);
  if (length <= 0) return;
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, host_format, conv.precision, value);

  // The sign is split off so that zero padding follows it: "%08.2f" of -1.5 prints "-0001.50".
  size_t prefix_length = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
  // Infinity and NaN don't start with '0' after the sign, so they keep their whole text in the
  // body.
  if ((conv.conversion == 'a' || conv.conversion == 'A') && text.size() >= prefix_length + 2 &&
      text[prefix_length] == '0') {
    prefix_length += 2;  // zeros go after "0x"
  }
  std::string_view whole(text);
  // Infinity and NaN are padded with blanks even under the '0' flag.
  bool zero_pad = conv.zero && !conv.left && std::isfinite(value);
  emit_field(out, whole.substr(0, prefix_length), 0, whole.substr(prefix_length), conv.width,
             conv.left, zero_pad);
}

// Unlike the system dialect, a value that is too large is reduced, not dropped: "%5000d" gets
// width 4096.
int clamp_field(int value) { return std::min(value, kMaxFieldWidth); }

// Returns false when the format ended inside a conversion.
bool standard_conversion(const char* start, const char*& p, WordSource& args, Output& out) {
  Conversion conv;
  // Flags may come in any order and repeat. Leading zeros are used up here, so a width that
  // follows starts with 1 to 9.
  for (;; ++p) {
    if (*p == '-') conv.left = true;
    else if (*p == '+') conv.plus = true;
    else if (*p == ' ') conv.space = true;
    else if (*p == '#') conv.alt = true;
    else if (*p == '0') conv.zero = true;
    else break;
  }
  if (*p == '*') {
    i32 width = static_cast<i32>(args.next_word());
    if (width < 0) {
      conv.left = true;
      // INT32_MIN has no positive counterpart, so it becomes INT32_MAX, which the clamp then
      // reduces.
      width = width == INT32_MIN ? INT32_MAX : -width;
    }
    conv.width = clamp_field(width);
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    conv.width = clamp_field(parse_number(p));
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      i32 precision = static_cast<i32>(args.next_word());
      // As in C, a negative precision from an argument means none was given, not zero.
      conv.precision = precision < 0 ? -1 : clamp_field(precision);
      ++p;
    } else {
      conv.precision = clamp_field(parse_number(p));
    }
  }
  switch (*p) {
    case 'h':
      ++p;
      conv.length = Length::kShort;
      if (*p == 'h') {
        ++p;
        conv.length = Length::kChar;
      }
      break;
    case 'l':
      ++p;
      conv.length = Length::kLong;
      if (*p == 'l') {
        ++p;
        conv.length = Length::kLongLong;
      }
      break;
    case 'q':
    case 'j':
      ++p;
      conv.length = Length::kLongLong;
      break;
    case 'L':  // long double is a double on SH-4
    case 'z':
    case 't':
      ++p;
      break;
    default:
      break;
  }
  conv.conversion = *p;
  if (conv.conversion == '\0') {
    // Repeats the unfinished conversion as written, "%-5l" for example. p is on the NUL, so the
    // view ends just before it.
    out.put(std::string_view(start, p - start));
    return false;
  }
  ++p;

  switch (conv.conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      standard_integer(conv, args, out);
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      standard_float(conv, args, out);
      break;
    case 'c': {
      char c = static_cast<char>(args.next_word());
      emit_field(out, {}, 0, std::string_view(&c, 1), conv.width, conv.left, false);
      break;
    }
    case 's': {
      bool is_null;
      std::string text = string_argument(args, args.next_word(), conv.precision, is_null);
      if (is_null && conv.precision >= 0 && conv.precision < static_cast<int>(kNullText.size())) {
        text.clear();  // as the C library does: a cut "(null)" would read as data
      }
      // The read was already limited, but the "(badptr)" marker was not: "%.4s" shortens it to
      // "(bad".
      if (conv.precision >= 0 && text.size() > static_cast<size_t>(conv.precision)) {
        text.resize(conv.precision);
      }
      emit_field(out, {}, 0, text, conv.width, conv.left, false);
      break;
    }
    case 'p': {
      u32 value = args.next_word();
      if (value == 0) {
        emit_field(out, {}, 0, "(nil)", conv.width, conv.left, false);
      } else {
        Conversion hex = conv;
        hex.conversion = 'x';
        hex.alt = true;
        // Prints the value as "%#x" through a one-word source, keeping the caller's width and
        // flags. An "ll" before the p would read its high word from this source as 0 and leave the
        // caller's arguments alone.
        ArrayWordSource one(&value, 1);
        standard_integer(hex, one, out);
      }
      break;
    }
    case 'n':
      args.next_word();  // the pointer is consumed so later arguments stay in step; nothing is written
      break;
    case '%':
      out.put('%');
      break;
    default:
      // An unknown conversion appears as written and takes no word beyond those for '*'.
      out.put(std::string_view(start, p - start));
      break;
  }
  return true;
}

class BufferSink : public CharSink {
 public:
  BufferSink(char* out, size_t size) : out_(out), size_(size) {}
  bool put(char c) override {
    // Keeps the last byte for terminate: size 4 accepts three characters. Adding to used_ instead
    // of subtracting from size_ avoids wrapping when the size is 0.
    if (used_ + 1 >= size_) return false;
    out_[used_++] = c;
    return true;
  }
  void terminate() {
    if (size_ > 0) out_[used_] = '\0';
  }

 private:
  char* out_;
  size_t size_;
  size_t used_ = 0;
};

class StringSink : public CharSink {
 public:
  StringSink(std::string& out, size_t limit) : out_(out), limit_(limit) {}
  bool put(char c) override {
    if (out_.size() >= limit_) return false;
    out_.push_back(c);
    return true;
  }

 private:
  std::string& out_;
  size_t limit_;
};

}  // namespace

size_t format_words(FormatDialect dialect, const char* format, WordSource& args, CharSink& sink) {
  Output out(sink);
  if (!format) return 0;
  const char* p = format;
  // A full sink is noticed between items, so a conversion already begun still takes its words.
  while (*p && !out.full()) {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.put('%');
      ++p;
      continue;
    }
    bool more = dialect == FormatDialect::kSystem ? system_conversion(p, args, out)
                                                  : standard_conversion(start, p, args, out);
    if (!more) break;
  }
  // Counts what was accepted. Unlike C's snprintf, a cut result doesn't report the length it would
  // have had.
  return out.count();
}

size_t format_to_buffer(FormatDialect dialect, char* out, size_t size, const char* format,
                        WordSource& args) {
  BufferSink sink(out, size);
  size_t count = format_words(dialect, format, args, sink);
  // Must follow the formatting, since put writes no terminator. It also runs for a null format,
  // which leaves an empty string.
  sink.terminate();
  return count;
}

size_t format_to_buffer(FormatDialect dialect, char* out, size_t size, const char* format,
                        const u32* words, size_t word_count) {
  ArrayWordSource args(words, word_count);
  return format_to_buffer(dialect, out, size, format, args);
}

std::string format_to_string(FormatDialect dialect, const char* format, WordSource& args,
                             size_t limit) {
  std::string text;
  StringSink sink(text, limit);
  // Text beyond the limit is dropped without notice to the caller.
  format_words(dialect, format, args, sink);
  return text;
}

}  // namespace platform
