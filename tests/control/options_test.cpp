/*
 * Follows the options record into the EEPROM image and back. Tests write a record with
 * acc_write_machine_options, look at or alter the stored bytes, then read it again. A rejected
 * read returns -1, hands back the defaults and posts a report to the mmc port; the error flag is
 * separate and stays clear for an old version. The getters are checked after
 * acc_load_machine_options has been given a record.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "control_fixture.h"

namespace {

using namespace control;
using controltest::ControlTest;
using Options = ControlTest;

// Copies the raw image without the checks of acc_read_machine_options. It is a snapshot, so later
// changes to the image need another call.
options_block stored_block() {
  options_block b{};
  std::memcpy(&b, platform::env_get_eeprom_image(), sizeof b);
  return b;
}

bool is_defaults(const machine_options& r) {
  machine_options d = default_machine_options();
  return std::memcmp(&r, &d, sizeof r) == 0;
}

// Empties the port up to and including the first options error, leaving later messages queued.
// Counting first means gos_preceive is called only when something is there; an empty port gives
// false.
bool sent_options_error(int port) {
  while (gos::gos_pcount(port) > 0) {
    auto* m = static_cast<msg_record*>(guest::host_ptr(gos::gos_preceive(port)));
    bool hit = m->mtype == STATIC_METER_MTYPE && m->var1 == kMachineOptionsError;
    gos::gos_freebuf(m);
    if (hit) return true;
  }
  return false;
}

TEST_F(Options, DefaultRecordHoldsThePlatformDefaults) {
  machine_options d = default_machine_options();
  EXPECT_EQ(d.cents_per_token, 10);
  EXPECT_EQ(d.hopper_limit, 10000);
  EXPECT_EQ(d.ticket_limit, 100000);
  EXPECT_EQ(d.refill_amount, 5000);
  EXPECT_EQ(d.split_amount, 2000);
  EXPECT_EQ(d.lines, 3);
  EXPECT_EQ(d.bets, 3);
  EXPECT_EQ(d.variation_index, 1);
  EXPECT_EQ(d.language_code, -1);
  EXPECT_EQ(d.version, kOptionsVersion);
  EXPECT_EQ(d.note_mask, 0xFFFFFFFFu);
  const u8 kept[4] = {4, 0, 2, 0};
  EXPECT_EQ(std::memcmp(d.kept200, kept, 4), 0);
  acc_load_machine_options(&d, 0);
  EXPECT_EQ(acc_get_cents_per_token(), 10u);
  EXPECT_EQ(acc_get_base_credit_value(), 10u) << "BCD 0010";
  EXPECT_EQ(acc_get_num_lines(), 3u);
  EXPECT_EQ(acc_get_max_doubleups(), 0u);
}

TEST_F(Options, WriteThenReadGivesTheSameRecord) {
  machine_options r = default_machine_options();
  // Packed BCD, two digits a byte: 12, 34, 56 must come back as the decimal number 123456.
  r.machine_id_bcd[0] = 0x12;
  r.machine_id_bcd[1] = 0x34;
  r.machine_id_bcd[2] = 0x56;
  r.hopper_limit = 12345;
  r.collect_type = 2;
  r.double_up = 1;
  for (size_t i = 0; i < kGameOptionsSize; ++i) r.game_options[i] = u8(i * 7);
  ASSERT_EQ(acc_write_machine_options(&r, 0), 1);
  machine_options back{};
  EXPECT_EQ(acc_read_machine_options(&back), 1);
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
  EXPECT_EQ(acc_get_option_error(), 0u);
  acc_load_machine_options(&back, 0);
  EXPECT_EQ(acc_get_machine_id(), 123456u);
  EXPECT_EQ(acc_get_max_doubleups(), 5u);

  options_block b = stored_block();
  EXPECT_EQ(b.id_a, 0x1234u);
  EXPECT_EQ(b.id_b, 0x1234u);
  EXPECT_EQ(b.crc >> 16, 0u);
  EXPECT_EQ(b.id_c, 0u) << "no market image";
}

TEST_F(Options, CrcMatchesPythonCrcHqx) {
  machine_options r = default_machine_options();
  r.hopper_limit = 777;
  ASSERT_EQ(acc_write_machine_options(&r, 0), 1);
  options_block b = stored_block();
  std::string path = (folder_ / "block.bin").string();
  // The CRC is taken over the whole block with its own low half zero, so that half is cleared
  // before the bytes go to Python.
  b.crc &= 0xFFFF0000u;
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(&b, sizeof b, 1, f);
  std::fclose(f);
  std::string command = "python3 -c \"import binascii; print(binascii.crc_hqx(open('" + path + "','rb').read(), 0))\"";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned expected = 0;
  ASSERT_EQ(fscanf(p, "%u", &expected), 1);
  pclose(p);
  EXPECT_EQ(stored_block().crc & 0xFFFFu, expected);
}

TEST_F(Options, VersionOneLoadsDefaultsWithoutTheErrorFlag) {
  machine_options r = default_machine_options();
  r.version = 1;
  // Differs from the default of 10000, so is_defaults cannot pass on the stored record by
  // accident.
  r.hopper_limit = 4242;
  ASSERT_EQ(acc_write_machine_options(&r, 0), 1);
  machine_options back{};
  EXPECT_EQ(acc_read_machine_options(&back), -1);
  EXPECT_TRUE(is_defaults(back));
  EXPECT_EQ(acc_get_option_error(), 0u);
  EXPECT_TRUE(sent_options_error(msg_get_mmc_port()));
}

struct Damage {
  const char* name;
  void (*apply)(u8* eeprom);
};
class DamagedBlock : public ControlTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedBlock, LoadsDefaultsSetsTheFlagAndReports) {
  machine_options r = default_machine_options();
  r.hopper_limit = 4242;
  ASSERT_EQ(acc_write_machine_options(&r, 0), 1);
  GetParam().apply(platform::env_get_eeprom_image());
  machine_options back{};
  EXPECT_EQ(acc_read_machine_options(&back), -1);
  EXPECT_TRUE(is_defaults(back));
  EXPECT_EQ(acc_get_option_error(), 1u);
  EXPECT_TRUE(sent_options_error(msg_get_mmc_port()));
}

INSTANTIATE_TEST_SUITE_P(
    Options, DamagedBlock,
    ::testing::Values(Damage{"flipped_bit", [](u8* e) { e[12 + 24] ^= 0x04; }},
                      Damage{"bad_identity_a", [](u8* e) { e[4] = 0x35; }},
                      Damage{"bad_identity_b", [](u8* e) { e[1] = 0x13; }},
                      Damage{"crc_flipped", [](u8* e) { e[9] ^= 0x80; }},
                      Damage{"all_zero", [](u8* e) { std::memset(e, 0, kOptionsBlockSize); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Options, RestampKeepsTheStoredCrc) {
  machine_options r = default_machine_options();
  ASSERT_EQ(acc_write_machine_options(&r, 0), 1);
  u8* e = platform::env_get_eeprom_image();
  e[0] = 0x99;  // identity changed by hand; a restamp rewrites it but keeps the CRC as stored
  u32 crc_before = stored_block().crc;
  // With no record passed, the options in the image stay as written. A CRC recomputed at this
  // point would make altered contents pass the next read.
  ASSERT_EQ(acc_write_machine_options(nullptr, 1), 1);
  EXPECT_EQ(stored_block().id_b, 0x1234u);
  EXPECT_EQ(stored_block().crc, crc_before);
  machine_options back{};
  EXPECT_EQ(acc_read_machine_options(&back), 1) << "identity restored, contents unchanged: the CRC still fits";
}

}  // namespace
