// What the standalone jackpot, the host link (interface, datalink, application layer) and the small
// machine services (fans, top screen, reserve, attract) share among themselves.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "base/types.h"
#include "control/control_private.h"

namespace control {

// ---- Message line ---------------------------------------------------------------------------------

// Replaces (or first adds) the text of a message-line entry at `priority`; an empty text removes it.
void message_line_replace(int* entry, const std::string& text, int priority, int line = 3);

// ---- Standalone jackpot -----------------------------------------------------------------------------

constexpr int kSapMaxLevels = 4;
constexpr u32 kSapFractionUnit = 100000000;  // a cent in units of the fraction

// A jackpot amount: whole cents and a fraction in units of 10^-8 cent (always below kSapFractionUnit).
struct sap_value {
  u32 cents;
  u32 fraction;
};
static_assert(sizeof(sap_value) == 8);

// Exact arithmetic on amounts. Sums saturate at 0xFFFFFFFF.99999999 cents; a difference that would
// go below zero is zero.
sap_value sap_add(sap_value a, sap_value b);
sap_value sap_sub(sap_value a, sap_value b);
int sap_compare(sap_value a, sap_value b);
sap_value sap_share(u32 bet_cents, u32 rate);

// A level as the game reads it (Get_Data_From_System_game2sys code 1).
struct sap_level {
  u32 increment_rate;  // 10^-8 units: 1,000,000 is 1%
  u32 reset_value;     // cents
  u32 limit;           // cents, 0 none
  u32 name;            // guest address of the level's name text
  sap_value amount;
  sap_value overflow;
  u32 overflow_rate;
};
static_assert(sizeof(sap_level) == 36);
static_assert(offsetof(sap_level, amount) == 16);
static_assert(offsetof(sap_level, overflow_rate) == 32);

// The eight meters of a level, in the order of the game's column numbers.
enum SapColumn : int { kSapAmount, kSapAmountFraction, kSapOverflow, kSapOverflowFraction, kSapTotalPaid,
                       kSapHits, kSapPaidHits, kSapLastHit, kSapColumns };
i32 sap_meter(int level, int column);  // level 0..3; -1 outside
constexpr i32 kSapLastWinMeter = 147, kSapLevelHitMeter = 513, kSapHitsWaitingMeter = 514;

bool sap_configured();  // the game answers game-data request 0 with non-zero
int sap_levels();       // the levels the game runs (0..4)
// Start-up: the records from the game's tables and the meters; restart of the hit counters.
void sap_start();
// After a static-RAM clear: every level back at its reset value.
void sap_reset();
void sap_display_levels();
// The game's system call.
i32 Get_Data_From_System_game2sys(i32 code, u32* p, u32* q);
// Increment by a bet (code 6) and the hit of level i (0-based): the win, 0 for none.
void sap_increment(u32 bet);
u32 sap_hit(int level);
int sap_level_hit();      // level just hit (1..4), 0 none
u32 sap_hits_waiting();
const sap_level* sap_record(int level);

// ---- Host link interface (egmnetif) -----------------------------------------------------------------

constexpr int kPacketSize = 128;
constexpr int kLinkPortCapacity = 400;
void lab_init();
int lab_open(u32 owner, u32 second, u32 third, u32 fourth);
const char* lab_get_version();
int lab_send_exception(int slot, const u8* data, int length);
int lab_send_bac(int slot, const u8* data, int length);
int lab_forward(int slot, u8* buffer);
u8* lab_peek_exception(int slot);
u8* lab_peek_bac(int slot);
void lab_free(int slot, u8* buffer);
int lab_count(int slot);
// Frames waiting on the query port (0 for a bad slot).
int lab_query_count(int slot);
int lab_receive(int slot, u8* destination);
int lab_application_slot();
// The slot the application layer and the datalink use (kept by the comms start; tests set it).
void lab_set_application_slot(int slot);
// Link init, the slot and the datalink tasks: run once by the application task.
void lab_comms_start();
void lab_shutdown();

// ---- Host datalink (egmdata) --------------------------------------------------------------------------

using host_packet = std::array<u8, kPacketSize>;

enum PacketClass : int { kClassStatus = 0, kClassEcho = 1, kClassVariation = 2, kClassMeters = 3,
                         kClassProgressive = 4, kClassTicket = 5 };

// Checksum of a packet (bytes 126 and 127) and of a host frame of `length` bytes.
u8 packet_xor(const u8* bytes, int first, int last);
void packet_stamp_checksum(u8* packet);
int com_packet_length(u8 type);

// Frame check results of com_receive_packet.
enum FrameCheck : int { kFrameGood = 0, kFrameNothing = 1, kFrameChecksum = 2, kFrameAddress = 3,
                        kFrameLength = 4 };
// Checks a received frame of `length` bytes (lengths, type, checksum, address; the timing window of
// transfers against `now_ms`); the frame's length in *frame_length when good.
int com_check_frame(const u8* frame, int length, u32 now_ms, int* frame_length);
// Counts of frames dropped by the receive task, by reason.
struct FrameCounts {
  u32 good, late, checksum, address, length;
};
FrameCounts com_frame_counts();

// The datalink's two pools: packets and received frames, and the exceptions pool of the link ports.
u8* com_getbuf();
u8* com_getbuf_exception();
void com_freebuf(u8* buffer);
void com_datalink_init();
void com_datalink_start();
void com_release();
int com_send_packet(u8* packet, int changed, int packet_class);
int com_receive_packet(u8* buffer);
void com_echo(const u8* frame);
void com_request_meters_packet();
void com_request_variation_packet();
// The progressive pair goes out at the datalink's next cycle.
void com_request_progressive_packets();
void com_request_game_meters_packet();
void com_request_ticket_packet();
void com_request_status_now();
// Byte 10 of the last variation packet sent: the linked-jackpot level.
u8 com_last_variation_level();
int com_wait_packet_sem();
int com_signal_packet_sem();
void com_reset_sequences();
// One 21 ms cycle of EGM_DATALINK at time now_ms (the task sleeps between sends through `pause`).
void com_datalink_cycle(u32 now_ms);
// The state the datalink task starts with: forced packets, every period from t.
void com_datalink_prepare(u32 t);
// The datalink's clock and pause: the monotonic millisecond clock and gos_sleepms, or a test's
// (test_seams().datalink_clock).
struct DatalinkClock {
  u32 (*now_ms)();
  void (*pause_ms)(int ms);
};
// Packet builders (also for tests).
void com_build_status(u8* packet);
void com_build_variation(u8* packet);
void com_build_meters(u8* packet);
void com_build_game_meters(u8* packet);
void com_build_ticket(u8* packet);
void com_build_progressive(u8* first, u8* second);
void com_datalink_shutdown();

// ---- Host application layer (egmappl) -----------------------------------------------------------------

struct GameHostOptions {
  u32 standalone_jackpot, linked_jackpot, linked_rule, pwp_first, pwp_second, setting14, setting13,
      setting12, setting12_unsupported, attract_interval;
};
const GameHostOptions& egm_options();
void egm_ask_game_options();
void egm_start();
void egm_reset_after_clear();
int com_status_flag(int n);
u8 com_status_byte(int n);
void com_set_bac_status_flag(int n);
void com_reset_bac_status_flag(int n);
void com_apply_bac_request(const u8* request);
u8 com_bac_status_byte(int n);
u8 com_take_bac_changes();
int com_pdb_set_status_flag(int n);
int com_pdb_reset_status_flag(int n);
u8 com_pdb_status_byte(int n);
u8 com_game_status_byte(int n);
u8 com_ticket_status_byte();
void com_set_config_bit(int n);
void com_reset_config_bit(int n);
u8 com_config_bits();
void com_send_pdb1_packet();
void com_send_pdb2_packet();
void com_idle_to_game_cycle();
void clear_ccce_transfer_message();
i32 game_control(i32 code, u32 a, u32 b);
i32 protocol_control(i32 code, u32 a, u32 b);
// The receive task's dispatch of a good frame (it forwards, echoes or frees the buffer).
void egm_dispatch(u8* buffer);
// The application task's handling of one forwarded frame.
void egm_handle(const u8* frame);
void egm_port_scan();
// The recovery end: the transfer texts of the current game again.
void egm_show_transfer_texts_again();
void egm_linked_jackpot_check();
u32 egm_host_value(int kind, int level);
void egm_set_port_states(i32 value);
void egm_shutdown();

// ---- Fans, top screen, reserve, attract --------------------------------------------------------------

void fan_start();
void fan_sample(u32 main_rpm, u32 video_rpm);
// Out of a game: the fan failures that waited for its end are reported now.
void fan_send_waiting();
struct FanState {
  bool main_failed, video_failed, main_waiting, video_waiting, popup_running;
  u32 main_average, video_average, check_countdown;
};
FanState fan_state();
// The scene of the cooling-fan warning while it shows, else -1.
i32 fan_warning_scene();
int top_screen_present();
int lcd_check_once();
void reserve_shutdown();
i32 reserve_seconds();
void attract_shutdown();
int attract_step();
void machine_services_shutdown();

int install_host_syscalls();
// Forgets the state of every module above (shut-down, or a new machine in the same process).
void host_shutdown();

}  // namespace control
