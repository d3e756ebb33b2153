/*
 * Does printf-style formatting and scanf-style scanning for game code, whose strings and pointers
 * are guest addresses. Formatting copies the format out of guest memory and leaves the conversions
 * to the platform's formatter. Scanning copies input and format to the host, then walks the format
 * once: Scanner holds the input position, and WordReader hands out the target addresses in order.
 * A conversion parses a window of the input, advances by the characters used and stores its result
 * through the guest memory helpers.
 */
#include "emu/bridge_format.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/guest_memory.h"
#include "platform/word_format.h"

namespace emu {
namespace {

constexpr size_t kMaxString = 65536;

// Scan widths are bounded so a field cannot ask for more than the input holds anyway.
constexpr int kMaxScanWidth = 1 << 20;

// Leaves i on the first character that is not a digit. Without digits the result is 0, which
// Scanner::window takes as no limit.
int read_number(const std::string& fmt, size_t& i) {
  long v = 0;
  while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
    // Clamping at each digit keeps v * 10 from overflowing on a long run, while the loop still
    // consumes all of it.
    v = std::min<long>(v * 10 + (fmt[i] - '0'), kMaxScanWidth);
    ++i;
  }
  return static_cast<int>(v);
}

class WordReader {
 public:
  WordReader(const u32* words, int count) : words_(words), count_(count) {}
  // Past the last word this yields 0 instead of reading beyond the array.
  u32 next() { return next_ < count_ ? words_[next_++] : (next_++, 0u); }

 private:
  const u32* words_;
  int count_;
  int next_ = 0;
};

}  // namespace

std::string format_guest(u32 format, const u32* words, int count) {
  const std::string fmt = guest::read_string(format, kMaxString);
  platform::ArrayWordSource args(words, static_cast<size_t>(count));
  return platform::format_to_string(platform::FormatDialect::kStandard, fmt.c_str(), args);
}

void write_guest_string(u32 address, const std::string& text) {
  // The checked range includes the terminator, so a target needs one byte more than the text.
  char* dst = static_cast<char*>(guest::checked_host_ptr(address, static_cast<u32>(text.size() + 1)));
  std::memcpy(dst, text.c_str(), text.size() + 1);
}

namespace {

class Scanner {
 public:
  explicit Scanner(std::string input) : in_(std::move(input)) {}
  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return at_end() ? 0 : in_[pos_]; }
  void skip_space() {
    while (!at_end() && std::isspace(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  }
  // The next `width` characters (or all that remain) as a view for number parsing.
  std::string window(int width) const {
    size_t n = width > 0 ? std::min<size_t>(size_t(width), in_.size() - pos_) : in_.size() - pos_;
    return in_.substr(pos_, n);
  }
  void advance(size_t n) { pos_ += n; }
  size_t pos() const { return pos_; }
  const std::string& text() const { return in_; }

 private:
  std::string in_;
  size_t pos_ = 0;
};

// The game's pointers need not suit the type: stores are byte copies.
template <class T>
void store(u32 address, T value) {
  guest::store<T>(address, value);
}

// Lengths not named here, "l" among them, store 4 bytes; larger values keep their low bits.
void store_int(u32 address, const std::string& length, u64 value) {
  if (length == "hh") store<u8>(address, static_cast<u8>(value));
  else if (length == "h") store<u16>(address, static_cast<u16>(value));
  else if (length == "ll" || length == "q" || length == "j") store<u64>(address, value);
  else store<u32>(address, static_cast<u32>(value));
}

// Parses an integer the way strtol does for `base` (0: by prefix) from the window. Returns the
// number of characters used, 0 when there is no number.
size_t parse_int(const std::string& w, int base, bool is_signed, u64& value) {
  if (w.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  // strtoull accepts a minus sign and wraps: %u on "-1" gives all ones, which store_int cuts to
  // FFFFFFFF.
  if (is_signed) value = static_cast<u64>(std::strtoll(w.c_str(), &end, base));
  else value = std::strtoull(w.c_str(), &end, base);
  return size_t(end - w.c_str());
}

size_t parse_double(const std::string& w, double& value) {
  size_t i = 0;
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken off here and applied after the parse.
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  auto [end, ec] = std::from_chars(w.data() + i, w.data() + w.size(), value);
  // On an out-of-range number, end still points behind its digits, so the characters count as
  // used.
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return 0;
  if (negative) value = -value;
  return size_t(end - w.data());
}

}  // namespace

// Returns the number of values stored, or -1 when the input ends before any conversion succeeded.
// A mismatch stops the scan and keeps what was stored so far.
int scan_guest(u32 input, u32 format, const u32* pointers, int count) {
  Scanner in(guest::read_string(input, kMaxString));
  const std::string fmt = guest::read_string(format, kMaxString);
  WordReader args(pointers, count);
  int stored = 0;
  bool converted_any = false;
  for (size_t i = 0; i < fmt.size();) {
    unsigned char c = static_cast<unsigned char>(fmt[i]);
    if (std::isspace(c)) {
      in.skip_space();
      ++i;
      continue;
    }
    // For "%%" i moves to the second percent sign, which is then matched like any literal
    // character.
    if (c != '%' || (i + 1 < fmt.size() && fmt[i + 1] == '%')) {
      if (c == '%') ++i;
      if (in.peek() != fmt[i]) break;
      in.advance(1);
      ++i;
      continue;
    }
    ++i;
    bool suppress = i < fmt.size() && fmt[i] == '*';
    if (suppress) ++i;
    int width = read_number(fmt, i);
    std::string length;
    while (i < fmt.size() && std::strchr("hlLqjzt", fmt[i])) length += fmt[i++];
    if (i >= fmt.size()) break;
    char conv = fmt[i++];
    // Handled before the end-of-input test, so %n also works once the input is used up. It adds
    // nothing to the count.
    if (conv == 'n') {
      if (!suppress) store_int(args.next(), length, in.pos());
      continue;
    }
    if (conv != 'c' && conv != '[') in.skip_space();
    // converted_any counts suppressed conversions too: "%*d %d" on "5" returns 0, not -1.
    if (in.at_end()) return converted_any || stored ? stored : -1;
    // A suppressed conversion takes no target word, so later ones stay matched to their pointers.
    u32 target = suppress ? 0 : args.next();
    switch (conv) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': {
        int base = conv == 'd' || conv == 'u' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
        u64 value = 0;
        // The window makes strtoll stop at the width: "%2d" on "1234" parses 12 and leaves "34".
        size_t used = parse_int(in.window(width), base, conv == 'd' || conv == 'i', value);
        if (!used) return stored;
        in.advance(used);
        if (!suppress) store_int(target, length, value);
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        double value = 0;
        size_t used = parse_double(in.window(width), value);
        if (!used) return stored;
        in.advance(used);
        if (!suppress) {
          if (length == "l" || length == "L") store<double>(target, value);
          else store<float>(target, static_cast<float>(value));
        }
        break;
      }
      case 's': {
        std::string w = in.window(width);
        size_t n = 0;
        while (n < w.size() && !std::isspace(static_cast<unsigned char>(w[n]))) ++n;
        if (!suppress) write_guest_string(target, w.substr(0, n));
        in.advance(n);
        break;
      }
      case 'c': {
        // Without a width one character is taken. White space counts as input, and no terminator
        // is written.
        std::string w = in.window(width > 0 ? width : 1);
        if (!suppress) {
          char* dst = static_cast<char*>(guest::checked_host_ptr(target, u32(w.size())));
          std::memcpy(dst, w.data(), w.size());
        }
        in.advance(w.size());
        break;
      }
      case '[': {
        bool negate = i < fmt.size() && fmt[i] == '^';
        if (negate) ++i;
        size_t set_start = i;
        // A ']' directly after the bracket or '^' belongs to the set and does not close it.
        if (i < fmt.size() && fmt[i] == ']') ++i;
        while (i < fmt.size() && fmt[i] != ']') ++i;
        std::string set = fmt.substr(set_start, i - set_start);
        if (i < fmt.size()) ++i;
        auto in_set = [&](char ch) {
          for (size_t k = 0; k < set.size(); ++k) {
            // A range needs a character on both sides of '-'; at either end of the set the dash
            // stands for itself.
            if (k + 2 < set.size() && set[k + 1] == '-') {
              if (ch >= set[k] && ch <= set[k + 2]) return true;
              k += 2;
            } else if (set[k] == ch) {
              return true;
            }
          }
          return false;
        };
        std::string w = in.window(width);
        size_t n = 0;
        while (n < w.size() && in_set(w[n]) != negate) ++n;
        if (!n) return stored;
        if (!suppress) write_guest_string(target, w.substr(0, n));
        in.advance(n);
        break;
      }
      default:
        return stored;
    }
    converted_any = true;
    if (!suppress) ++stored;
  }
  return stored;
}

}  // namespace emu
