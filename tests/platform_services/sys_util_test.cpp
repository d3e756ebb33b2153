/*
 * Checks small platform helpers one by one: BCD conversion, CRC-16, local time text, string
 * reversal and a few fixed answers the game asks for. Most tests run a table of inputs against
 * literal results, and output buffers are often filled with a marker first so that missing or
 * extra writes show. The time zone and the host port are process-wide state, so the tests that
 * change them put them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "crc_vectors.h"
#include "platform/host_port.h"
#include "platform/sys_util.h"

namespace {

std::vector<u8> bytes_of(std::initializer_list<int> values) {
  std::vector<u8> out;
  for (int v : values) out.push_back(static_cast<u8>(v));
  return out;
}

// Direction 1 stores the most significant pair first and 0 the least significant first. Count is
// in bytes, two digits each, so 123456 in two bytes keeps only 34 56.
TEST(Bcd, BinaryToBcd) {
  struct Row {
    const char* name;
    u32 value;
    int count;
    int direction;
    std::vector<u8> expected;
  } rows[] = {
      {"backwards", 1234, 3, 1, bytes_of({0x00, 0x12, 0x34})},
      {"forwards", 1234, 3, 0, bytes_of({0x34, 0x12, 0x00})},
      {"zero", 0, 2, 1, bytes_of({0x00, 0x00})},
      {"digits beyond the bytes are dropped", 123456, 2, 1, bytes_of({0x34, 0x56})},
      {"largest word", 4294967295u, 5, 1, bytes_of({0x42, 0x94, 0x96, 0x72, 0x95})},
      {"odd digit count", 7, 1, 0, bytes_of({0x07})},
  };
  for (const Row& row : rows) {
    // No expected byte is 0xee, so a byte the call fails to write makes the comparison fail.
    std::vector<u8> out(row.expected.size(), 0xee);
    platform::sys_bin2bcd(row.value, out.data(), row.count, row.direction);
    EXPECT_EQ(out, row.expected) << row.name;
  }
}

TEST(Bcd, BcdToBinaryAndBack) {
  u8 two[] = {0x12, 0x34};
  EXPECT_EQ(platform::sys_bcd2bin(two, 2), 1234u);
  EXPECT_EQ(platform::sys_bcd2bin(two, 0), 0u);
  for (u32 value : {0u, 9u, 10u, 99999u, 12345678u, 4294967295u}) {
    // Five bytes hold ten digits, just enough for the largest u32, 4294967295.
    u8 bcd[5];
    platform::sys_bin2bcd(value, bcd, 5, 1);
    EXPECT_EQ(platform::sys_bcd2bin(bcd, 5), value) << value;
  }
}

// Characters are taken in pairs from the start of the text and the bytes are stored in reverse.
// "123" with count 3 gives the pairs 12, 30 and 00, stored as 00 30 12.
TEST(Bcd, AsciiToBcd) {
  struct Row {
    const char* name;
    const char* text;
    int count;
    std::vector<u8> expected;
  } rows[] = {
      {"last pair first", "123456", 3, bytes_of({0x56, 0x34, 0x12})},
      {"one byte", "09", 1, bytes_of({0x09})},
      {"short text reads zeros, not past its end", "123", 3, bytes_of({0x00, 0x30, 0x12})},
      {"non-digits count as zero", "1a2b", 2, bytes_of({0x20, 0x10})},
  };
  for (const Row& row : rows) {
    std::vector<u8> out(row.expected.size(), 0xee);
    platform::sys_ascii2bcd(row.text, out.data(), row.count);
    EXPECT_EQ(out, row.expected) << row.name;
  }
}

TEST(Crc16, MatchesPythonCrcHqx) {
  for (const crc_vectors::Vector& v : crc_vectors::kVectors) {
    // Each vector brings its own starting value, so continuing from an earlier CRC is covered as
    // well as starting from 0.
    EXPECT_EQ(platform::sys_crc16_block(v.data, v.length, v.start), v.crc)
        << v.length << " bytes from 0x" << std::hex << v.start;
  }
}

TEST(Crc16, StepWorksBeforeInitAndAfter) {
  const u8* digits = reinterpret_cast<const u8*>("123456789");
  u16 crc = 0;
  // The running value is updated in place, one byte per call, and must reach the same result as
  // the block call below.
  for (int i = 0; i < 9; ++i) platform::sys_crc16_update(digits[i], &crc);
  EXPECT_EQ(crc, 0x31c3);  // published CRC-16/XMODEM check value
  platform::sys_crc_init();
  EXPECT_EQ(platform::sys_crc16_block(digits, 9, 0), 0x31c3);
}

TEST(Crc16, Tables) {
  u32 table[256];
  platform::sys_crc_make_table(0x1021, table, 0);
  // With a start value of 0, the CRC of the single byte i is exactly table entry i.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], crc_vectors::kByteCrcs[i]) << "entry " << i;

  // The reflected table drives the bit-reversed algorithm; with 0x1021 from 0 that is CRC-16/KERMIT,
  // whose published check value is 0x2189.
  platform::sys_crc_make_table(0x1021, table, 1);
  u16 crc = 0;
  // The reflected form indexes with the low byte and shifts right.
  for (const char* p = "123456789"; *p; ++p) crc = static_cast<u16>(table[(crc ^ static_cast<u8>(*p)) & 0xff] ^ (crc >> 8));
  EXPECT_EQ(crc, 0x2189);
}

// Saves TZ before each test and restores it afterwards. The value is copied into a string because
// a later setenv may invalidate the pointer from getenv.
class AuditTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so had_ keeps the two
    // cases apart.
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ, so the new zone applies to the next conversion.
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// Seconds are unsigned: 0xffffffff falls in 2106, not just before 1970. EST5 is five hours behind
// UTC, so 22:13:20 becomes 17:13:20.
TEST_F(AuditTime, LocalTimeText) {
  // Expected texts from Python's time.strftime("%a %d %b %Y %H:%M:%S", ...).
  struct Row {
    const char* zone;
    u32 seconds;
    const char* expected;
  } rows[] = {
      {"UTC0", 0, "Thu 01 Jan 1970 00:00:00"},
      {"UTC0", 951782400, "Tue 29 Feb 2000 00:00:00"},
      {"UTC0", 1700000000, "Tue 14 Nov 2023 22:13:20"},
      {"UTC0", 0xffffffffu, "Sun 07 Feb 2106 06:28:15"},
      {"EST5", 0, "Wed 31 Dec 1969 19:00:00"},
      {"EST5", 1700000000, "Tue 14 Nov 2023 17:13:20"},
  };
  for (const Row& row : rows) {
    zone(row.zone);
    char text[platform::kAuditTimeSize];
    // With no zero bytes left in the buffer, the comparison depends on audit_time writing its own
    // terminator.
    std::memset(text, '#', sizeof text);
    platform::audit_time(text, &row.seconds);
    EXPECT_STREQ(text, row.expected) << row.zone << " " << row.seconds;
  }
}

TEST(Strnrev, ReversesWithoutTerminating) {
  char out[8] = "#######";
  EXPECT_EQ(platform::strnrev(out, "abcd", 4), out);
  // Only four characters are written, so the remaining marks and the original terminator stay.
  EXPECT_STREQ(out, "dcba###");

  char same[] = "abcdef";
  platform::strnrev(same, same, 6);
  EXPECT_STREQ(same, "fedcba");

  char shifted[] = "abcdefgh";
  platform::strnrev(shifted + 2, shifted, 5);  // overlapping: reads the source as it was
  // The source "abcde" reversed is "edcba", written at positions 2 to 6 between the untouched "ab"
  // and "h".
  EXPECT_STREQ(shifted, "abedcbah");

  char untouched[] = "xyz";
  platform::strnrev(untouched, "abc", 0);
  // Zero and negative counts must write nothing.
  platform::strnrev(untouched, "abc", -3);
  EXPECT_STREQ(untouched, "xyz");
}

TEST(SystemNatives, SmallAnswers) {
  const char* id = platform::get_ovx_media_id();
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id, "OVX.");
  EXPECT_TRUE(guest::is_guest_pointer(id)) << "the game reads the media id";
  // Repeated calls must return the same pointer, not a new copy.
  EXPECT_EQ(platform::get_ovx_media_id(), id);
  EXPECT_EQ(platform::snd_get_duration_sample(0x12345678), 100);
  EXPECT_EQ(platform::sys_find_rom_file("anything", nullptr), 0);
  char row[16];
  platform::sys_row_disabled_text(3, row);
  EXPECT_STREQ(row, "DISABLED");
}

// Meter 15 gives the widest possible u32, to test a full field; other meters give their number
// times 100.
u32 fake_meter(u32 meter) { return meter == 15 ? 4294967295u : meter * 100; }

TEST(SystemNatives, MeterText) {
  const platform::HostPort port{nullptr, fake_meter};
  platform::set_host_port(&port);
  char text[16];
  std::memset(text, '#', sizeof text);
  platform::sys_meter_text(15, text);
  EXPECT_STREQ(text, "4294967295");
  platform::sys_meter_text(2, text);
  // Numbers are right-aligned with spaces to ten characters, the width of the largest u32.
  EXPECT_STREQ(text, "       200");
  // Without a host port the meter is read from static RAM, so the port has to go before the last
  // call.
  platform::set_host_port(nullptr);
  platform::sys_meter_text(0x0f000000, text);  // no static RAM loaded: the word reads 0
  EXPECT_STREQ(text, "         0");
}

}  // namespace
