// Board access: port I/O and PCI configuration for an accelerator board, the two periodic frame
// timers, the cabinet's inputs and outputs (on this host: the front end's button deck) and the
// 64-bit helpers of the random-number generator.
#pragma once

#include <memory>

#include "base/types.h"

namespace platform {

// The port-I/O and physical-memory driver. The host has no such driver: the default reports that
// it cannot be made active, so every port and PCI access fails. Tests install a simulated board.
class PortDriver {
 public:
  virtual ~PortDriver() = default;
  virtual bool active() = 0;
  virtual u32 in(u16 port, int width) = 0;  // width 1, 2 or 4 bytes
  virtual void out(u16 port, u32 value, int width) = 0;
  virtual void* map_physical(u64 address, u32 size) = 0;
  // The host wrote a register of a mapped register block. Hardware sees such writes by itself; a
  // simulated device is woken by this.
  virtual void register_written(const void* address) {}
  // The host waits on a mapped device. Hardware runs on meanwhile; a simulated device shares the
  // host's processors and may not have run at all, so it is given its turn here: a poll then
  // counts the device's time as well as the host's.
  virtual void host_waited() {}
};
// Replaces the driver (null restores "no driver") and closes the current handle.
void pcw_set_port_driver(std::unique_ptr<PortDriver> driver);

constexpr int kBoardType = 3;
constexpr u16 kPciAddressPort = 0xCF8;
constexpr u16 kPciDataPort = 0xCFC;
constexpr int kPeriodicEntries = 2;
constexpr int kPeriodicMs = 17;
constexpr int kKeyPollMs = 50;

int pcw_port_open();
void pcw_port_close();
void* pcw_map_physical(u64 address, u32 size);
void pcw_register_written(const void* address);
void pcw_host_waited();
i32 pcw_pci_read_config(u32 device_address, u32 reg, int width);
i32 pcw_pci_write_config(u32 device_address, u32 reg, int width, u32 value);
i32 pcw_pci_find_device(i32 after, u32 id);

using PeriodicFn = void (*)();
int pcw_set_periodic(int id, PeriodicFn function);
void pcw_periodic_dispatch(int timer_id);
void pcw_kill_periodic();
int pcw_periodic_count(int entry);  // calls made by that entry's timer (tests, diagnostics)

int sys_get_board_type();
u32 sys_read_player_keys();
u32 sys_read_key_switches();
u32 sys_read_door_inputs();
u32 sys_read_security_input();
int sys_set_security_output(int on);
int sys_read_door_latch();
int sys_clear_door_latch();
int sys_set_output(int group, int byte, int mask);
int sys_clear_output(int group, int byte, int mask);
int sys_top_screen_present();
int sys_set_lamp_enable(int flag);
int sys_set_door_mode(int flag);
int pcw_lamp_on(int lamp_byte, int bit);
int pcw_lamp_off(int lamp_byte, int bit);
int pcw_get_input(int group, int byte);
int pcw_set_output(int group, int byte, int mask);
int pcw_clear_output(int group, int byte, int mask);
int pcw_key_poll_period();
void pcw_door_code_output(u32 a, u32 b, u32 c, u32 d);
// The code last handed to the door-code outputs (they drive nothing on this board).
u32 pcw_last_door_code();

i64 pcw_neg64(i64 value);
u64 pcw_mul32(u32 a, u32 b);
i64 pcw_sub64(i64 a, i64 b);
u64 pcw_divmod_m31(i64 value);

}  // namespace platform
