// ROM database files on disk that claim a length far beyond what they store (a sparse file uses no
// disk for its holes): the first word of the input is the claimed length in MiB (below 1 TiB), the
// rest the file's first bytes. Whatever the claim, the records listed stay within what a table may
// hold, and the memory limit the harness runs with sees what they cost.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "emu/rom_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  u32 mib = 0;
  std::memcpy(&mib, data, 4);
  const off_t claimed = off_t(mib % (1u << 20)) << 20;
  char path[] = "/tmp/zv5-romdb-fuzz-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  unlink(path);
  const size_t head = size - 4;
  if (write(fd, data + 4, head) != ssize_t(head) || ftruncate(fd, std::max<off_t>(claimed, off_t(head))) != 0) {
    close(fd);
    return 0;
  }
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return 0;
  }
  emu::RomDbFile db;
  std::string error;
  if (emu::read_rom_database(file, "fuzz.bin", &db, &error)) {
    if (db.records.size() > emu::kRomDbMaxTableCount || db.records.size() != db.offsets.size()) __builtin_trap();
  } else if (error.find("fuzz.bin") == std::string::npos) {
    __builtin_trap();  // a refusal names the file
  }
  fclose(file);
  return 0;
}
