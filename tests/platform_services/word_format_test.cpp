/*
 * Compares a printf-style formatter that reads its arguments from an array of 32-bit words with
 * the host's snprintf, or with texts written out by hand. The push overloads turn each C++
 * argument into the words the formatter expects, while the host overloads turn the same argument
 * into what snprintf takes, so one argument list drives both. The standard dialect is run through
 * a bounded buffer, where the terminator is checked as well as the text. The system dialect hands
 * its characters to a callback and follows rules of its own, so a table of expected outputs stands
 * in for the oracle.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "platform/sys_util.h"
#include "platform/word_format.h"

using platform::FormatDialect;

namespace {

// A string argument: the host runtime gets the text, our formatter a guest copy's address.
struct GStr {
  const char* text;
};
// A pointer argument (%p): one word.
struct GPtr {
  u32 address;
};

// Returns an address, not a pointer, because a format word has room for 32 bits. The copy must
// stay allocated until the formatter has run, since the word merely refers to it. The extra byte
// holds the terminator.
u32 guest_copy(const char* text) {
  char* copy = static_cast<char*>(guest::heap_alloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return guest::to_guest(copy);
}

// The overload chosen by the argument's type decides how many words it takes. A char such as 'A'
// promotes to int and lands here; -42 is stored as 0xffffffd6.
void push(std::vector<u32>& words, int v) { words.push_back(static_cast<u32>(v)); }
void push(std::vector<u32>& words, unsigned v) { words.push_back(v); }
// A long takes one word even where the host's long has 64 bits, so test values must fit in 32 bits
// or the host would print a different number.
void push(std::vector<u32>& words, long v) { words.push_back(static_cast<u32>(v)); }
// Two words, low half first: 0x123456789abcdef becomes 0x89abcdef, then 0x01234567.
void push(std::vector<u32>& words, long long v) {
  words.push_back(static_cast<u32>(v));
  words.push_back(static_cast<u32>(static_cast<unsigned long long>(v) >> 32));
}
// Passes the bit pattern, not a converted number: 1.5 is 0x3ff8000000000000, so the words are 0
// and 0x3ff80000.
void push(std::vector<u32>& words, double v) {
  unsigned long long bits;
  std::memcpy(&bits, &v, sizeof bits);
  push(words, static_cast<long long>(bits));
}
void push(std::vector<u32>& words, GStr s) { words.push_back(guest_copy(s.text)); }
void push(std::vector<u32>& words, GPtr p) { words.push_back(p.address); }

// Numbers go to snprintf unchanged; for GStr and GPtr the plain overloads below win over this
// template.
template <class T>
T host(T v) {
  return v;
}
const char* host(GStr s) { return s.text; }
// The pointer is just a value for %p to print and is not dereferenced.
void* host(GPtr p) { return reinterpret_cast<void*>(static_cast<uintptr_t>(p.address)); }

std::string standard(const char* format, const std::vector<u32>& words, size_t size = 1024) {
  // The filler is not zero, so a '\0' found at out[n] was put there by the formatter.
  std::string out(size, '\x7f');
  size_t n = platform::format_to_buffer(FormatDialect::kStandard, out.data(), out.size(), format,
                                        words.data(), words.size());
  EXPECT_EQ(out[n], '\0') << "no terminator after " << n << " characters for " << format;
  return out.substr(0, n);
}

// The host C library is the oracle for everything both share.
template <class... A>
void expect_like_libc(const char* format, A... args) {
  // The comma fold runs left to right, which keeps the words in the order of the arguments.
  std::vector<u32> words;
  (push(words, args), ...);
  char expected[1024];
  std::snprintf(expected, sizeof expected, format, host(args)...);
  EXPECT_EQ(standard(format, words), expected) << "format \"" << format << "\"";
}

TEST(WordFormatStandard, MatchesTheHostRuntime) {
  // The 0 has no conversion to use it; both sides must ignore surplus arguments.
  expect_like_libc("plain text, no conversions %%", 0);
  expect_like_libc("[%d] [%i] [%u] [%o] [%x] [%X]", 42, -42, 3000000000u, 0755u, 0xbeefu, 0xbeefu);
  expect_like_libc("[%d] [%d] [%u]", INT_MIN, INT_MAX, UINT_MAX);
  expect_like_libc("[%5d] [%-5d] [%05d] [%+d] [% d] [%+05d]", 42, 42, -42, 7, 7, -7);
  expect_like_libc("[%.3d] [%.0d] [%.0x] [%8.3d] [%-8.3x] [%08.3d]", 5, 0, 0u, -5, 0xau, 12);
  expect_like_libc("[%#o] [%#o] [%#x] [%#X] [%#x] [%#.0o]", 8u, 0u, 255u, 255u, 0u, 0u);
  expect_like_libc("[%#010x] [%-#10x] [%0-6d]", 0x1fu, 0x1fu, 3);
  // The length modifiers cut the value down: 70000 prints as 4464 with %hd, 300 as 44 with %hhd,
  // and 0x12345 as 2345 with %hx.
  expect_like_libc("[%hd] [%hu] [%hhd] [%hhu] [%hx]", 70000, 70000, 300, 300, 0x12345);
  expect_like_libc("[%ld] [%lu] [%lx]", -123456L, 123456L, 0xdeadL);
  expect_like_libc("[%lld] [%llu] [%llx] [%lld]", -1234567890123LL, 9876543210LL,
                   0x123456789abcdefLL, LLONG_MIN);
  expect_like_libc("[%c] [%3c] [%-3c]", 'A', 'b', 'c');
  expect_like_libc("[%s] [%10s] [%-10s] [%.2s] [%10.3s]", GStr{"hello"}, GStr{"right"}, GStr{"left"},
                   GStr{"cut"}, GStr{"abcdef"});
  expect_like_libc("[%s]", GStr{""});
  // C leaves the look of %p to the implementation, so these results, the null pointer's above all,
  // are those of the host's library.
  expect_like_libc("[%p] [%12p] [%-12p] [%p] [%05p] [%.3p]", GPtr{0x1234}, GPtr{0x8000000}, GPtr{0xabc}, GPtr{0},
                   GPtr{0x12}, GPtr{0x12});
  // A negative star width means left-justify: -6 with 42 gives "42" and four blanks.
  expect_like_libc("[%*d] [%-*d] [%*d] [%.*d] [%.*s]", 6, 42, 6, 42, -6, 42, 4, 7, 3, GStr{"abcdef"});
  // A negative star precision counts as none given, so this prints 7.
  expect_like_libc("[%.*d]", -1, 7);
  expect_like_libc("[%f] [%.2f] [%10.3f] [%-10.1f] [%+f] [%010.2f]", 3.14159, 2.5, -1.0 / 3, 0.25, 1.0, -2.75);
  expect_like_libc("[%e] [%.3E] [%g] [%G] [%#g] [%g]", 12345.678, 0.000123, 100000.0, 1e-10, 1.5, 1e20);
  // The 0 flag does not zero-fill an infinity; the field is padded with blanks.
  expect_like_libc("[%f] [%f] [%5f] [%010f] [%-6f]", 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0, 1.0 / 0.0, 1.0 / 0.0);
  // Ties round to even: 0.5 gives "0" and 15.0 gives "2e+01".
  expect_like_libc("[%a] [%010a] [%.0f] [%.0e]", 1.0, 0.5, 0.5, 15.0);
  expect_like_libc("mixed %s=%d (%5.1f%%) at %p", GStr{"credit"}, 100, 99.5, GPtr{0x0cf00000});
}

// Random conversions over the shared subset, each checked against the host runtime.
TEST(WordFormatStandard, RandomConversionsMatchTheHostRuntime) {
  // The fixed seed gives the same formats on each run, so a failure can be repeated.
  std::mt19937 random(20261217);
  // Yields 0 to n-1. The literal counts passed below must match the array lengths and be changed
  // with them.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* flags = "-+ #0";
  const char integer_conversions[] = "diuoxX";
  const char float_conversions[] = "feEgGa";
  const int int_values[] = {0, 1, -1, 42, -42, 255, 65535, INT_MAX, INT_MIN, 123456789};
  const double double_values[] = {0.0, -0.0, 1.0, -1.5, 3.14159265, 1e-7, 123456789.125, 1e300, -2.5e-300};
  // One copy serves all the rounds, where pushing a GStr would allocate a new one each time.
  u32 text = guest_copy("platform");
  for (int round = 0; round < 3000; ++round) {
    std::string format = "<%";
    // Up to three flags, repeats and contradictory pairs such as "-0" included.
    for (int i = pick(4); i > 0; --i) format += flags[pick(5)];
    // A width of 0 to 24; a drawn 0 is read as one more 0 flag.
    if (pick(2)) format += std::to_string(pick(25));
    if (pick(2)) {
      format += '.';
      format += std::to_string(pick(12));
    }
    int kind = pick(3);
    // The longest case is 1e300 with %f: 301 digits, a sign, the point, 11 decimals and the two
    // brackets, 316 characters in all.
    char expected[512];
    std::vector<u32> words;
    if (kind == 0) {
      format += integer_conversions[pick(6)];
      format += '>';
      int value = int_values[pick(10)];
      words.push_back(static_cast<u32>(value));
      std::snprintf(expected, sizeof expected, format.c_str(), value);
    } else if (kind == 1) {
      format += float_conversions[pick(6)];
      format += '>';
      double value = double_values[pick(9)];
      push(words, value);
      std::snprintf(expected, sizeof expected, format.c_str(), value);
    } else {
      format += 's';
      format += '>';
      words.push_back(text);
      std::snprintf(expected, sizeof expected, format.c_str(), "platform");
    }
    ASSERT_EQ(standard(format.c_str(), words), expected) << "format \"" << format << "\"";
  }
}

TEST(WordFormatStandard, DoubleTakesTwoWordsLowFirst) {
  double value = 1.5;
  u64 bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The trailing 9 shows that exactly two words were used; after one word too few, %d would print
  // the double's high half.
  std::vector<u32> words = {static_cast<u32>(bits), static_cast<u32>(bits >> 32), 9};
  EXPECT_EQ(standard("%.1f %d", words), "1.5 9");
}

TEST(WordFormatStandard, LongDoubleIsADouble) {
  double value = 2.0;
  u64 bits;
  std::memcpy(&bits, &value, sizeof bits);
  EXPECT_EQ(standard("%Lf|%lf", {static_cast<u32>(bits), static_cast<u32>(bits >> 32),
                                 static_cast<u32>(bits), static_cast<u32>(bits >> 32)}),
            "2.000000|2.000000");
}

// %n must use up its address word without storing through it. If it skipped the word, the second
// %d would print the address instead of 2; if it stored, the target would lose its pattern.
TEST(WordFormatStandard, NConversionWritesNothingAndKeepsArgumentsInStep) {
  u32* target = static_cast<u32*>(guest::heap_alloc(sizeof(u32)));
  *target = 0x5a5a5a5a;
  std::vector<u32> words = {1, guest::to_guest(target), 2};
  EXPECT_EQ(standard("%d%n %d", words), "1 2");
  EXPECT_EQ(*target, 0x5a5a5a5au);
  guest::heap_free(target);
}

TEST(WordFormatStandard, MissingArgumentsReadAsZero) {
  u32 one = 5;
  platform::ArrayWordSource args(&one, 1);
  char out[64];
  platform::format_to_buffer(FormatDialect::kStandard, out, sizeof out, "%d %d %x %s|%f", args);
  EXPECT_STREQ(out, "5 0 0 (null)|0.000000");
  // One word each for the second %d, %x and %s, and two for %f.
  EXPECT_EQ(args.missing(), 5u);
}

TEST(WordFormatStandard, BadStringPointersPrintAMarker) {
  u32 unmapped = 0x00000010;
  ASSERT_FALSE(guest::is_mapped(unmapped, 1));
  EXPECT_EQ(standard("[%s]", {unmapped}), "[(badptr)]");
  EXPECT_EQ(standard("[%s]", {0}), "[(null)]");
  // "(null)" is dropped whole when the precision has no room for its six characters, rather than
  // cut to "(nu".
  EXPECT_EQ(standard("[%.3s]", {0}), "[]");  // as the C library does
  // Sixteen bytes below the top of the 32-bit range, where an address plus a length can wrap
  // round.
  EXPECT_EQ(standard("[%s]", {0xfffffff0u}), "[(badptr)]");
}

// The 20000-byte buffer must stay larger than the clamped field, or the lengths would measure the
// buffer's limit instead of the clamp.
TEST(WordFormatStandard, HugeWidthsAndPrecisionsAreClamped) {
  std::string wide = standard("%99999999999d|", {7}, 20000);
  EXPECT_EQ(wide.size(), static_cast<size_t>(platform::kMaxFieldWidth) + 1);
  EXPECT_EQ(wide.substr(wide.size() - 2), "7|");
  std::string star = standard("%*d", {0x7fffffff, 7}, 20000);
  EXPECT_EQ(star.size(), static_cast<size_t>(platform::kMaxFieldWidth));
  std::string precise = standard("%.2147483647f", {0, 0}, 20000);
  // Precision has the same limit as width; the two extra characters are the "0" and the point.
  EXPECT_EQ(precise.size(), static_cast<size_t>(platform::kMaxFieldWidth) + 2);
  // Negating INT_MIN overflows an int, so this width needs care before it is clamped.
  std::string negative = standard("%*d|", {0x80000000u, 7}, 20000);  // INT_MIN width: left-justified
  EXPECT_EQ(negative.size(), static_cast<size_t>(platform::kMaxFieldWidth) + 1);
  EXPECT_EQ(negative.front(), '7');
}

// The size includes the terminator: 6 leaves room for "hello". The return value is the count
// actually stored, not the full length of 14 that snprintf would report.
TEST(WordFormatStandard, OutputIsBoundedAndTerminated) {
  struct Row {
    size_t size;
    const char* expected;
  } rows[] = {{1, ""}, {2, "h"}, {6, "hello"}, {7, "hello "}, {64, "hello world 42"}};
  for (const Row& row : rows) {
    // Four guard characters past the stated size reveal an overrun.
    std::string buffer(row.size + 4, '#');
    u32 word = 42;
    size_t n = platform::format_to_buffer(FormatDialect::kStandard, buffer.data(), row.size,
                                          "hello world %d", &word, 1);
    EXPECT_EQ(std::string(buffer.c_str()), row.expected) << "size " << row.size;
    EXPECT_EQ(n, std::strlen(row.expected)) << "size " << row.size;
    EXPECT_EQ(buffer.substr(row.size), "####") << "wrote past the end with size " << row.size;
  }
  char untouched = '#';
  // With size 0 not even a terminator may be written.
  EXPECT_EQ(platform::format_to_buffer(FormatDialect::kStandard, &untouched, 0, "abc", nullptr, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

// A conversion that is unknown or cut short is echoed as it stands and takes no argument: in
// "%y|%d" the 1 is still there for %d. A null format gives an empty string.
TEST(WordFormatStandard, MalformedFormatsDoNotCrash) {
  struct Row {
    const char* format;
    const char* expected;
  } rows[] = {
      {"abc%", "abc%"},        {"abc%-08", "abc%-08"}, {"%ll", "%ll"},   {"%y|%d", "%y|1"},
      {"%5%", "%"},            {"%hhhd", "%hhhd"},     {"%.", "%."},     {"%*", "%*"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(standard(row.format, {1}), row.expected) << "format \"" << row.format << "\"";
  }
  char out[8];
  EXPECT_EQ(platform::format_to_buffer(FormatDialect::kStandard, out, sizeof out, nullptr, nullptr, 0), 0u);
  EXPECT_STREQ(out, "");
}

// ---- The system dialect ----------------------------------------------------------------------------

struct SystemRow {
  const char* name;
  const char* format;
  std::vector<u32> words;
  std::string expected;
};

// A lambda without captures can be passed as a plain function pointer, so the string it appends to
// travels through the context argument.
std::string system_format(const char* format, const std::vector<u32>& words) {
  std::string out;
  platform::sys_vformat(format, words.data(), words.size(),
                        [](void* context, int c) { static_cast<std::string*>(context)->push_back(static_cast<char>(c)); },
                        &out);
  return out;
}

// The rows pin down where this dialect departs from the standard one. An unknown letter is printed
// without its percent sign and takes no word, so "%f|%d" with a single 7 gives "f|7". One l is
// skipped and a second counts as unknown, so "%lld" gives "ld".
TEST(SysVformat, FollowsTheSystemRules) {
  u32 text = guest_copy("abcdef");
  u32 none = 0;
  const SystemRow rows[] = {
      {"widths and pads", "%5d|%-5d|%05d", {42, 42, static_cast<u32>(-42)}, "   42|42   |-0042"},
      {"blank pad puts sign after pad", "%6d", {static_cast<u32>(-42)}, "   -42"},
      {"X is lower case", "%X", {255}, "ff"},
      {"pointer is 8 zero-padded digits", "%p", {0x1234}, "00001234"},
      {"pointer with a width", "%10p", {0x1234}, "0000001234"},
      {"u of -1", "%u", {0xffffffffu}, "4294967295"},
      {"octal", "%o %O", {0xffffffffu, 8}, "37777777777 10"},
      {"upper-case aliases", "%D %U", {static_cast<u32>(-3), 3}, "-3 3"},
      {"smallest int", "%d", {0x80000000u}, "-2147483648"},
      {"zero", "%d %x %o", {0, 0, 0}, "0 0 0"},
      {"precision cuts strings", "%.3s", {text}, "abc"},
      {"precision ignored for numbers", "%.2d", {12345}, "12345"},
      {"width above 80 ignored", "%81d", {42}, "42"},
      {"width of 80 kept", "%80d", {1}, std::string(79, ' ') + "1"},
      {"star width", "%*d", {6, 42}, "    42"},
      {"negative star width ignored", "%*d", {static_cast<u32>(-6), 42}, "42"},
      {"star precision", "%.*s", {2, text}, "ab"},
      {"l is skipped", "%ld", {5}, "5"},
      {"only one l", "%lld", {5}, "ld"},
      {"f prints its letter", "%f|%d", {7}, "f|7"},
      {"n prints its letter", "%n", {text}, "n"},
      {"plus is not a flag", "%+d", {1}, "+d"},
      {"c ignores the zero pad", "%03c", {'A'}, "  A"},
      {"s ignores the zero pad", "%08s", {text}, "  abcdef"},
      {"left with zero pads with blanks", "%-05d|", {42}, "42   |"},
      {"left pointer", "%-10p|", {0x1234}, "00001234  |"},
      {"percent", "100%%", {}, "100%"},
      {"percent at the end stops", "abc%", {}, "abc%"},
      {"percent with flags at the end stops", "abc%-05", {}, "abc%"},
      {"null string", "[%s]", {none}, "[(null)]"},
      {"unmapped string", "[%s]", {0x10}, "[(badptr)]"},
      {"missing arguments", "%d %s", {}, "0 (null)"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which rule
  // broke.
  for (const SystemRow& row : rows) {
    EXPECT_EQ(system_format(row.format, row.words), row.expected) << row.name;
  }
}

}  // namespace
