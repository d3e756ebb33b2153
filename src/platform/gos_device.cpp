// The device table (50 rows, row n serving device n), the device calls and the driver tables of
// the peripheral devices. Concrete drivers put their entries in with gos_register_device (built-in
// devices) or through gos_driver_table (makes of the peripherals).
#include <algorithm>

#include "platform/gos_private.h"
#include "platform/gos_state.h"

namespace gos {
namespace {

// Device calls read the live rows in g_state.devtab, each under its own row mutex. The Tables
// below hold templates, which reach the live table when gos_install_device copies one in.
constexpr DeviceState& g_state = g_gos.devices;

// The makes of one peripheral; names and rows are parallel arrays indexed by kind.
struct DriverTable {
  int device;
  const char* names[kDriverRows];
  gos_device rows[kDriverRows];
};

struct Tables {
  std::mutex mutex;  // guards the static table
  gos_device board[kDeviceCount];
  DriverTable drivers[6];
};

// Answers 0, which callers can tell from the 1 of gos_setfp and the -1 of gos_dev_error.
int control_zero(gos_device*, intptr_t, intptr_t, intptr_t) { return 0; }

bool valid_device(int device) { return device >= 0 && device < kDeviceCount; }

// Row k of a driver table: kind k, or the empty kind when the make has no name.
void fill_driver_table(DriverTable& t, int device, std::initializer_list<const char*> names) {
  // The list length is not checked here, so it must not exceed kDriverRows.
  t.device = device;
  int k = 0;
  for (const char* name : names) {
    t.names[k] = name;
    t.rows[k] = gos_default_row(device);
    // In the DEV_COIN list, "QL" at index 3 keeps kind 3, while the empty names at 4 to 7 make
    // those rows kKindEmpty.
    t.rows[k].kind = *name ? k : kKindEmpty;
    ++k;
  }
}

// Entries that a row names as "succeeds" take the shared succeeding entry.
void succeed_all(gos_device& r) {
  // The seek entry is not in this list, so it goes on failing even in a row treated this way.
  for (gos_dev_fn gos_device::*slot : {&gos_device::init, &gos_device::open, &gos_device::close, &gos_device::read,
                                       &gos_device::write, &gos_device::getc, &gos_device::putc, &gos_device::control,
                                       &gos_device::entry13, &gos_device::entry14})
    r.*slot = gos_setfp;
}

void simulated_present(gos_device& r) { r.entry13 = r.entry14 = gos_setfp; }

// Built on the first call, once even if several threads arrive together. The object is never
// deleted, so pointers into it stay good until the process ends.
Tables& tables() {
  static Tables* t = [] {
    auto* t = new Tables;
    // Every row starts from the default, so the assignments that follow state only the
    // differences.
    for (int n = 0; n < kDeviceCount; ++n) t->board[n] = gos_default_row(n);
    gos_device* b = t->board;
    b[2].control = gos_setfp;
    simulated_present(b[2]);
    b[DEV_SPI].control = control_zero;
    for (int n : {int(DEV_MECH_METERS), int(DEV_FANS), int(DEV_BATTERY), int(DEV_EEPROM)}) b[n].control = gos_setfp;
    b[DEV_HOPPER].init = gos_dev_error;  // nothing answers until a make is installed
    b[DEV_COMMS].write = gos_setfp;      // the host link drops what is written
    b[DEV_COMMS].port = 4;

    DriverTable* d = t->drivers;
    fill_driver_table(d[0], DEV_COIN, {"None", "Norvect", "CC-62", "QL", "", "", "", ""});

    fill_driver_table(d[1], DEV_NOTE, {"None", "V2.2", "VFM4", "ID003", "Cash Code", "Mars", "", "Autodetect"});
    gos_device* note = d[1].rows;
    succeed_all(note[1]);
    for (int k : {1, 2, 3, 5}) {
      note[k].control = gos_setfp;
      note[k].port = 1;
    }
    // gos_autodetect_kind accepts only an answer of 1. Until a concrete driver replaces these
    // probes, kind 3 is passed over and kind 5 matches.
    note[3].probe = gos_dev_error;
    note[5].probe = gos_setfp;

    fill_driver_table(d[2], DEV_TOUCH, {"None", "Microtouch", "ELO", "", "", "", "", "Autodetect"});
    gos_device* touch = d[2].rows;
    for (int k : {1, 2}) {
      touch[k].init = gos_dev_error;
      simulated_present(touch[k]);
    }
    // The scan runs upwards and stops at the first match, so with these entries kind 2 is never
    // asked.
    touch[1].probe = gos_setfp;
    touch[2].control = gos_setfp;
    touch[2].probe = gos_dev_error;

    fill_driver_table(d[3], DEV_PRINTER, {"None", "Westrex", "Ithaca", "Seiko", "", "", "", ""});
    gos_device* printer = d[3].rows;
    for (int k : {1, 2, 3}) {
      printer[k].control = gos_setfp;
      printer[k].port = 2;
    }
    // Both kinds answer 1, and the lower one, 2, wins.
    printer[2].probe = printer[3].probe = gos_setfp;

    fill_driver_table(d[4], DEV_DISPLAY, {"None", "Norvect", "", "", "", "", "", ""});
    d[4].rows[1].control = gos_setfp;

    fill_driver_table(d[5], DEV_HOPPER, {"None", "Norvect", "Himecs", "", "", "", "", ""});
    gos_device* hopper = d[5].rows;
    hopper[1].init = hopper[2].init = gos_dev_error;
    simulated_present(hopper[1]);
    hopper[2].driver_word = 1;
    return t;
  }();
  return *t;
}

// Null means the device has no table of makes; each caller turns that into its own failure value.
DriverTable* driver_table(int device) {
  for (DriverTable& t : tables().drivers)
    if (t.device == device) return &t;
  return nullptr;
}

// The shared path of all device calls: the member pointer picks the entry. A device out of range
// and a null entry both give -1, the same value a failing entry returns.
int call(int device, gos_dev_fn gos_device::*slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
  check_task();
  if (!valid_device(device)) return -1;
  gos_dev_fn fn;
  {
    // The lock covers only the fetch of the entry. The entry then runs unlocked, so it may take
    // long or install a row for its own device without deadlocking on this mutex.
    std::lock_guard lock(g_state.row_mutex[device]);
    fn = g_state.devtab[device].*slot;
  }
  // The entry gets the address of the live row, not a copy, so what it writes there stays for
  // later calls.
  return fn ? fn(&g_state.devtab[device], a, b, c) : -1;
}

}  // namespace

int gos_setfp(gos_device*, intptr_t, intptr_t, intptr_t) { return 1; }
int gos_dev_error(gos_device*, intptr_t, intptr_t, intptr_t) { return -1; }

// Only init succeeds, so an unused row can be started, yet every other call set here reports
// failure.
gos_device gos_default_row(int number) {
  gos_device r;
  r.number = number;
  r.init = gos_setfp;
  r.open = r.close = r.read = r.write = r.seek = r.getc = r.putc = r.control = gos_dev_error;
  r.entry13 = r.entry14 = gos_dev_error;
  return r;
}

int gos_init(int device) { return call(device, &gos_device::init); }
int gos_open(int device, intptr_t a, intptr_t b) { return call(device, &gos_device::open, a, b); }
int gos_close(int device) { return call(device, &gos_device::close); }
int gos_read(int device, intptr_t a, intptr_t b) { return call(device, &gos_device::read, a, b); }
int gos_write(int device, intptr_t a, intptr_t b) { return call(device, &gos_device::write, a, b); }
int gos_getc(int device) { return call(device, &gos_device::getc); }
// Keeps the low eight bits, so -1 reaches the driver as 255.
int gos_putc(int device, int character) { return call(device, &gos_device::putc, character & 0xff); }
// The code takes the first of the three argument places, which leaves two for the caller.
int gos_control(int device, int code, intptr_t a, intptr_t b) {
  return call(device, &gos_device::control, code, a, b);
}

// Replaces the whole row under its lock. Neither the old row's close nor the new row's init is
// called, so the caller must see to both.
int gos_install_device(int device, const gos_device* row) {
  check_task();
  if (!valid_device(device) || !row) return -1;
  std::lock_guard lock(g_state.row_mutex[device]);
  g_state.devtab[device] = *row;
  return 1;
}

int gos_remove_device(int device) {
  check_task();
  if (!valid_device(device)) return -1;
  std::lock_guard lock(g_state.row_mutex[device]);
  g_state.devtab[device] = gos_default_row(device);
  return 1;
}

// Returns a copy, so later installs do not change it. A device out of range yields a default row
// numbered 0.
gos_device gos_device_row(int device) {
  if (!valid_device(device)) return gos_default_row(0);
  std::lock_guard lock(g_state.row_mutex[device]);
  return g_state.devtab[device];
}

const gos_device* sys_select_device_tables() { return tables().board; }

// Changes only the template; the live row follows when gos_start_devices next copies it.
void gos_register_device(const gos_device& row) {
  if (!valid_device(row.number)) return;
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  t.board[row.number] = row;
}

void gos_start_devices() {
  Tables& t = tables();
  for (int n = 0; n < kDeviceCount; ++n) {
    {
      std::lock_guard lock(t.mutex);
      // The lock order is the table mutex first, then the row mutex taken inside
      // gos_install_device.
      gos_install_device(n, &t.board[n]);
    }
    // Runs after the table mutex is released, so an init entry may itself register a device. The
    // result is ignored, so one failing device does not stop the rest.
    gos_init(n);
  }
}

// Hands out the static rows for editing in place. An edit shows at the next gos_install_driver,
// not in a row already copied to the live table.
gos_device* gos_driver_table(int device) {
  DriverTable* t = driver_table(device);
  return t ? t->rows : nullptr;
}

const char* gos_driver_name(int device, int kind) {
  DriverTable* t = driver_table(device);
  return t && kind >= 0 && kind < kDriverRows ? t->names[kind] : "";
}

int gos_autodetect_kind(int device) {
  DriverTable* t = driver_table(device);
  if (!t) return -1;
  for (int k = 0; k < kDriverRows; ++k) {
    gos_device& r = t->rows[k];
    if (r.probe && r.probe(&r, 0, 0, 0) == 1) return k;
  }
  return -1;
}

// Bit k of the mask permits kind k: mask 0x6 admits kinds 1 and 2. A kind with a clear bit or out
// of range installs row 0 and returns 0. Autodetection does not consult the mask, and if it finds
// nothing the live row stays as it was.
int gos_install_driver(int device, int kind, u32 alternate_mask) {
  DriverTable* t = driver_table(device);
  if (!t) return -1;
  int row = 0;
  if (kind == kKindAutodetect) {
    row = gos_autodetect_kind(device);
    if (row < 0) return -1;
  } else if (kind > 0 && kind < kDriverRows && ((alternate_mask >> kind) & 1)) {
    row = kind;
  }
  gos_install_device(device, &t->rows[row]);
  return row;
}

}  // namespace gos
