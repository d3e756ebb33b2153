#include "emu/syscall_table.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "emu/bridge_private.h"
#include "emu/interfaces.h"
#include "emu/math_table.h"
#include "emu/native_entry.h"
#include "emu/syscall_private.h"
#include "emu/warn_log.h"

namespace emu {
namespace {

extern const SyscallEntry kSyscalls[kSyscallCount];
std::atomic<SyscallHandler> g_installed[kSyscallCount];

// A row whose native belongs to a subsystem that is not built yet: says so once and returns 0.
template <int Row>
u32 unbuilt(Sh4Context* ctx) {
  const char* name = kSyscalls[Row].name;
  warn_log_once(name, std::string("system call ") + name + " is not available yet");
  return 0;
}

// Rows whose built-in handler does work of its own before the native: the installed handler
// runs inside it, never in its place.
template <int Row>
u32 installed(Sh4Context* ctx) {
  SyscallHandler h = g_installed[Row].load(std::memory_order_acquire);
  return h ? h(ctx) : unbuilt<Row>(ctx);
}
constexpr int kWrappedRows[] = {113, 115, 269};

u32 sc_initscenesystem(Sh4Context* ctx) {
  get_reg_param(ctx, 5);  // read (fill-pattern test) and dropped
  get_reg_param(ctx, 6);
  return installed<113>(ctx);
}

u32 sc_pMath(Sh4Context* ctx) { return host_of(ctx, math_table_address()); }

u32 sc_FindInterface(Sh4Context* ctx) {
  std::string name = guest::read_string(get_ptr_param(ctx, 4), 256);
  i32 version = static_cast<i32>(get_reg_param(ctx, 5));
  u32 table = FindInterface(name.c_str(), version);
  register_interface(name.c_str(), version, table);
  return host_of(ctx, table);
}

u32 sc_gos_setfp(Sh4Context* ctx) {
  get_reg_param(ctx, 4);
  return 1;
}

// gos(target, a, b, c), all on the stack: a platform function the game holds as a native entry
// (the sequence counter, the lamp functions, any other), each taking what it needs of a, b, c; else a system-call stub reached through a copy of the context (the handler then reads the same
// registers and stack as the gos call itself).
u32 sc_gos(Sh4Context* ctx) {
  u32 target = get_stack_ptr_param(ctx, 0);
  if (const NativeEntry* entry = native_entry_at(target)) {
    NativeCall call;
    call.ctx = ctx;
    call.count = 3;
    for (int k = 0; k < 3; ++k) call.word[k] = get_stack_param(ctx, 1 + k);
    return entry->fn(call);
  }
  Sh4Context copy = *ctx;
  copy.pc = target;
  syscall_by_address(&copy);
  return copy.r[0];
}

u32 sc_controlscene(Sh4Context* ctx) {
  if (get_reg_param(ctx, 4) == 0) return 0;
  return installed<115>(ctx);
}

u32 sc_acc_read_machine_options(Sh4Context* ctx) {
  warn_log("acc_read_machine_options() is not forwards compatible!");
  return installed<269>(ctx);
}

const SyscallEntry kSyscalls[kSyscallCount] = {
    {unbuilt<0>, "protocol_control"},  // 0
    {unbuilt<1>, "acc_increment_meter"},  // 1
    {unbuilt<2>, "_setitemclipDM"},  // 2
    {unbuilt<3>, "_getitemclipDM"},  // 3
    {nullptr, "diag_feature"},  // 4
    {nullptr, "diag_feature_set"},  // 5
    {sc_addr_errno, "addr_errno"},  // 6
    {unbuilt<7>, "gmc_key_hotspot_wrapper"},  // 7
    {unbuilt<8>, "acc_rand32_0"},  // 8
    {sc_strlen, "strlen"},  // 9
    {sc_strnrev, "strnrev"},  // 10
    {sc_strrev, "strrev"},  // 11
    {sc_strncmp, "strncmp"},  // 12
    {sc_strcmp, "strcmp"},  // 13
    {sc_memcmp, "memcmp"},  // 14
    {sc_memmove, "memmove"},  // 15
    {unbuilt<16>, "get_language_specific"},  // 16
    {unbuilt<17>, "isMultiLangString"},  // 17
    {unbuilt<18>, "game_control"},  // 18
    {sc_loadmediafile, "_loadmediafile"},  // 19
    {unbuilt<20>, "_unloadmediafile"},  // 20
    {sc_pMath, "pMath"},  // 21
    {unbuilt<22>, "pProp"},  // 22
    {unbuilt<23>, "PerfPublishVar"},  // 23
    {unbuilt<24>, "PerfWatchVar"},  // 24
    {unbuilt<25>, "_addtransition"},  // 25
    {sc_FindInterface, "FindInterface"},  // 26
    {unbuilt<27>, "_loadobject"},  // 27
    {unbuilt<28>, "_unloadobject"},  // 28
    {sc_rand, "rand"},  // 29
    {sc_sscanf, "sscanf"},  // 30
    {nullptr, "NULL2"},  // 31
    {nullptr, "NULL3"},  // 32
    {nullptr, "NULL4"},  // 33
    {nullptr, "NULL5"},  // 34
    {nullptr, "NULL6"},  // 35
    {nullptr, "NULL7"},  // 36
    {nullptr, "NULL8"},  // 37
    {nullptr, "NULL9"},  // 38
    {nullptr, "NULL10"},  // 39
    {nullptr, "NULL11"},  // 40
    {nullptr, "NULL12"},  // 41
    {sc_uprintf, "uprintf"},  // 42
    {nullptr, "NULL13"},  // 43
    {nullptr, "NULL14"},  // 44
    {nullptr, "NULL15"},  // 45
    {nullptr, "NULL16"},  // 46
    {nullptr, "NULL17"},  // 47
    {nullptr, "NULL18"},  // 48
    {sc_gos_setfp, "gos_setfp"},  // 49
    {sc_gos_create, "gos_create"},  // 50
    {sc_gos_resume, "gos_resume"},  // 51
    {sc_gos_suspend, "gos_suspend"},  // 52
    {sc_gos_getprio, "gos_getprio"},  // 53
    {sc_gos_chprio, "gos_chprio"},  // 54
    {sc_gos_getpid, "gos_getpid"},  // 55
    {sc_gos_getname, "gos_getname"},  // 56
    {sc_gos_kill, "gos_kill"},  // 57
    {nullptr, "NULL19"},  // 58
    {nullptr, "NULL20"},  // 59
    {nullptr, "NULL21"},  // 60
    {nullptr, "NULL22"},  // 61
    {nullptr, "NULL23"},  // 62
    {sc_gos_pcreate, "gos_pcreate"},  // 63
    {nullptr, "NULL24"},  // 64
    {sc_gos_psend, "gos_psend"},  // 65
    {sc_gos_ppeek, "gos_ppeek"},  // 66
    {sc_gos_preceive, "gos_preceive"},  // 67
    {nullptr, "NULL25"},  // 68
    {sc_gos_pdelete, "gos_pdelete"},  // 69
    {sc_gos_pcount, "gos_pcount"},  // 70
    {sc_gos_screate, "gos_screate"},  // 71
    {nullptr, "NULL26"},  // 72
    {sc_gos_signal, "gos_signal"},  // 73
    {nullptr, "NULL27"},  // 74
    {nullptr, "NULL28"},  // 75
    {sc_gos_wait, "gos_wait"},  // 76
    {sc_gos_sdelete, "gos_sdelete"},  // 77
    {nullptr, "NULL29"},  // 78
    {sc_gos_getmem, "gos_getmem"},  // 79
    {sc_gos_freemem, "gos_freemem"},  // 80
    {nullptr, "NULL30"},  // 81
    {sc_gos_mkpool, "gos_mkpool"},  // 82
    {sc_gos_getbuf, "gos_getbuf"},  // 83
    {sc_gos_freebuf, "gos_freebuf"},  // 84
    {sc_gos_sleep, "gos_sleep"},  // 85
    {sc_gos_sleep10, "gos_sleep10"},  // 86
    {sc_gos_sleepms, "gos_sleepms"},  // 87
    {sc_gos_init, "gos_init"},  // 88
    {sc_gos_open, "gos_open"},  // 89
    {sc_gos_read, "gos_read"},  // 90
    {sc_gos_write, "gos_write"},  // 91
    {sc_gos_putc, "gos_putc"},  // 92
    {sc_gos_getc, "gos_getc"},  // 93
    {sc_gos_control, "gos_control"},  // 94
    {sc_gos_close, "gos_close"},  // 95
    {nullptr, "NULL31"},  // 96
    {nullptr, "NULL32"},  // 97
    {nullptr, "NULL33"},  // 98
    {nullptr, "NULL34"},  // 99
    {sc_gos, "gos"},  // 100
    {unbuilt<101>, "acc_get_cents_per_token"},  // 101
    {unbuilt<102>, "acc_get_base_credit_value"},  // 102
    {unbuilt<103>, "acc_enter_critical_region"},  // 103
    {unbuilt<104>, "acc_exit_critical_region"},  // 104
    {unbuilt<105>, "acc_read_meter"},  // 105
    {unbuilt<106>, "_setvideomode"},  // 106
    {unbuilt<107>, "_getscreenDC"},  // 107
    {unbuilt<108>, "_clearDC"},  // 108
    {unbuilt<109>, "_loadresourcedata"},  // 109
    {unbuilt<110>, "_getobjecthandle"},  // 110
    {unbuilt<111>, "_getposition"},  // 111
    {unbuilt<112>, "_getbasepriority"},  // 112
    {sc_initscenesystem, "_initscenesystem"},  // 113
    {unbuilt<114>, "_addscene"},  // 114
    {sc_controlscene, "_controlscene"},  // 115
    {unbuilt<116>, "_setsceneproperty"},  // 116
    {unbuilt<117>, "_auxtext"},  // 117
    {unbuilt<118>, "_waitDMrefresh"},  // 118
    {sc_uprintf, "iprintf"},  // 119
    {sc_uprintf, "printf"},  // 120
    {sc_memcpy, "memcpy"},  // 121
    {sc_memset, "memset"},  // 122
    {sc_env_get_perf_count, "env_get_perf_count"},  // 123
    {sc_env_get_elapsed_time, "env_get_elapsed_time"},  // 124
    {nullptr, "is_privileged_mode"},  // 125
    {sc_sprintf, "sprintf"},  // 126
    {unbuilt<127>, "_setfgcolorDC"},  // 127
    {unbuilt<128>, "_setbkmodeDC"},  // 128
    {unbuilt<129>, "_createwin"},  // 129
    {unbuilt<130>, "_getwinDC"},  // 130
    {unbuilt<131>, "_invalidatewin"},  // 131
    {unbuilt<132>, "_lockwin"},  // 132
    {unbuilt<133>, "_unlockwin"},  // 133
    {unbuilt<134>, "_setwinmode"},  // 134
    {unbuilt<135>, "_setfontDC"},  // 135
    {unbuilt<136>, "_outtextDC"},  // 136
    {unbuilt<137>, "_getfonttype"},  // 137
    {unbuilt<138>, "gmc_read_write_log"},  // 138
    {unbuilt<139>, "gmc_exit_critical_region"},  // 139
    {unbuilt<140>, "gmc_enter_critical_region"},  // 140
    {unbuilt<141>, "_getstring"},  // 141
    {unbuilt<142>, "acc_get_max_doubleups"},  // 142
    {unbuilt<143>, "acc_get_num_lines"},  // 143
    {unbuilt<144>, "acc_get_num_bets"},  // 144
    {unbuilt<145>, "acc_set_lines_bets"},  // 145
    {unbuilt<146>, "message_line_handler"},  // 146
    {nullptr, "snd_play_sequence"},  // 147
    {nullptr, "snd_stop"},  // 148
    {unbuilt<149>, "gmc_increment_meter"},  // 149
    {unbuilt<150>, "msg_send"},  // 150
    {unbuilt<151>, "msg_recv"},  // 151
    {unbuilt<152>, "msg_get_mmc_port"},  // 152
    {unbuilt<153>, "msg_get_gam_port"},  // 153
    {unbuilt<154>, "flt_Recover_lockup_reset_messages"},  // 154
    {unbuilt<155>, "flt_any_active_lockups"},  // 155
    {unbuilt<156>, "flt_set_game_played_since_door_closed"},  // 156
    {unbuilt<157>, "gmc_initialise_game_log"},  // 157
    {unbuilt<158>, "acc_read_game_log"},  // 158
    {unbuilt<159>, "gmc_read_meter"},  // 159
    {unbuilt<160>, "gmc_write_meter"},  // 160
    {unbuilt<161>, "gmc_at_end_of_game"},  // 161
    {unbuilt<162>, "acc_rand_0"},  // 162
    {unbuilt<163>, "gmc_get_recovery_to_normal"},  // 163
    {unbuilt<164>, "mmc_set_reject"},  // 164
    {unbuilt<165>, "mmc_check_credit_increment_limit"},  // 165
    {unbuilt<166>, "acc_self_audit"},  // 166
    {unbuilt<167>, "acc_get_new_seed"},  // 167
    {unbuilt<168>, "_getheightDC"},  // 168
    {unbuilt<169>, "_getwidthDC"},  // 169
    {unbuilt<170>, "_setscenemotion"},  // 170
    {sc_setsceneevent, "_setsceneevent"},  // 171
    {unbuilt<172>, "_getscenestate"},  // 172
    {unbuilt<173>, "_findscene"},  // 173
    {unbuilt<174>, "_createmotion"},  // 174
    {unbuilt<175>, "_createscene"},  // 175
    {unbuilt<176>, "_setsceneentry"},  // 176
    {unbuilt<177>, "_destroyobject"},  // 177
    {sc_createstring, "_createstring"},  // 178
    {unbuilt<179>, "_destroystring"},  // 179
    {unbuilt<180>, "gmc_initialise_game_meters"},  // 180
    {unbuilt<181>, "gmc_decrement_meter"},  // 181
    {unbuilt<182>, "acc_get_new_game_seeds"},  // 182
    {unbuilt<183>, "gmc_reset_player_keys"},  // 183
    {unbuilt<184>, "gmc_assign_key"},  // 184
    {unbuilt<185>, "gmc_get_next_key"},  // 185
    {unbuilt<186>, "gmc_get_next_specific_key"},  // 186
    {unbuilt<187>, "gmc_1ms_delay"},  // 187
    {unbuilt<188>, "_destroywin"},  // 188
    {unbuilt<189>, "_drawtextDC"},  // 189
    {unbuilt<190>, "_getlayoutarea"},  // 190
    {unbuilt<191>, "msg_count"},  // 191
    {nullptr, "snd_state"},  // 192
    {nullptr, "snd_play_sample"},  // 193
    {sc_snd_get_duration_sample, "snd_get_duration_sample"},  // 194
    {unbuilt<195>, "acc_get_option_error"},  // 195
    {sc_attachflybackhandler, "_attachflybackhandler"},  // 196
    {unbuilt<197>, "_detachflybackhandler"},  // 197
    {unbuilt<198>, "_getflybackperiod"},  // 198
    {unbuilt<199>, "_addasitemDM"},  // 199
    {unbuilt<200>, "_setitempositionDM"},  // 200
    {unbuilt<201>, "_setitempriorityDM"},  // 201
    {unbuilt<202>, "_replaceimageDM"},  // 202
    {unbuilt<203>, "_invalidateitemDM"},  // 203
    {unbuilt<204>, "_lockDM"},  // 204
    {unbuilt<205>, "_unlockDM"},  // 205
    {sc_display_prompt_screen, "display_prompt_screen"},  // 206
    {unbuilt<207>, "get_key"},  // 207
    {unbuilt<208>, "_rectangleDC"},  // 208
    {unbuilt<209>, "_fillrectangleDC"},  // 209
    {unbuilt<210>, "_getfontheight"},  // 210
    {unbuilt<211>, "_gettextlength"},  // 211
    {unbuilt<212>, "audittext"},  // 212
    {unbuilt<213>, "opm_message_default_handler"},  // 213
    {sc_strcpy, "strcpy"},  // 214
    {sc_strncpy, "strncpy"},  // 215
    {unbuilt<216>, "acc_snap_current_meters"},  // 216
    {unbuilt<217>, "flt_Fault_messages_off"},  // 217
    {unbuilt<218>, "mmc_port_status"},  // 218
    {unbuilt<219>, "mmc_p3_failed"},  // 219
    {unbuilt<220>, "com_idle_to_game_cycle"},  // 220
    {unbuilt<221>, "com_wait_packet_sem"},  // 221
    {unbuilt<222>, "com_signal_packet_sem"},  // 222
    {unbuilt<223>, "clear_ccce_transfer_message"},  // 223
    {nullptr, "diag_vertex"},  // 224
    {nullptr, "diag_reel_positions"},  // 225
    {nullptr, "diag_reel_symbols"},  // 226
    {nullptr, "diag_end_of_reel_spin_pay"},  // 227
    {nullptr, "diag_end_of_game_win"},  // 228
    {nullptr, "diag_lines_played"},  // 229
    {nullptr, "diag_gamble"},  // 230
    {nullptr, "diag_bets_per_line"},  // 231
    {nullptr, "diag_credit"},  // 232
    {nullptr, "diag_jackpot"},  // 233
    {nullptr, "diag_reel_positions_set"},  // 234
    {nullptr, "diag_gamble_set"},  // 235
    {unbuilt<236>, "omm_test_lockup"},  // 236
    {unbuilt<237>, "_createbox"},  // 237
    {unbuilt<238>, "_setstartprioDM"},  // 238
    {nullptr, "get_autoplay_from_sram"},  // 239
    {unbuilt<240>, "initialize_autoplay_record"},  // 240
    {unbuilt<241>, "get_autoplay_tune"},  // 241
    {unbuilt<242>, "set_autoplay_tune"},  // 242
    {unbuilt<243>, "get_autoplay_active"},  // 243
    {unbuilt<244>, "set_autoplay_active"},  // 244
    {unbuilt<245>, "get_autoplay_old_key"},  // 245
    {unbuilt<246>, "set_autoplay_old_key"},  // 246
    {unbuilt<247>, "get_pressed_key"},  // 247
    {sc_env_get_rom_graph_start_add, "env_get_rom_graph_start_add "},  // 248
    {unbuilt<249>, "acc_get_percentage_variation_index"},  // 249
    {sc_get_ovx_media_id, "get_ovx_media_id"},  // 250
    {unbuilt<251>, "com_set_status_flag"},  // 251
    {unbuilt<252>, "get_attract_from_sram"},  // 252
    {sc_nrresume, "nrresume"},  // 253
    {unbuilt<254>, "_getobjectarea"},  // 254
    {unbuilt<255>, "acc_write_meter"},  // 255
    {unbuilt<256>, "acc_read_meter_3w"},  // 256
    {sc_strcat, "strcat"},  // 257
    {unbuilt<258>, "acc_Get_jlc"},  // 258
    {unbuilt<259>, "acc_read_log"},  // 259
    {sc_display_data_screen, "display_data_screen"},  // 260
    {sc_display_select_screen, "display_select_screen"},  // 261
    {unbuilt<262>, "display_clear_line"},  // 262
    {unbuilt<263>, "create_dollar_string"},  // 263
    {unbuilt<264>, "omm_get_jm_data"},  // 264
    {unbuilt<265>, "omm_get_jmd_data"},  // 265
    {sc_audit_time, "audit_time"},  // 266
    {unbuilt<267>, "com_reset_status_flag"},  // 267
    {unbuilt<268>, "com_pdb_reset_status_flag"},  // 268
    {sc_acc_read_machine_options, "acc_read_machine_options"},  // 269
    {unbuilt<270>, "com_pdb_set_status_flag"},  // 270
    {unbuilt<271>, "com_send_pdb1_packet"},  // 271
    {unbuilt<272>, "com_send_pdb2_packet"},  // 272
    {unbuilt<273>, "acc_write_log"},  // 273
    {unbuilt<274>, "acc_get_cr_multiplier"},  // 274
    {unbuilt<275>, "ovx_sleepms"},  // 275
    {unbuilt<276>, "Get_Data_From_System_game2sys"},  // 276
    {unbuilt<277>, "acc_get_tandrix_hitrate_index"},  // 277
    {unbuilt<278>, "acc_decrement_meter"},  // 278
    {unbuilt<279>, "_getsoundtimelength"},  // 279
    {unbuilt<280>, "get_sys_time_glb"},  // 280
    {unbuilt<281>, "enable_button_map"},  // 281
    {unbuilt<282>, "flush_button_input"},  // 282
    {unbuilt<283>, "handle_button_repeat"},  // 283
    {unbuilt<284>, "get_driver_id"},  // 284
    {unbuilt<285>, "get_action_id"},  // 285
    {unbuilt<286>, "acc_get_physical_button_ptr"},  // 286
    {unbuilt<287>, "find_base_values"},  // 287
    {unbuilt<288>, "_removeitemDM"},  // 288
};

}  // namespace

const SyscallEntry* syscall_row(int i) { return i >= 0 && i < kSyscallCount ? &kSyscalls[i] : nullptr; }

namespace {

constexpr std::array<SyscallResult, kSyscallCount> make_result_forms() {
  std::array<SyscallResult, kSyscallCount> f{};
  for (auto& form : f) form = SyscallResult::Value;
  for (int r : {16, 21, 22, 26, 27, 83, 129, 138, 141, 178, 187, 237, 258}) f[r] = SyscallResult::Pointer;
  for (int r : {143, 144, 249, 274}) f[r] = SyscallResult::Byte;
  f[162] = SyscallResult::Half;
  for (int r : {4,   7,   42,  69,  103, 104, 119, 120, 139, 140, 145, 149, 154, 156, 161, 164, 167, 177,
                180, 181, 182, 183, 184, 185, 186, 206, 213, 216, 217, 220, 221, 222, 223, 236, 240, 242,
                244, 246, 251, 260, 261, 262, 263, 264, 265, 266, 267, 268, 270, 271, 272, 275, 282, 283}) {
    f[r] = SyscallResult::Zero;
  }
  return f;
}
constexpr auto kResultForms = make_result_forms();

}  // namespace

SyscallHandler syscall_handler(int i) {
  if (i < 0 || i >= kSyscallCount) return nullptr;
  for (int wrapped : kWrappedRows) {
    if (i == wrapped) return kSyscalls[i].handler;
  }
  SyscallHandler h = g_installed[i].load(std::memory_order_acquire);
  return h ? h : kSyscalls[i].handler;
}

bool syscall_install(int i, SyscallHandler handler) {
  if (i < 0 || i >= kSyscallCount) return false;
  g_installed[i].store(handler, std::memory_order_release);
  return true;
}

namespace {
template <size_t... I>
constexpr std::array<SyscallHandler, kSyscallCount> make_unbuilt(std::index_sequence<I...>) {
  return {unbuilt<int(I)>...};
}
const std::array<SyscallHandler, kSyscallCount> kUnbuilt = make_unbuilt(std::make_index_sequence<kSyscallCount>());
}  // namespace

bool syscall_served(int i) {
  if (i < 0 || i >= kSyscallCount) return false;
  if (g_installed[i].load(std::memory_order_acquire)) return true;
  for (int wrapped : kWrappedRows) {
    if (i == wrapped) return false;
  }
  return kSyscalls[i].handler != kUnbuilt[size_t(i)];
}

SyscallResult syscall_result_form(int i) {
  return i >= 0 && i < kSyscallCount ? kResultForms[i] : SyscallResult::Value;
}

int syscall_find(const char* name) {
  for (int i = 0; i < kSyscallCount; ++i) {
    if (name && std::strcmp(kSyscalls[i].name, name) == 0) return i;
  }
  return -1;
}

}  // namespace emu
