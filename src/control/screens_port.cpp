// The machine screens as control reaches them, and the stand-ins that answer while no screens are
// installed.
#include "control/screens_port.h"

#include <atomic>
#include <cstdio>

#include "control/control_private.h"
#include "control/flt_private.h"
#include "control/run_records.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Flt/flt";

// Without the operator menus, audit mode takes machine messages here. With a memory fault and the
// main door open, the jackpot key does what the menu's memory reset does; everything else goes to
// the fault processor.
void stand_in_omm_main(int memory_fault_active) {
  msg_record m{};
  if (msg_recv(msg_get_mmc_port(), &m) != 1) {
    control_panic(kModule, 0, "SYSERR encountered on call to msg_recv");
    return;
  }
  if (memory_fault_active && m.mtype == OPERATOR_KEY_MTYPE && m.var1 == 0 && m.var2 == 1 && flt_is_active(2)) {
    flt_memory_reset();
    flt_update_tower_lights();
    return;
  }
  flt_process_message(m);
}

bool stand_in_hopper_test_pending() { return false; }
void stand_in_nothing() {}
std::string stand_in_key_name(i32 key) {
  char text[24];
  std::snprintf(text, sizeof text, "Key %d", key);
  return text;
}
int stand_in_help_control(int) { return -1; }
int stand_in_help_page_count() { return 0; }
int stand_in_pid_control(int, i32, i32) { return 0; }

constexpr ScreensPort kStandIns = {stand_in_omm_main, stand_in_hopper_test_pending, stand_in_nothing,
                                   stand_in_nothing, stand_in_key_name,         stand_in_help_control,
                                   stand_in_help_page_count, stand_in_pid_control, opt_write_default_options,
                                   stand_in_nothing};

// Two records, so a reader on another task never sees one half written: the new entries go into
// the record not in use, then the pointer flips.
struct State {
  ScreensPort records[2] = {kStandIns, kStandIns};
  std::atomic<const ScreensPort*> port{&records[0]};
};
State g_state;

template <class F>
void take(F& to, F from, F stand_in) {
  to = from ? from : stand_in;
}

}  // namespace

void set_screens_port(const ScreensPort* port) {
  ScreensPort* next = g_state.port.load() == &g_state.records[0] ? &g_state.records[1] : &g_state.records[0];
  const ScreensPort given = port ? *port : ScreensPort{};
  take(next->omm_main, given.omm_main, kStandIns.omm_main);
  take(next->hopper_test_pending, given.hopper_test_pending, kStandIns.hopper_test_pending);
  take(next->select_menu_tables, given.select_menu_tables, kStandIns.select_menu_tables);
  take(next->init_option_lists, given.init_option_lists, kStandIns.init_option_lists);
  take(next->key_name, given.key_name, kStandIns.key_name);
  take(next->help_control, given.help_control, kStandIns.help_control);
  take(next->help_page_count, given.help_page_count, kStandIns.help_page_count);
  take(next->pid_control, given.pid_control, kStandIns.pid_control);
  take(next->create_default_options, given.create_default_options, kStandIns.create_default_options);
  take(next->rpl_wait_for_continue_key, given.rpl_wait_for_continue_key, kStandIns.rpl_wait_for_continue_key);
  g_state.port.store(next);
}

const ScreensPort& screens_port() { return *g_state.port.load(); }

void omm_select_menu_tables() { screens_port().select_menu_tables(); }
void omm_init_option_lists() { screens_port().init_option_lists(); }
int help_scr_control(int code) { return screens_port().help_control(code); }
int help_page_count() { return screens_port().help_page_count(); }
void pid_init() { screens_port().pid_control(kPidInit, 0, 0); }
bool pid_enabled() { return screens_port().pid_control(kPidEnabled, 0, 0) != 0; }
bool pid_is_open() { return screens_port().pid_control(kPidIsOpen, 0, 0) != 0; }
bool pid_check_key(const msg_record& m) {
  return m.mtype == PLAYER_KEY_MTYPE && screens_port().pid_control(kPidCheckKey, m.var1, m.var2) != 0;
}
void pid_key_handler(const msg_record& m) { screens_port().pid_control(kPidKey, m.var1, m.var2); }
void pid_close(int re_enable) { screens_port().pid_control(kPidClose, re_enable, 0); }
u32 pid_note_activity() { return u32(screens_port().pid_control(kPidNoteActivity, 0, 0)); }
void pid_check_session_timeout() { screens_port().pid_control(kPidCheckSessionTimeout, 0, 0); }
u32 pid_session_tick() { return u32(screens_port().pid_control(kPidSessionTick, 0, 0)); }
void opt_create_default_options() { screens_port().create_default_options(); }

base::RunRecord screens_port_run_record() { return base::run_record<g_state>("control: screens port"); }

}  // namespace control
