// The platform's view of the world outside the process: fixed file names, the game's primary and
// market OVX images, the EEPROM and static-RAM images (read at start, zero-filled when missing, a
// start refused when one is there but cannot be read; written back by image_store.h), the device list file, and the media files the OVX library asks
// for by name.
// Every buffer here comes from the guest heap: the game may be handed pointers into any of them.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_record.h"
#include "base/types.h"

namespace platform {

constexpr size_t kEepromSize = 512;
constexpr u32 kSramWords = 0x20000;
constexpr size_t kSramSize = kSramWords * sizeof(u32);
constexpr int kMediaRecords = 128;
constexpr size_t kDeviceListLineLength = 198;

// Fixed configuration (section "General"; no file is read for it).
constexpr const char* kDefaultVgrFile = "zv5.ovx";
constexpr const char* kDefaultVgrFile2 = "market.ovx";
constexpr const char* kDefaultEepromFile = "EEprom.bin";
constexpr const char* kDefaultSramFile = "Sramzv.bin";
constexpr const char* kDefaultDeviceList = "zv5.cfg";
// The simulated hopper's contents in the machine folder: a line "Coins=N" (comments after ';').
// Without the file the hopper is empty.
constexpr const char* kDefaultHopperFile = "hopper.cfg";
constexpr u32 kMaxHopperCoins = 100000;
// The most a text file of the machine folder (the INI file, the device list, the hopper file) is
// read to: lines of a few dozen characters, a few hundred bytes in all; a file far beyond that is
// none of them and is not read.
constexpr size_t kMachineTextFileLimit = size_t(1) << 20;

// Error texts of env_init.
constexpr const char* kErrorPrimaryOvx = "Could not create primary OVX image file";
constexpr const char* kErrorEeprom = "Could not create EEprom image file";
constexpr const char* kErrorSram = "Could not create Sram image file";
constexpr const char* kErrorDeviceList = "Could not get the RizEriz vars from ZV5.CFG file";

// Identifier machine control writes into and checks in its options record.
constexpr int kOptionsId = 0x1234;

// A loaded image. `in_rom`: the buffer lies inside the game image (not ours to free).
struct EnvImage {
  u8* buffer = nullptr;
  std::string name;
  i32 size = 0;
  bool in_rom = false;
};

// Folder that relative file names are taken from (the game's folder); "." unless set.
void env_set_directory(std::string directory);
std::string env_directory();

// Loads everything at start-up. Returns "" or one of the error texts above (an image's text followed
// by ": " and the line naming the file, when it is there but could not be read). The INI file name is not
// read (the settings are fixed); the driver name is kept for env_get_video_driver_kind.
std::string env_init(const char* ini_file, const char* driver_name);

// Writes the fixed value of `key` into `out` (at most size - 1 characters and a NUL); an unknown key
// leaves `out` as it was. Always 1.
int env_get_setting(const char* section, const char* key, char* out, size_t size);

// The value of `key` in the [General] section of the machine's INI file (section and key without
// regard to case, blanks around them and comments after ';' dropped), read as the machine folder's
// other text files are; nullopt when the file or the key is not there.
std::optional<std::string> env_ini_general_value(const std::string& ini_file, std::string_view key);
// The same from the INI file's text.
std::optional<std::string> env_parse_ini_general(std::istream& in, std::string_view key);

// Reads the device list file; 1 when read, 0 for an empty path or a file that can't be opened.
int env_read_device_list(const char* path);
// The coins a hopper file holds: the last "Coins=N" line, N decimal and at most kMaxHopperCoins
// (more is a full hopper of that many); nullopt when no line says how many. With `key`
// "Unsettled=", the coins of a collect the machine had not finished booking, read the same way.
std::optional<u32> env_parse_hopper_file(std::istream& in, std::string_view key = "Coins=");
// The coin count env_init read from the machine folder's hopper file (0 without one).
u32 env_get_hopper_coins();
// The hopper file's unsettled coins at env_init (0 without the line).
u32 env_get_hopper_unsettled();
// The hopper file env_init read ("" without one): the hopper writes its coins back there.
std::string env_hopper_file();
// The device list's text: driver masks and market id from its lines, everything else as if the
// file had no lines for it (masks and id 0).
void env_parse_device_list(std::istream& in);
// The next cleaned line: leading blanks and tabs skipped, cut at ';' or the line end, at most
// kDeviceListLineLength characters (the rest of a longer line comes as the next line); "" for an empty or comment line; nullopt at the end.
std::optional<std::string> env_read_line(std::istream& in);

// Loads `name` into `image`. `size` -1: the file as stored (fails when absent); otherwise exactly
// `size` bytes, the file's contents padded with zeros or cut (zeros when the file is absent). Names
// holding ".ovx" other than "market.ovx" are looked up in the ROM file system first. With a size, a
// file that is there but cannot be read (permissions, an I/O error) fails: the line that names it
// and the reason goes to the log and into `refusal` (when given), and nothing is loaded.
int env_load_image(EnvImage& image, const char* name, i32 size, std::string* refusal = nullptr);

// A media file by name: its buffer or null. `size` (may be null) receives the length, 0 for the
// primary image and -1 for a file inside the ROM file system. Names come from game resources: an
// absolute name or one with a ".." part is refused, '\' separates folders.
u8* env_find_media_file(const char* name, i32* size);

u8* env_get_rom_graph_start_add();
u8* env_get_market_image();
u8* env_get_eeprom_image();
u8* env_get_sram_image();

// Static-RAM words (host byte order, as the SH-4 sees them); indexes outside 0..kSramWords - 1 read
// 0 and are not written.
u32 env_read_sram_word(i32 index);
void env_write_sram_word(i32 index, u32 value);
void env_read_sram_block(i32 first, u32* words, i32 count);
void env_write_sram_block(i32 first, const u32* words, i32 count);
int env_sram_is_blank();

// The machine-memory images (EEPROM, then static RAM) as loaded, and the file each is written back
// to: the file it was read from, else its name in the environment's folder.
struct MemoryImage {
  u8* buffer = nullptr;
  size_t size = 0;
  std::string path;
};
std::vector<MemoryImage> env_memory_images();

// Driver masks from the device list (devices 27, 40-44; 0 for any other number): bit k is row k of
// the device's driver table, row 7 autodetect.
int env_get_device_types(int device);  // default-driver mask
int env_get_device_flags(int device);  // alternate-driver mask
u32 env_get_market_id();

enum class VideoDriverKind { kOpenGL, kSoftware, kQvb };
const std::string& env_get_video_driver_name();
// "QVB1LC" the QVB driver, "SOFTWARE" the software driver, any other name OpenGL (exact match).
VideoDriverKind env_get_video_driver_kind();

int pcw_options_id_a();
int pcw_options_id_b();
int pcw_options_id_c();

// Frees the images (primary, market, EEPROM, static RAM; nothing of an image in the ROM) and the
// media files' buffers. The run's libraries have let go of them (the machine's stop shuts them
// down first).
void env_free_images();
// The media files of one run: renewed, their buffers are freed; new while none is held.
base::RunRecord env_media_run_record();

}  // namespace platform
