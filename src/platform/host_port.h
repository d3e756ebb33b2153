// What the platform reads of the layers above it, as one record the machine fills once at its start
// (machine/machine.cpp) and takes away at its stop. Tests replace the record, never single entries;
// a null entry, or no record, keeps the platform's own stand-in.
#pragma once

#include "base/types.h"

namespace platform {

struct HostPort {
  // A file of the game's ROM file system (host pointer to its bytes) or null; the primary OVX file
  // is looked for there before the disk. Stand-in: nothing is found.
  const u8* (*rom_file)(const char* name) = nullptr;
  // A meter's value, read inside machine control's critical region (the operator's data screens).
  // Stand-in: the static-RAM word as it stands.
  u32 (*read_meter)(u32 meter) = nullptr;
  // The mixer's pull: `count` signed 32-bit samples for the host sound output and recordings; the
  // result is not used. Stand-in: silence.
  int (*sound_fill)(i32* buffer, int count, int silent_limit) = nullptr;
  // Machine control's word on the memory running out (it raises the panic that names it), before
  // the kernel's own report. Stand-in: the kernel's report alone.
  void (*out_of_memory)(int kind) = nullptr;
  // Machine control's critical region, which every change of meters and logs holds: the memory
  // images are copied for writing back inside it, so no meter or log is half changed in the copy.
  // Enter gives 1 when held. Stand-in: copies are taken as they stand.
  int (*enter_critical_region)() = nullptr;
  int (*leave_critical_region)() = nullptr;
  // A printer's report to machine control ({var1, var2} of its printer message: 4 print finished).
  // Stand-in: nobody hears it.
  void (*printer_event)(i32 var1, i32 var2) = nullptr;
};

// The record must outlive its use: pass null before it goes.
void set_host_port(const HostPort* port);
const HostPort& host_port();

}  // namespace platform
