// Machine control's rows of the system-call table, reached as the game reaches them: a stub address
// with arguments in the registers.
#include <gtest/gtest.h>

#include <cstring>

#include "control/flt_private.h"
#include "control_fixture.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/syscall_table.h"

namespace {

using namespace control;
using controltest::ControlTest;

class Rows : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_GT(install_syscalls(), 50);
    ctx_.bases = emu::current_bases();
  }
  u32 call(const char* name, std::initializer_list<u32> args) {
    int row = emu::syscall_find(name);
    EXPECT_GE(row, 0) << name;
    int r = 4;
    for (u32 a : args) ctx_.r[r++] = a;
    ctx_.pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(row);
    emu::syscall_by_address(&ctx_);
    return ctx_.r[0];
  }
  emu::Sh4Context ctx_;
};

TEST_F(Rows, MeterRowsActOnStaticRam) {
  u32* out = guest::heap_new_zeroed<u32>();
  call("acc_enter_critical_region", {});  // a void row: R0 is 0 whatever happens
  EXPECT_EQ(acc_critical_region_depth(), 1);
  EXPECT_EQ(call("acc_increment_meter", {M_CASH_IN, 70}), 1u);
  EXPECT_EQ(call("acc_read_meter", {M_MECH_CASH_IN, guest::to_guest(out)}), 1u);
  EXPECT_EQ(*out, 70u);
  EXPECT_EQ(call("acc_read_meter", {M_CASH_IN, 0x10}), 0xFFFFFFFFu) << "unmapped pointer: -1, no crash";
  EXPECT_EQ(call("acc_write_meter", {0xFFFFFFFFu, 5}), 0xFFFFFFFFu);
  call("acc_exit_critical_region", {});
  EXPECT_EQ(acc_critical_region_depth(), 0);
  call("acc_exit_critical_region", {});
  EXPECT_EQ(acc_critical_region_depth(), 0) << "an unmatched exit changes nothing";
  guest::heap_free(out);
}

TEST_F(Rows, MessagesTravelThroughTheRows) {
  auto* m = guest::heap_new_zeroed<msg_record>();
  u32 gam = call("msg_get_gam_port", {});
  EXPECT_EQ(gam, u32(msg_get_gam_port()));
  EXPECT_EQ(call("msg_send", {gam, GAME_MTYPE, 2, 9}), 1u);
  EXPECT_EQ(call("msg_count", {gam}), 1u);
  EXPECT_EQ(call("msg_recv", {gam, guest::to_guest(m)}), 1u);
  EXPECT_EQ(m->mtype, GAME_MTYPE);
  EXPECT_EQ(m->var2, 9);
  guest::heap_free(m);
}

TEST_F(Rows, GeneratorAndDescriptorRows) {
  auto* r = guest::heap_new_zeroed<rng_record>();
  call("acc_enter_critical_region", {});
  for (int i = 0; i < 50; ++i) EXPECT_LT(call("acc_rand_0", {guest::to_guest(r), 0x10003}), 3u);
  call("acc_exit_critical_region", {});
  u32 jlc = call("acc_Get_jlc", {});
  ASSERT_NE(jlc, 0u);
  const auto* d = guest::host_as<log_descriptor>(jlc);
  EXPECT_EQ(d->index_word, kJackpotLogDescriptor.index_word);
  EXPECT_EQ(d->record_count, 100);
  guest::heap_free(r);
}

TEST_F(Rows, GameDescriptorsOutsideStaticRamAreRefused) {
  auto* d = guest::heap_new_zeroed<log_descriptor>();
  auto* rec = guest::heap_new_zeroed<u32>(8);
  *d = {0x1FFF0, 0x1FFF0, 0x1FFF1, 8, 1000, 0};
  call("acc_enter_critical_region", {});
  EXPECT_EQ(call("acc_write_log", {guest::to_guest(rec), guest::to_guest(d)}), 0xFFFFFFFFu);
  EXPECT_EQ(call("acc_read_log", {guest::to_guest(rec), guest::to_guest(d), 0}), 0xFFFFFFFFu);
  call("acc_exit_critical_region", {});
  guest::heap_free(d);
  guest::heap_free(rec);
}

TEST_F(Rows, PanicTextsAreNeverFormats) {
  control_panic("Control/Test", 1, "%s%s%n%x");
  auto texts = panics_.take();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("%s%s%n%x"), std::string::npos) << texts[0];
  mlh_init();
  int handle = 0;
  message_line_handler(1, "%n%n%s", -1, 10, &handle, 3);
  EXPECT_NE(handle, 0);
}

// Row 146 as the game calls it: op, text, tag and priority in R4-R7, the entry and the line on the
// stack; the text is data, the line and the entry are checked.
TEST_F(Rows, MessageLineRowTakesItsTextAsData) {
  mlh_init();
  ASSERT_GE(flt_install_syscalls(), 9);
  const char kText[] = "%n%s GAM text";
  char* text = static_cast<char*>(guest::heap_calloc(sizeof kText));
  std::memcpy(text, kText, sizeof kText);
  int* entry = guest::heap_new_zeroed<int>();
  u32* stack = guest::heap_new_zeroed<u32>(4);
  ctx_.r[15] = guest::to_guest(stack);
  stack[0] = guest::to_guest(entry);
  stack[1] = 3;
  EXPECT_EQ(call("message_line_handler", {1, guest::to_guest(text), 5, 20}), 1u);
  ASSERT_NE(*entry, 0);
  const auto* node = guest::host_as<mlh_node>(u32(*entry));
  EXPECT_STREQ(node->text, kText);
  EXPECT_EQ(node->priority, 20);
  EXPECT_EQ(node->tag, 5u);
  EXPECT_EQ(call("message_line_handler", {5, 0, 0, 0}), 1u) << "count";
  stack[1] = 4;
  EXPECT_EQ(call("message_line_handler", {3, 0, 0, 0}), 0u) << "line 4 does not exist";
  stack[1] = 3;
  EXPECT_EQ(call("message_line_handler", {3, 0, 0, 0}), 1u);
  EXPECT_EQ(*entry, 0);
  EXPECT_EQ(call("message_line_handler", {1, 0x10, 0, 20}), 0xFFFFFFFFu) << "an unmapped text: -1, no crash";
  EXPECT_EQ(*entry, 0);
  guest::heap_free(text);
  guest::heap_free(entry);
  guest::heap_free(stack);
}

// The fault, acceptance and credit-limit rows by rule.
TEST_F(Rows, FaultAndAcceptanceRowsAnswerAsTheirNatives) {
  mlh_init();
  flt_create_access();
  ASSERT_GE(flt_install_syscalls(), 9);
  EXPECT_EQ(call("flt_any_active_lockups", {128}), 0u);
  flt_process_message({DOOR_MTYPE, 5, 0});
  EXPECT_EQ(call("flt_any_active_lockups", {3}), 1u);
  EXPECT_EQ(call("flt_any_active_lockups", {54}), 1u) << "any fault, for a game without pregam_msg_init";
  call("mmc_set_reject", {1});
  EXPECT_FALSE(mmc_accepting()) << "not while a door is open";
  {
    CriticalRegion region;
    acc_write_meter(M_CREDIT, kCreditLimit);
    acc_write_meter(M_CASH_IN, kCreditLimit);
  }
  EXPECT_EQ(call("mmc_check_credit_increment_limit", {}), 1u);
  EXPECT_EQ(call("mmc_port_status", {}), 0u);
  EXPECT_EQ(call("mmc_p3_failed", {}), 0u);
  call("flt_set_game_played_since_door_closed", {1});
  EXPECT_EQ(flt_door_lamp_state(), 1);
  flt_process_message({DOOR_MTYPE, 6, 0});
  EXPECT_EQ(flt_entry_text(3), "FLT Cash Box Door Closed");
  call("flt_Fault_messages_off", {});
  EXPECT_EQ(flt_entry_text(3), "");
  call("flt_Recover_lockup_reset_messages", {});
  EXPECT_EQ(flt_entry_text(3), "") << "nothing to restore once the texts are off";
}

}  // namespace
