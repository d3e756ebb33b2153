// Data export: the machine identification text, the options EEPROM and the whole static RAM sent
// as an LZW archive over the SPI link to a collecting device, by the task "spi_data_export" while
// the screen shows its progress.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "base/guest_memory.h"
#include "control/control.h"
#include "control/game_api.h"
#include "platform/gos.h"
#include "platform/pcw_drv.h"
#include "screens/lzw_writer.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {
namespace {

constexpr const char* kModule = "Control/Omm/dataxport";
constexpr int kSpiSend = 1, kSpiEnable = 2, kSpiBusy = 3;
constexpr int kSramRead = 11;
constexpr int kBlockBytes = 64;
constexpr int kSramPieceWords = 64;
constexpr u32 kSramWords = 0x20000;
constexpr size_t kTextBuffer = 1024, kEepromImage = 1024;
constexpr int kAuditKey = 1;

struct Export {
  // Shared with the task: plain words the screen reads for its status.
  std::atomic<i32> remaining{0};
  std::atomic<const char*> name{""};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};  // the collecting device refused a piece
  // Built on the screen's task before the export's starts: its values come from the game, whose
  // functions run on the monitor's task.
  std::string text;
  std::atomic<gos::gos_pid> task{-1};
  bool link_ready = false;
};
Export g_export;

std::string status_value(i32) {
  if (g_export.failed) return "DATA EXPORT FAILED - the collector took no data";
  const i32 left = g_export.remaining.load();
  if (left <= 0) return "                       IDLE";
  return format("EXPORTING %15s - %5d bytes remaining", g_export.name.load(), left);
}

const PromptLine kPrompt[] = {{kPlainLine, "TEST MODE - DATA EXPORT", at(3, 28), nullptr, 40},
                              {kNext, "- Press to start data export", at(25, 20)},
                              {kExit, "- Press to return to previous menu", at(26, 20)},
                              {kAuditOff, "- Turn off to exit", at(27, 20)}};
const PromptLine kNoDevice[] = {{kPlainLine, "No collecting device is connected to the SPI link:", at(9, 14)},
                                {kPlainLine, "data export is not possible.", at(10, 14)}};

void draw_status() {
  const DataRow rows[] = {{"Data Transfer Status", at(5, 29), status_value, 0, at(6, 14), 50}};
  display_data_screen(rows);
}

// ---- Input readers ----------------------------------------------------------------------------------

struct MemoryInput {
  const u8* data;
  size_t size, at = 0;
};

int read_memory(u8* buffer, int length, void* context) {
  auto* in = static_cast<MemoryInput*>(context);
  if (g_export.stop || length <= 0) return 0;
  const size_t n = std::min(size_t(length), in->size - in->at);
  std::memcpy(buffer, in->data + in->at, n);
  in->at += n;
  g_export.remaining -= i32(n);
  return int(n);
}

// The static RAM a piece of 64 words at a time, through the static-RAM device.
struct SramInput {
  u32* piece;  // guest memory: the device writes it
  u32 next_word = 0;
  size_t have = 0, at = 0;
};

int read_sram(u8* buffer, int length, void* context) {
  auto* in = static_cast<SramInput*>(context);
  int given = 0;
  while (given < length && !g_export.stop) {
    if (in->at == in->have) {
      if (in->next_word >= kSramWords) break;
      platform::SramBlock block{i32(in->next_word), guest::to_guest(in->piece), kSramPieceWords};
      gos::gos_control(gos::DEV_SRAM, kSramRead, reinterpret_cast<intptr_t>(&block), 0);
      in->next_word += kSramPieceWords;
      in->have = kSramPieceWords * 4;
      in->at = 0;
    }
    const size_t n = std::min(size_t(length - given), in->have - in->at);
    std::memcpy(buffer + given, reinterpret_cast<const u8*>(in->piece) + in->at, n);
    in->at += n;
    given += int(n);
  }
  g_export.remaining -= given;
  return given;
}

// ---- Output to the SPI link ---------------------------------------------------------------------------

struct SpiOutput {
  u8* block;  // kBlockBytes
  int fill = 0;
  bool refused = false;  // the collector refused a block: nothing more goes
};

void wait_link() {
  while (gos::gos_control(gos::DEV_SPI, kSpiBusy, 0, 0) > 0) gos::nryield();
}

bool send(SpiOutput* out, int n) {
  if (!out->refused) out->refused = gos::gos_control(gos::DEV_SPI, kSpiSend, reinterpret_cast<intptr_t>(out->block), n) != 1;
  return !out->refused;
}

int write_spi(const u8* bytes, int length, void* context) {
  auto* out = static_cast<SpiOutput*>(context);
  int taken = 0;
  while (out->fill + (length - taken) >= kBlockBytes) {
    const int n = kBlockBytes - out->fill;
    std::memcpy(out->block + out->fill, bytes + taken, size_t(n));
    taken += n;
    wait_link();
    out->fill = 0;
    if (!send(out, kBlockBytes)) return taken - n;
  }
  std::memcpy(out->block + out->fill, bytes + taken, size_t(length - taken));
  out->fill += length - taken;
  return length;
}

// The flusher has no answer of its own: a refused last block is the output's refusal, which the
// export asks after each entry.
void flush_spi(void* context) {
  auto* out = static_cast<SpiOutput*>(context);
  if (out->fill == 0) return;
  wait_link();
  send(out, out->fill);
  wait_link();
  out->fill = 0;
}

// ---- The task -------------------------------------------------------------------------------------------

// "Monolithic System", then a label and its value per line: the machine identification's rows as
// its screen shows them, the device drivers' last.
std::string identification_text() {
  std::string text = "Monolithic System\n\t";
  for (const DataRow& row : mchid_rows()) {
    text += format("%s%s%s%s", row.label, "\t", row.value(row.id).c_str(), "\n\t");
    gos::nryield();
  }
  // The original's buffer: what does not fit is left out.
  if (text.size() > kTextBuffer - 1) text.resize(kTextBuffer - 1);
  return text;
}

void export_task() {
  u8* block = static_cast<u8*>(guest::heap_calloc(kBlockBytes));
  u32* piece = static_cast<u32*>(guest::heap_calloc(kSramPieceWords * 4));
  lzw_writer* writer = lzw_writer_create(0, 0);
  SpiOutput out{block};
  auto done = [&] {
    // An entry cut short at its start is its header alone, still in the block: it goes too.
    if (block) flush_spi(&out);
    if (out.refused && !g_export.stop) g_export.failed = true;
    g_export.remaining = 0;
    gos::gos_control(gos::DEV_SPI, kSpiSend, 0, 0);
    lzw_writer_free(writer);
    guest::heap_free(block);
    guest::heap_free(piece);
    g_export.stop = false;
    g_export.task = -1;
  };
  if (!writer || !block || !piece) {
    done();
    return;
  }
  const std::string& text = g_export.text;
  g_export.name = "mach_opt.txt";
  g_export.remaining = i32(text.size());
  MemoryInput text_in{reinterpret_cast<const u8*>(text.data()), text.size()};
  auto sent = [&](int result) {
    if (result == 1 && !out.refused) return !g_export.stop;
    if (!g_export.stop) g_export.failed = true;
    return false;
  };
  if (!sent(lzw_writer_add(writer, "mach_opt.txt", &text_in, read_memory, &out, write_spi, flush_spi))) return done();

  u8 eeprom[kEepromImage] = {};
  if (gos::gos_read(gos::DEV_EEPROM, reinterpret_cast<intptr_t>(eeprom), control::kOptionsBlockSize) != 1) {
    gos::gos_module_panic(kModule, 1, "Unable to read machine options EEPROM!\n");
    return done();
  }
  g_export.name = "eeprom.bin";
  g_export.remaining = i32(kEepromImage);
  MemoryInput eeprom_in{eeprom, kEepromImage};
  if (!sent(lzw_writer_add(writer, "eeprom.bin", &eeprom_in, read_memory, &out, write_spi, flush_spi))) return done();

  g_export.name = "sramzv.bin";
  g_export.remaining = i32(kSramWords * 4);
  SramInput sram_in{piece};
  sent(lzw_writer_add(writer, "sramzv.bin", &sram_in, read_sram, &out, write_spi, flush_spi));
  g_export.stop = true;
  done();
}

void start_export() {
  if (g_export.task != -1) return;
  g_export.failed = false;
  g_export.text = identification_text();
  gos::gos_task_params params;
  params.stack_size = 4096;
  // The handle is the task's own sign that it runs: set before it can end.
  g_export.task = 0;
  const gos::gos_pid pid = gos::gos_create(export_task, "spi_data_export", params);
  if (pid == -1) {
    g_export.task = -1;
    gos::gos_module_panic(kModule, 2, "Could not create spi_data_export task!");
    return;
  }
  g_export.task = pid;
  if (gos::gos_resume(pid) == -1) {
    g_export.task = -1;
    gos::gos_module_panic(kModule, 3, "Could not resume spi_data_export task!");
  }
}

}  // namespace

i32 dataxport_main() {
  g_export.name = "";
  g_export.remaining = 0;
  g_export.stop = false;
  g_export.failed = false;
  g_export.task = -1;
  clear_screen();
  display_prompt_screen(kPrompt);
  draw_status();
  // Without a collecting device at the far end nothing could receive the archive.
  g_export.link_ready = gos::gos_control(gos::DEV_SPI, kSpiEnable, 1, 0) == 1;
  if (!g_export.link_ready) display_prompt_screen(kNoDevice);
  i32 t = kNothing;
  // The monitor's one-second tick is a message too: the status moves on while nobody presses.
  for (;;) {
    const control::msg_record m = receive();
    if (m.mtype == control::OPERATOR_KEY_MTYPE) {
      control::opm_message_default_handler(m);
      if (m.var1 == kAuditKey && m.var2 == 0) {
        t = kAuditOff;
        break;
      }
    } else if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
      const i32 token = i32(control::game_call_or(u32(kNothing), control::GameFn::kToo, u32(m.var1)));
      if (token == kExit) {
        t = kExit;
        break;
      }
      if (token == kNext) {
        if (g_export.link_ready) start_export();
      } else {
        control::opm_message_default_handler(m);
      }
    } else if (m.mtype != -1) {
      control::opm_message_default_handler(m);
    }
    display_prompt_screen(kPrompt);
    if (!g_export.link_ready) display_prompt_screen(kNoDevice);
    draw_status();
  }
  if (g_export.task != -1) {
    g_export.stop = true;
    while (g_export.task != -1) gos::nryield();
  }
  gos::gos_control(gos::DEV_SPI, kSpiEnable, 0, 0);
  return t;
}

base::RunRecord export_run_record() { return base::run_record<g_export>("screens: data export"); }

}  // namespace screens
