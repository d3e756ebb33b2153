// The handler tables machine control hands to its peripheral drivers, and their installers: each
// handler changes meters inside the critical region or sends one message to the monitor's port.
#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <vector>

#include "base/log.h"

#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/money_private.h"
#include "control/run_records.h"
#include "ovx/kernel/video.h"
#include "ovx/scene/dm.h"
#include "platform/image_store.h"
#include "platform/gos.h"
#include "platform/hostsnd.h"
#include "platform/pcw_drv.h"

namespace control {
namespace {

using platform::DeviceHandler;
using platform::HandlerTable;

constexpr const char* kModule = "Control/Mmc/pfhhndl";
constexpr int kMechDisconnectFault = 7, kMechFaultyFault = 8, kHopperEmptyFault = 14, kHopperJamFault = 15,
              kHopperDisconnectFault = 16;
constexpr i32 kPowerFailMeter = 512;
constexpr u32 kSplitRest = 500;

std::atomic<int> g_divert_count{0};

i32 send(int type, i32 var1, i32 var2 = 0) { return msg_send(msg_get_mmc_port(), type, var1, var2); }
i32 empty(i32) { return 0; }
u32 token() { return acc_get_cents_per_token(); }

// ---- Battery, display, touch ----

i32 battery_low(i32 battery) { return send(BATTERY_MTYPE, battery); }
i32 display_disconnected(i32) { return send(ALPHA_DISPLAY_MTYPE, 42); }
i32 touch_error(i32 code) { return send(TOUCH_MTYPE, code); }

// A touch on a hotspot is its key; anywhere else the game gets the place. A game with an
// enabled-key list gets only the hotspot keys the list enables for presses.
i32 touch_press(i32 argument) {
  i32 x = argument & 0xFFFF, y = i32((u32(argument) >> 16) & 0xFFFF);
  i32 hotspot = ovx::_findhotspotDM(x, y);
  if (hotspot < 0) return send(TOUCH_MTYPE, x, y);
  if (!new_game_interface()) return send(PLAYER_KEY_MTYPE, hotspot, 1);
  i32 flags = button_map_flags(hotspot);
  if (flags == -1) return send(TOUCH_MTYPE, x, y);
  if (flags & 1) return send(PLAYER_KEY_MTYPE, hotspot, 1);
  return 0;
}

// ---- Mechanical meters ----

constexpr i32 kMechSource[kMechMeterRows] = {4, 5, 6, 7, 8, 9, 10, 11};

i32 mech_pending(i32) {
  u32 mask = 0;
  for (int row = 0; row < kMechMeterRows; ++row) {
    if (gos::gos_control(gos::DEV_SRAM, kSramStatus, 0, 0) != 1) continue;
    CriticalRegion region;
    u32 v = 0;
    acc_read_meter(kMechSource[row], &v);
    if (v >= kMechCentsPerPulse) mask |= 1u << row;
  }
  return sram_failed() ? 0 : i32(mask);
}

i32 mech_taken(i32 mask) {
  for (int row = 0; row < kMechMeterRows; ++row) {
    if (!(u32(mask) & (1u << row))) continue;
    CriticalRegion region;
    u32 v = 0;
    acc_read_meter(kMechSource[row], &v);
    // A pulse for money the meter does not hold is refused rather than wrapping the meter.
    if (v >= kMechCentsPerPulse && !sram_failed()) acc_write_meter(kMechSource[row], v - kMechCentsPerPulse);
  }
  return 0;
}

i32 mech_faulty(i32) { return send(MECH_METER_MTYPE, 10), 0; }
i32 mech_disconnected(i32) { return send(MECH_METER_MTYPE, 9), 0; }

// ---- Power fail ----

i32 power_fail(i32) {
  platform::hostsnd_mute(1);
  gos::gos_control(gos::DEV_DSD, 8, 0, 0);
  mmc_set_reject(0);
  gos::gos_control(gos::DEV_HOPPER, 1, 0, 0);
  msg_suspend_callers();
  msg_record record{POWER_FAIL_MTYPE, 0, 0};
  acc_log_message(msg_get_mmc_port(), &record);
  // The region is entered and never left: no meter may change once the power is going.
  acc_enter_critical_region();
  acc_write_meter(kPowerFailMeter, com_status_flag(3) ? 1 : 2);
  if (gos::gos_control(gos::DEV_POWER, 5, 0, 0) == 0) flt_mark_power_up();
  return 0;
}

// ---- Hopper ----

i32 hopper_disconnected(i32) {
  if (!flt_is_active(kHopperDisconnectFault)) send(HOPPER_MTYPE, 4);
  return 0;
}
i32 hopper_jammed(i32) {
  if (!flt_is_active(kHopperJamFault)) send(HOPPER_MTYPE, 3);
  return 0;
}
i32 hopper_empty(i32) {
  if (!flt_is_active(kHopperEmptyFault)) send(HOPPER_MTYPE, 2);
  return 0;
}
i32 hopper_excess(i32) { return send(HOPPER_MTYPE, 0, 1), 0; }

u32 collect_credit() { return col_collect_amount(-1); }

}  // namespace

bool mmc_booking_to_disk() {
  if (platform::image_store_write_now()) return true;
  send(STATIC_METER_MTYPE, kDiskWriteError, 1);
  return false;
}

bool mmc_book_money(const std::vector<i32>& meters, const std::function<void()>& book) {
  acc_assert_critical_region();
  if (flt_is_active(kDiskFault)) return false;
  std::vector<u32> kept;
  kept.reserve(meters.size());
  for (i32 m : meters) kept.push_back(acc_meter(m));
  book();
  if (mmc_booking_to_disk()) return true;
  // Nobody has seen the booking: the region that made it is still held.
  auto value = kept.begin();
  for (i32 m : meters) acc_write_meter(m, *value++);
  return false;
}

u32 mmc_book_hopper_coin(u32 t) {
  CriticalRegion region;
  acc_decrement_meter(M_CREDIT, t);
  for (i32 m : {i32(M_CASH_OUT), 506, 3, i32(M_PENDING_PAYOUT)}) acc_increment_meter(m, t);
  u32 level = 0;
  acc_read_meter(120, &level);
  if (level >= t) acc_write_meter(120, level - t);
  return collect_credit();
}

namespace {

i32 hopper_coin_out(i32) {
  u32 t = token();
  u32 c = 0, paid = 0;
  {
    CriticalRegion region;
    c = collect_credit();
    acc_read_meter(506, &paid);
  }
  const machine_options* o = acc_working_options();
  bool split = o && o->split_on && paid >= u32(o->split_amount) && c > kSplitRest;
  // A coin the credit does not cover is a coin not owed: counted as excess, never paid from credit.
  if (t == 0 || c < t || split) {
    send(HOPPER_MTYPE, 0, 1);
    return 0;
  }
  const u32 left = mmc_book_hopper_coin(t);
  // The coin's booking is on the disk before its report returns and the next coin leaves. One that
  // cannot be written stops the hopper with the memory fault, reported ahead of the coin so that it
  // ends the pay-out; this coin is out, and the hopper file counts it for the next start.
  const bool on_disk = mmc_booking_to_disk();
  if (left < t || !on_disk) gos::gos_control(gos::DEV_HOPPER, 1, 0, 0);
  col_mess_access(2, 1, i32(t));
  send(HOPPER_MTYPE, 0, 0);
  return left >= t && on_disk ? 1 : 0;
}

// ---- Coins ----

// A coin the machine counted is on the disk before anyone sees its credit and before the coin is
// acknowledged: a crash a moment later keeps it. One the disk does not take is refused (the
// acceptor gives it back), so no restart can lose it.
i32 coin_valid(i32) {
  u32 t = token();
  bool booked = false;
  {
    CriticalRegion region;
    booked = mmc_book_money({M_CASH_IN, M_CREDIT}, [t] {
      acc_increment_meter(M_CASH_IN, t);
      acc_increment_meter(M_CREDIT, t);
    });
  }
  if (!booked) {
    base::debug_printf("coin refused: the disk does not take the machine's memory\n");
    return 0;
  }
  send(COIN_MTYPE, 0);
  return 0;
}

i32 coin_to_cashbox(i32) {
  {
    CriticalRegion region;
    acc_increment_meter(M_CASH_BOX, token());
    acc_increment_meter(45, token());
  }
  g_divert_count = 0;
  send(COIN_MTYPE, 3);
  return 0;
}

i32 coin_to_hopper(i32) {
  {
    CriticalRegion region;
    acc_increment_meter(120, token());
  }
  g_divert_count = 0;
  return 0;
}

i32 divert(i32) {
  int n = ++g_divert_count;
  if (n < kDivertFaultCount) return n;
  g_divert_count = 0;
  send(COIN_MTYPE, 10);
  return kDivertFaultCount;
}

i32 cashbox_not_hopper(i32 a) {
  {
    CriticalRegion region;
    for (i32 m : {i32(M_CASH_BOX), 45, 92}) acc_increment_meter(m, token());
  }
  return divert(a);
}

i32 hopper_not_cashbox(i32 a) {
  {
    CriticalRegion region;
    for (i32 m : {120, 93}) acc_increment_meter(m, token());
  }
  return divert(a);
}

template <i32 Code>
i32 coin_report(i32) {
  return send(COIN_MTYPE, Code);
}

constexpr DeviceHandler kBattery[kBatterySlots] = {battery_low, empty, empty, empty, empty};
constexpr DeviceHandler kMech[kMechSlots] = {mech_pending, mech_taken, mech_faulty, mech_faulty, mech_disconnected,
                                             empty,        empty,      empty,       empty,       empty};
constexpr DeviceHandler kPower[kPowerSlots] = {power_fail, empty, empty, empty, empty};
constexpr DeviceHandler kHopper[kHopperSlots] = {hopper_disconnected, hopper_jammed, hopper_coin_out, hopper_excess,
                                                 empty,               hopper_empty,  empty,           empty,
                                                 empty,               empty};
constexpr DeviceHandler kDisplay[kDisplaySlots] = {display_disconnected};
constexpr DeviceHandler kTouch[kTouchSlots] = {touch_error, touch_press};
constexpr DeviceHandler kCoinA[kCoinSlots] = {coin_valid,         coin_to_cashbox,    coin_to_hopper,
                                              coin_report<4>,     coin_report<2>,     coin_report<1>,
                                              coin_report<8>,     empty,              cashbox_not_hopper,
                                              hopper_not_cashbox, coin_report<2>,     coin_report<4>,
                                              empty};
constexpr DeviceHandler kCoinB[kCoinSlots] = {coin_valid, coin_to_cashbox, empty,           coin_report<4>, coin_report<2>,
                                              coin_report<1>, empty,       empty,           empty,          coin_to_cashbox,
                                              coin_report<2>, coin_report<4>, empty};

constexpr HandlerTable kTables[] = {{kBattery, kBatterySlots}, {kMech, kMechSlots},       {kPower, kPowerSlots},
                                    {kHopper, kHopperSlots},   {kDisplay, kDisplaySlots}, {kTouch, kTouchSlots},
                                    {kCoinA, kCoinSlots},      {kCoinB, kCoinSlots}};

intptr_t table_arg(HandlerTableId id) { return reinterpret_cast<intptr_t>(&kTables[int(id)]); }

bool hopper_collect_type() {
  u32 type = acc_get_collect_type();
  return type == 0 || type == 2;
}

}  // namespace

const platform::HandlerTable* mmc_handler_table(HandlerTableId id) { return &kTables[int(id)]; }
i32 mmc_coin_valid(i32 a) { return coin_valid(a); }

void coin_in_handler() { coin_valid(0); }

void mmc_install_battery_handlers() {
  gos::gos_control(gos::DEV_BATTERY, 5, 2, 0);
  gos::gos_control(gos::DEV_BATTERY, 4, table_arg(HandlerTableId::Battery), 0);
}

void mmc_install_mech_meter_handlers() {
  static u8 all_meters = 255;
  gos::gos_control(gos::DEV_MECH_METERS, 0, table_arg(HandlerTableId::Mech), reinterpret_cast<intptr_t>(&all_meters));
  if (!flt_is_active(kMechDisconnectFault) && !flt_is_active(kMechFaultyFault)) gos::gos_control(gos::DEV_MECH_METERS, 1, 0, 0);
}

void mmc_install_power_fail_handler() {
  gos::gos_control(gos::DEV_POWER, 0, table_arg(HandlerTableId::Power), 0);
  if (gos::gos_control(gos::DEV_POWER, 3, 0, 0) > 0) control_panic(kModule, 50, "Driver board disconnected.");
  int spi = gos::gos_control(gos::DEV_SPI, 0, 0, 0);
  if (spi != -1 && (spi & 0xFD) != 0) control_panic(kModule, 56, "Driver board SPI failure.");
}

void mmc_install_hopper_handlers() {
  if (hopper_collect_type()) {
    gos::gos_control(gos::DEV_HOPPER, 8, table_arg(HandlerTableId::Hopper), 0);
    gos::gos_control(gos::DEV_HOPPER, 9, 0, 0);
  } else {
    gos::gos_control(gos::DEV_HOPPER, 10, 0, 0);
  }
}

void mmc_install_display_handlers() { gos::gos_control(gos::DEV_DISPLAY, 1018, table_arg(HandlerTableId::Display), 0); }

void mmc_install_touch_handlers() {
  // Touches are reported in the primary screen's coordinates (its usual size before a video mode).
  constexpr int kWidth = 640, kHeight = 480;
  const video::DC* screen = ovx::_getscreenDC(nullptr);
  gos::gos_control(gos::DEV_TOUCH, 3, screen ? screen->width : kWidth, screen ? screen->height : kHeight);
  gos::gos_control(gos::DEV_TOUCH, 2, table_arg(HandlerTableId::Touch), 0);
}

void mmc_install_coin_handlers() {
  g_divert_count = 0;
  gos::gos_control(gos::DEV_COIN, platform::kCoinHandlers,
                   table_arg(hopper_collect_type() ? HandlerTableId::CoinA : HandlerTableId::CoinB), 0);
}

}  // namespace control

namespace control {

void mmc_install_money_handlers() {
  constexpr int kHostVolume = 10;
  col_init();
  bac_install_handlers();
  bac_update_note_lamps();
  mmc_install_hopper_handlers();
  mmc_install_power_fail_handler();
  mmc_install_key_handlers();
  mmc_install_mech_meter_handlers();
  mmc_install_battery_handlers();
  door_install_handlers();
  platform::hostsnd_set_volume(kHostVolume);
  mmc_set_coin_routing(1);
}

base::RunRecord divert_run_record() { return base::run_record<g_divert_count>("control: diverter"); }

}  // namespace control
