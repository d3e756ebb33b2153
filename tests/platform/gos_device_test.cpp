/*
 * Checks how gos_* calls find a device's row in the device table and run the entry held there. The
 * fixture starts the devices before each test, so a test begins with the started table, changes it
 * through install, remove, register or autodetect, and then looks at return values and at the live
 * row. Whole rows are compared with row_difference, which gives an empty string for equal rows.
 * The fake driver functions report through the shared g_fake, which has to be reset before a test
 * relies on it.
 */
#include <cstring>
#include <vector>

#include "gos_test_util.h"

namespace {

using namespace gostest;
using namespace gos;

class GosDeviceTest : public GosTest {
 protected:
  void SetUp() override {
    GosTest::SetUp();
    // Runs after the base set-up, and once per test, so rows installed by an earlier test should
    // not decide the outcome of the next one.
    gos_start_devices();
  }
};

// Compares two rows word by word, naming the first word that differs.
std::string row_difference(const gos_device& a, const gos_device& b) {
  struct Word {
    const char* name;
    bool same;
  };
  // All 19 words are compared up front and the first false one is reported. A word added to
  // gos_device has to be added here too, or a difference in it goes unnoticed.
  const Word words[] = {
      {"number", a.number == b.number}, {"init", a.init == b.init},          {"open", a.open == b.open},
      {"close", a.close == b.close},    {"read", a.read == b.read},          {"write", a.write == b.write},
      {"seek", a.seek == b.seek},       {"getc", a.getc == b.getc},          {"putc", a.putc == b.putc},
      {"control", a.control == b.control}, {"port", a.port == b.port},      {"word11", a.word11 == b.word11},
      {"word12", a.word12 == b.word12}, {"entry13", a.entry13 == b.entry13}, {"entry14", a.entry14 == b.entry14},
      {"word15", a.word15 == b.word15}, {"driver_word", a.driver_word == b.driver_word},
      {"kind", a.kind == b.kind},       {"probe", a.probe == b.probe},
  };
  for (const Word& w : words)
    if (!w.same) return w.name;
  // Tests compare the result with "", so a failure prints the name of the differing word.
  return "";
}

TEST_F(GosDeviceTest, DeviceNumbersOutOfRangeCallNothing) {
  // 50 must already be refused, so valid numbers end below it; -1 and -50 cover the negative side.
  for (int device : {-1, 50, 1000, -50}) {
    EXPECT_EQ(gos_init(device), -1) << device;
    EXPECT_EQ(gos_open(device, 0, 0), -1) << device;
    EXPECT_EQ(gos_close(device), -1) << device;
    EXPECT_EQ(gos_read(device, 0, 0), -1) << device;
    EXPECT_EQ(gos_write(device, 0, 0), -1) << device;
    EXPECT_EQ(gos_getc(device), -1) << device;
    EXPECT_EQ(gos_putc(device, 'a'), -1) << device;
    EXPECT_EQ(gos_control(device, 0, 0, 0), -1) << device;
    EXPECT_EQ(nrcontrol(device, 0, 0, 0), -1) << device;
    // Asking for a default row is allowed even for a bad number. The row handed over is usable, so
    // the refusal below has to come from the device argument.
    gos_device row = gos_default_row(device);
    EXPECT_EQ(gos_install_device(device, &row), -1) << device;
    EXPECT_EQ(gos_remove_device(device), -1) << device;
  }
  EXPECT_EQ(gos_install_device(5, nullptr), -1);
}

TEST_F(GosDeviceTest, BuiltInRowsAnswerAsTheBoardTableSays) {
  // Holds the expected return value of each call, in the order the loop makes them.
  struct Case {
    const char* name;
    int device;
    int init, open, read, write, control;
  };
  // -1 is the answer of an entry that does nothing useful, so a row of -1 after init means only
  // init succeeds. The hopper differs: even its init gives -1 until a driver is installed.
  const Case cases[] = {
      {"display before set-up", DEV_DISPLAY, 1, -1, -1, -1, -1},
      {"coin acceptor before set-up", DEV_COIN, 1, -1, -1, -1, -1},
      {"hopper before set-up", DEV_HOPPER, -1, -1, -1, -1, -1},
      {"device 2", 2, 1, -1, -1, -1, 1},
      {"driver-board SPI", DEV_SPI, 1, -1, -1, -1, 0},
      {"mechanical meters", DEV_MECH_METERS, 1, -1, -1, -1, 1},
      {"fans", DEV_FANS, 1, -1, -1, -1, 1},
      {"battery", DEV_BATTERY, 1, -1, -1, -1, 1},
      {"comms drops writes", DEV_COMMS, 1, -1, -1, 1, -1},
      {"unnamed device", 7, 1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gos_init(c.device), c.init) << c.name;
    EXPECT_EQ(gos_open(c.device, 0, 0), c.open) << c.name;
    EXPECT_EQ(gos_read(c.device, 0, 0), c.read) << c.name;
    EXPECT_EQ(gos_write(c.device, 0, 0), c.write) << c.name;
    // Only control code 1 is tried, so the table says nothing about other codes.
    EXPECT_EQ(gos_control(c.device, 1, 0, 0), c.control) << c.name;
    EXPECT_EQ(gos_device_row(c.device).number, c.device) << c.name;
  }
  EXPECT_EQ(gos_device_row(DEV_COMMS).port, 4);
}

// A small fake driver: records what reaches it.
struct FakeLog {
  std::vector<std::string> calls;
  // Points at the row passed to the latest putc or control call. It is borrowed, not owned.
  gos_device* row = nullptr;
};
// Row entries are plain function pointers and cannot capture anything, so the fakes have to record
// into a global.
FakeLog g_fake;

// Returns the character it was given, which lets the caller see what was left of it on the way to
// the driver.
int fake_putc(gos_device* row, intptr_t c, intptr_t, intptr_t) {
  g_fake.row = row;
  g_fake.calls.push_back("putc " + std::to_string(c));
  return int(c);
}
// Returns 5 because the built-in rows answer -1, 0 or 1, so a 5 can only have come from here.
int fake_control(gos_device* row, intptr_t code, intptr_t a, intptr_t b) {
  g_fake.row = row;
  g_fake.calls.push_back("control " + std::to_string(code) + " " + std::to_string(a) + " " + std::to_string(b));
  return 5;
}
// Leaves no record in g_fake; the filled buffer and the returned length are the evidence that it
// ran.
int fake_read(gos_device* row, intptr_t a, intptr_t b, intptr_t) {
  // Host callers may pass a host pointer and a length.
  std::memset(reinterpret_cast<void*>(a), 0x42, size_t(b));
  return int(b);
}

TEST_F(GosDeviceTest, InstalledDriverGetsItsRowAndArguments) {
  g_fake = {};
  // Starting from the default row keeps working entries in every slot the test does not replace.
  gos_device row = gos_default_row(DEV_PRINTER);
  row.putc = fake_putc;
  row.control = fake_control;
  row.read = fake_read;
  row.port = 2;
  ASSERT_EQ(gos_install_device(DEV_PRINTER, &row), 1);
  // 0x1A5 is 421; masking with 0xFF leaves 0xA5, which is the "putc 165" expected in the log
  // below.
  EXPECT_EQ(gos_putc(DEV_PRINTER, 0x1A5), 0xA5) << "only the low 8 bits of the character";
  // -1 arrives as 255, so a character can't come back looking like the -1 error result.
  EXPECT_EQ(nrputc(DEV_PRINTER, -1), 0xFF);
  EXPECT_EQ(gos_control(DEV_PRINTER, 18, 3, -4), 5);
  char buffer[8] = {};
  EXPECT_EQ(gos_read(DEV_PRINTER, reinterpret_cast<intptr_t>(buffer), 8), 8);
  EXPECT_EQ(buffer[7], 0x42);
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"putc 165", "putc 255", "control 18 3 -4"}));
  gos_device live = gos_device_row(DEV_PRINTER);
  EXPECT_EQ(row_difference(live, row), "");
  EXPECT_EQ(g_fake.row->port, 2) << "the entry gets the live row";

  // Has to follow the live-row checks above, because removal puts the default row back in the
  // table.
  EXPECT_EQ(gos_remove_device(DEV_PRINTER), 1);
  EXPECT_EQ(row_difference(gos_device_row(DEV_PRINTER), gos_default_row(DEV_PRINTER)), "");
  EXPECT_EQ(gos_control(DEV_PRINTER, 18, 0, 0), -1);
}

TEST_F(GosDeviceTest, RemovedDeviceReadsAsTheDefaultRow) {
  gos_device row = gos_default_row(99);  // a row carrying another number
  row.control = fake_control;
  gos_install_device(DEV_COIN, &row);
  EXPECT_EQ(gos_device_row(DEV_COIN).number, 99) << "an install copies all 19 words";
  // The default row is rebuilt from the device argument, not from the number in the installed row,
  // so the 99 disappears.
  gos_remove_device(DEV_COIN);
  gos_device live = gos_device_row(DEV_COIN);
  EXPECT_EQ(row_difference(live, gos_default_row(DEV_COIN)), "");
  EXPECT_EQ(live.number, DEV_COIN);
}

TEST_F(GosDeviceTest, RegisteredBuiltInDriverIsInitialisedAtStart) {
  // Static storage lets the captureless lambda below reach the counter. It is zeroed on the next
  // line so that a repeated run in the same process starts from 0.
  static std::atomic<int> inits{0};
  inits = 0;
  gos_device row = gos_default_row(DEV_SRAM);
  row.init = [](gos_device* r, intptr_t, intptr_t, intptr_t) {
    ++inits;
    return r->number == DEV_SRAM ? 1 : -1;
  };
  gos_register_device(row);
  // The fixture has already started the devices once, without this row, so a second start is
  // needed for the registration to take effect.
  gos_start_devices();
  // Checked before the explicit gos_init below, which raises the count to 2.
  EXPECT_EQ(inits.load(), 1);
  EXPECT_EQ(gos_init(DEV_SRAM), 1);
  EXPECT_EQ(sys_select_device_tables()[DEV_SRAM].init, row.init);
  // Registers the default row again, so that a later start does not run the counting init.
  gos_register_device(gos_default_row(DEV_SRAM));
}

TEST_F(GosDeviceTest, AutodetectPicksTheFirstRowWhoseProbeAnswers) {
  // A kind of -1 means no row's probe answered, and make is then unused.
  struct Case {
    int device;
    int kind;
    const char* make;
  };
  const Case cases[] = {
      {DEV_NOTE, 5, "Mars"}, {DEV_PRINTER, 2, "Ithaca"}, {DEV_TOUCH, 1, "Microtouch"},
      {DEV_COIN, -1, ""},    {DEV_DISPLAY, -1, ""},      {DEV_HOPPER, -1, ""},
      {DEV_KEYS, -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gos_autodetect_kind(c.device), c.kind) << c.device;
    // -1 is not a valid row index, so the name is only looked up for a detected kind.
    if (c.kind >= 0) {
      EXPECT_STREQ(gos_driver_name(c.device, c.kind), c.make) << c.device;
    }
  }
}

TEST_F(GosDeviceTest, DriverTablesCarryKindsPortsAndProbes) {
  for (int device : {DEV_COIN, DEV_NOTE, DEV_TOUCH, DEV_PRINTER, DEV_DISPLAY, DEV_HOPPER}) {
    gos_device* rows = gos_driver_table(device);
    ASSERT_NE(rows, nullptr) << device;
    for (int k = 0; k < kDriverRows; ++k) {
      EXPECT_EQ(rows[k].number, device) << device << " row " << k;
      // An empty name marks an unused row. The name is dereferenced directly, so gos_driver_name
      // has to return a string, not null, for those rows as well.
      bool empty = *gos_driver_name(device, k) == 0;
      EXPECT_EQ(rows[k].kind, empty ? kKindEmpty : k) << device << " row " << k;
    }
  }
  EXPECT_EQ(gos_driver_table(DEV_KEYS), nullptr);
  gos_device* note = gos_driver_table(DEV_NOTE);
  // Entries are called straight from the driver table without installing the row, so the row
  // itself must be passed as the first argument.
  EXPECT_EQ(note[1].putc(&note[1], 0, 0, 0), 1) << "V2.2 answers everything";
  // A probe result of -1 means no answer, so autodetect passes over this row.
  EXPECT_EQ(note[3].probe(&note[3], 0, 0, 0), -1);
  EXPECT_EQ(note[1].port, 1);
  gos_device* hopper = gos_driver_table(DEV_HOPPER);
  EXPECT_EQ(hopper[0].init(&hopper[0], 0, 0, 0), 1);
  EXPECT_EQ(hopper[1].init(&hopper[1], 0, 0, 0), -1);
  EXPECT_EQ(hopper[2].driver_word, 1);
  EXPECT_EQ(gos_driver_table(DEV_PRINTER)[3].port, 2);
}

TEST_F(GosDeviceTest, InstallRuleFollowsKindAndMask) {
  // The installed field is both the expected return value and the index of the driver row that
  // should now be live; -1 means nothing was installed.
  struct Case {
    const char* name;
    int device, kind;
    u32 mask;
    int installed;
  };
  // Bit k of the mask permits kind k. Kind 2 needs 1 << 2 = 0x04; with 0x02 only kind 1 is
  // permitted, so the result falls back to row 0. Kind 7 asks for autodetect, which ignores the
  // mask: with mask 0 the note device still gets row 5, the one its probe finds.
  const Case cases[] = {
      {"kind 0", DEV_NOTE, 0, 0xFF, 0},
      {"kind with its mask bit", DEV_NOTE, 2, 0x04, 2},
      {"kind without its mask bit", DEV_NOTE, 2, 0x02, 0},
      {"autodetect", DEV_NOTE, 7, 0, 5},
      {"autodetect with no probe", DEV_COIN, 7, 0xFF, -1},
      {"no driver table", DEV_KEYS, 1, 0xFF, -1},
  };
  for (const Case& c : cases) {
    // Several cases use the same device, so the row left by the previous case is cleared first.
    gos_remove_device(c.device);
    EXPECT_EQ(gos_install_driver(c.device, c.kind, c.mask), c.installed) << c.name;
    // Also protects the lookup below: DEV_KEYS has no driver table, and -1 can't index one.
    if (c.installed >= 0) {
      EXPECT_EQ(row_difference(gos_device_row(c.device), gos_driver_table(c.device)[c.installed]), "") << c.name;
    }
  }
}

}  // namespace
