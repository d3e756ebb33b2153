#include "platform/env.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string_view>
#include <strings.h>
#include <system_error>
#include <vector>

#include "base/guest_memory.h"
#include "base/input_file.h"
#include "base/log.h"
#include "platform/host_port.h"
#include "platform/test_seams.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct DeviceKey {
  const char* key;
  int device;
};
constexpr std::array<DeviceKey, 6> kDeviceKeys = {{
    {"COIN_ACCEPTOR[", 40},
    {"BILL_ACCEPTOR[", 41},
    {"PRINTER[", 43},
    {"TOUCH_SCREEN[", 42},
    {"ALPHANUMERIC_DISPLAY[", 44},
    {"HOPPER[", 27},
}};
constexpr const char* kMarketIdKey = "MARKET_ID[";

struct Settings {
  const char* key;
  const char* value;
};
constexpr std::array<Settings, 6> kSettings = {{
    {"VgrFile", kDefaultVgrFile},
    {"VgrFile2", kDefaultVgrFile2},
    {"EEpromFile", kDefaultEepromFile},
    {"SramFile", kDefaultSramFile},
    {"RizErizCfg", kDefaultDeviceList},
    {"RfsRoot", ""},
}};

struct DeviceMasks {
  u8 types = 0;
  u8 flags = 0;
};

struct Env {
  std::string directory = ".";
  EnvImage primary;
  EnvImage market;
  EnvImage eeprom;
  EnvImage sram;
  std::array<EnvImage, kMediaRecords> media;
  std::mutex media_lock;
  std::array<DeviceMasks, kDeviceKeys.size()> devices;
  u32 market_id = 0;
  u32 hopper_coins = 0;
  u32 hopper_unsettled = 0;
  std::string hopper_file;
  std::string driver_name;
};

Env& env() {
  static Env state;
  return state;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

int device_slot(int device) {
  for (size_t i = 0; i < kDeviceKeys.size(); ++i) {
    if (kDeviceKeys[i].device == device) return static_cast<int>(i);
  }
  return -1;
}

// The parts of a relative name, '\' and '/' both separating folders. nullopt for a name that could
// reach outside the folder it is taken from: absolute, with a drive letter, or with a ".." part.
std::optional<std::vector<std::string>> split_relative_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// One path component below `folder`: the exact name when it exists, else the first entry (in name
// order) that matches without regard to case.
std::optional<fs::path> find_entry(const fs::path& folder, const std::string& part) {
  std::error_code error;
  fs::path exact = folder / part;
  if (fs::exists(exact, error)) return exact;
  std::optional<fs::path> found;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (equals_ignoring_case(entry, part) && (!found || entry < found->filename().string())) {
      found = it->path();
    }
  }
  return found;
}

// Host path of `name` below the environment's folder, matching each part without regard to case.
// Trusted names (the fixed configuration) may also be absolute. Whatever stands there: the reader
// (base/input_file.h) says when it is no file to read, so a start can tell why it did not read it.
std::optional<fs::path> resolve_name(const char* name, bool trusted) {
  if (!name || !*name) return std::nullopt;
  if (trusted && name[0] == '/') return fs::path(name);
  auto parts = split_relative_name(name);
  if (!parts) return std::nullopt;
  fs::path path = env().directory;
  for (const std::string& part : *parts) {
    auto next = find_entry(path, part);
    if (!next) return std::nullopt;
    path = *next;
  }
  return path;
}

// The text of a machine-folder file; nullopt when it is missing, or (said with what was found)
// when it is not one to read.
std::optional<std::string> read_machine_text(const char* name, const fs::path& path) {
  base::InputFileError error;
  auto bytes = base::read_input_file(path.string(), kMachineTextFileLimit, &error);
  if (!bytes) {
    if (error.fault != base::InputFault::kMissing) base::debug_printf("%s: %s; not read\n", name, error.text.c_str());
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

void release(EnvImage& image) {
  if (image.buffer && !image.in_rom) guest::heap_free(image.buffer);
  image = EnvImage{};
}

void release_media() {
  Env& e = env();
  std::lock_guard<std::mutex> hold(e.media_lock);
  for (EnvImage& record : e.media) release(record);
}

// Reads up to `max_digits` hexadecimal digits after optional blanks, as "%02x" and "%x" do (the
// latter also takes a "0x" prefix); nullopt when there are none.
std::optional<u32> scan_hex(const char*& p, size_t max_digits) {
  while (*p == ' ' || *p == '\t') ++p;
  if (max_digits > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
    p += 2;
  }
  u32 value = 0;
  size_t n = 0;
  for (; n < max_digits && std::isxdigit(static_cast<unsigned char>(*p)); ++n, ++p) {
    char c = *p;
    u32 digit = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value << 4 | digit;
  }
  if (n == 0) return std::nullopt;
  return value;
}

}  // namespace


void env_set_directory(std::string directory) {
  env().directory = directory.empty() ? "." : std::move(directory);
}

std::string env_directory() { return env().directory; }

int env_get_setting(const char*, const char* key, char* out, size_t size) {
  if (!key || !out || size == 0) return 1;
  for (const Settings& setting : kSettings) {
    if (std::strcmp(setting.key, key) == 0) {
      size_t length = std::min(std::strlen(setting.value), size - 1);
      std::memcpy(out, setting.value, length);
      out[length] = '\0';
    }
  }
  return 1;
}

std::optional<std::string> env_read_line(std::istream& in) {
  // A line longer than the line length is read in parts: the rest comes as the next line.
  std::string line;
  int c = in.get();
  if (c == std::char_traits<char>::eof()) return std::nullopt;
  while (c != std::char_traits<char>::eof() && c != '\n') {
    line.push_back(static_cast<char>(c));
    if (line.size() == kDeviceListLineLength) break;
    c = in.get();
  }
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = line.find_first_of(";\r", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int env_read_device_list(const char* path) {
  auto resolved = resolve_name(path, true);
  if (!resolved) return 0;
  auto text = read_machine_text(path, *resolved);
  if (!text) return 0;
  std::istringstream in(*text);
  env_parse_device_list(in);
  return 1;
}

std::optional<std::string> env_parse_ini_general(std::istream& in, std::string_view key) {
  auto trim = [](std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return std::string_view();
    return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
  };
  std::string line;
  bool general = false;
  while (std::getline(in, line)) {
    const std::string_view content = trim(std::string_view(line).substr(0, line.find(';')));
    if (content.size() >= 2 && content.front() == '[' && content.back() == ']') {
      general = equals_ignoring_case(trim(content.substr(1, content.size() - 2)), "general");
      continue;
    }
    const size_t eq = content.find('=');
    if (general && eq != std::string_view::npos && equals_ignoring_case(trim(content.substr(0, eq)), key)) {
      return std::string(trim(content.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

std::optional<std::string> env_ini_general_value(const std::string& ini_file, std::string_view key) {
  if (ini_file.empty()) return std::nullopt;
  auto text = read_machine_text(ini_file.c_str(), ini_file);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  return env_parse_ini_general(in, key);
}

std::optional<u32> env_parse_hopper_file(std::istream& in, std::string_view key) {
  std::optional<u32> coins;
  while (auto line = env_read_line(in)) {
    if (line->compare(0, key.size(), key) != 0) continue;
    const char* p = line->c_str() + key.size();
    while (*p == ' ' || *p == '\t') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) continue;
    u32 value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = std::min(kMaxHopperCoins, value * 10 + u32(*p - '0'));
    coins = value;
  }
  return coins;
}

u32 env_get_hopper_coins() { return env().hopper_coins; }
u32 env_get_hopper_unsettled() { return env().hopper_unsettled; }
std::string env_hopper_file() { return env().hopper_file; }

void env_parse_device_list(std::istream& in) {
  Env& e = env();
  e.devices = {};
  e.market_id = 0;
  while (auto line = env_read_line(in)) {
    for (size_t i = 0; i < kDeviceKeys.size(); ++i) {
      size_t at = line->find(kDeviceKeys[i].key);
      if (at == std::string::npos) continue;
      const char* p = line->c_str() + at + std::strlen(kDeviceKeys[i].key);
      DeviceMasks masks;
      if (auto first = scan_hex(p, 2)) {
        masks.types = static_cast<u8>(*first);
        if (*p == ',') {
          ++p;
          if (auto second = scan_hex(p, 2)) masks.flags = static_cast<u8>(*second);
        }
      }
      e.devices[i] = masks;
    }
    size_t at = line->find(kMarketIdKey);
    if (at != std::string::npos) {
      const char* p = line->c_str() + at + std::strlen(kMarketIdKey);
      e.market_id = scan_hex(p, 8).value_or(0);
    }
  }
}

int env_load_image(EnvImage& image, const char* name, i32 size, std::string* refusal) {
  if (!name) return 0;
  image = EnvImage{};
  image.name = name;
  if (std::strstr(name, ".ovx") && !equals_ignoring_case(name, kDefaultVgrFile2) && host_port().rom_file) {
    if (const u8* data = host_port().rom_file(name)) {
      image.buffer = const_cast<u8*>(data);
      image.size = size;
      image.in_rom = true;
      return 1;
    }
  }

  // A machine memory's file that is there but cannot be read holds what the machine had (credit,
  // meters): starting it blank would have the next write-back put the blank over it. Only a missing
  // file (or something that is no file at all) starts the memory zero-filled.
  auto refuse = [&](const std::string& reason) {
    const std::string line = std::string(name) + ": " + reason + "; not read, and the file is left as it is";
    base::debug_printf("%s\n", line.c_str());
    if (refusal) *refusal = line;
    return 0;
  };

  // The file is read straight into the image's buffer: what is allocated is the image's size, or a
  // media file's length once the file is known to be one.
  std::optional<base::InputFile> file;
  std::string path;
  if (auto found = resolve_name(name, true)) {
    path = found->string();
    base::InputFileError error;
    file = base::InputFile::open(path, &error);
    if (!file && error.fault == base::InputFault::kUnreadable && size >= 0) return refuse(error.text);
    if (!file && error.fault != base::InputFault::kMissing) {
      base::debug_printf("%s: %s; %s\n", name, error.text.c_str(),
                         size >= 0 ? "the image starts zero-filled" : "not loaded");
    }
  }
  if (!file && size < 0) return 0;
  if (file && size < 0 && file->size() > static_cast<u64>(INT32_MAX)) {
    base::debug_printf("%s: file too large\n", name);
    return 0;
  }
  if (file && size >= 0 && file->size() != static_cast<u64>(size)) {
    // The drivers index the whole image: a short file is padded, extra bytes are not read.
    base::debug_printf("%s: %llu bytes instead of %d; %s\n", name, static_cast<unsigned long long>(file->size()), size,
                       file->size() < static_cast<u64>(size) ? "the rest reads as zeros" : "the extra bytes are ignored");
  }
  size_t length = size >= 0 ? static_cast<size_t>(size) : static_cast<size_t>(file->size());
  // At least one byte, so that a found empty file still has a buffer.
  u8* buffer = static_cast<u8*>(guest::heap_calloc(std::max<size_t>(length, 1)));
  if (!buffer) {
    base::debug_printf("%s: no memory for %zu bytes\n", name, length);
    return 0;
  }
  if (file) {
    base::InputFileError error;
    const size_t wanted = static_cast<size_t>(std::min<u64>(length, file->size()));
    std::optional<size_t> got;
    if (const int injected = test_seams().file_read_error ? test_seams().file_read_error(path) : 0) {
      error = {base::InputFault::kUnreadable, std::strerror(injected)};
    } else {
      got = file->read_some(0, buffer, wanted, &error);
    }
    if (!got) {
      guest::heap_free(buffer);
      if (size >= 0) return refuse(error.text);
      base::debug_printf("%s: %s; not loaded\n", name, error.text.c_str());
      return 0;
    }
    if (size < 0) length = *got;  // a file cut short since it was opened
  }
  image.buffer = buffer;
  image.size = static_cast<i32>(length);
  return 1;
}

u8* env_find_media_file(const char* name, i32* size) {
  if (size) *size = 0;
  if (!name) return nullptr;
  Env& e = env();
  if (equals_ignoring_case(name, kDefaultVgrFile)) return e.primary.buffer;
  std::lock_guard<std::mutex> hold(e.media_lock);
  for (EnvImage& record : e.media) {
    if (record.buffer && equals_ignoring_case(record.name, name)) {
      if (size) *size = record.size;
      return record.buffer;
    }
  }
  if (!split_relative_name(name)) {
    base::debug_printf("media file name refused (outside the game's folder): %s\n", name);
    return nullptr;
  }
  for (EnvImage& record : e.media) {
    if (record.buffer) continue;
    if (!env_load_image(record, name, -1)) return nullptr;
    if (size) *size = record.size;
    return record.buffer;
  }
  return nullptr;
}

std::string env_init(const char* ini_file, const char* driver_name) {
  Env& e = env();
  env_free_images();
  e.devices = {};
  e.market_id = 0;

  char name[260];
  env_get_setting("General", "VgrFile", name, sizeof name);
  if (!env_load_image(e.primary, name, -1)) return kErrorPrimaryOvx;
  env_get_setting("General", "VgrFile2", name, sizeof name);
  if (!env_load_image(e.market, name, -1)) e.market = EnvImage{};
  env_get_setting("General", "EEpromFile", name, sizeof name);
  std::string refusal;
  // The user is told which file stopped the start, and why.
  auto failed = [&refusal](const char* text) { return refusal.empty() ? std::string(text) : text + (": " + refusal); };
  if (!env_load_image(e.eeprom, name, static_cast<i32>(kEepromSize), &refusal)) return failed(kErrorEeprom);
  env_get_setting("General", "SramFile", name, sizeof name);
  if (!env_load_image(e.sram, name, static_cast<i32>(kSramSize), &refusal)) return failed(kErrorSram);
  env_get_setting("General", "RizErizCfg", name, sizeof name);
  if (!env_read_device_list(name)) return kErrorDeviceList;
  e.hopper_coins = e.hopper_unsettled = 0;
  e.hopper_file.clear();
  if (auto path = resolve_name(kDefaultHopperFile, true)) {
    // One that cannot be read is left as it stands: the hopper starts empty and writes nowhere.
    if (auto text = read_machine_text(kDefaultHopperFile, *path)) {
      e.hopper_file = path->string();
      std::istringstream lines(*text), unsettled_lines(*text);
      auto coins = env_parse_hopper_file(lines);
      if (!coins) base::debug_printf("%s: no \"Coins=\" line, the hopper is empty\n", kDefaultHopperFile);
      e.hopper_coins = coins.value_or(0);
      e.hopper_unsettled = env_parse_hopper_file(unsettled_lines, "Unsettled=").value_or(0);
    }
  }
  e.driver_name = driver_name ? driver_name : "";
  return "";
}

u8* env_get_rom_graph_start_add() { return env().primary.buffer; }
u8* env_get_market_image() { return env().market.buffer; }
u8* env_get_eeprom_image() { return env().eeprom.buffer; }
u8* env_get_sram_image() { return env().sram.buffer; }

u32 env_read_sram_word(i32 index) {
  u8* image = env().sram.buffer;
  if (!image || index < 0 || static_cast<u32>(index) >= kSramWords) return 0;
  u32 value;
  std::memcpy(&value, image + static_cast<size_t>(index) * sizeof value, sizeof value);
  return value;
}

void env_write_sram_word(i32 index, u32 value) {
  u8* image = env().sram.buffer;
  if (!image || index < 0 || static_cast<u32>(index) >= kSramWords) return;
  std::memcpy(image + static_cast<size_t>(index) * sizeof value, &value, sizeof value);
}

namespace {

// Word i of a block that starts at `first`: past the last index a game may name is past static
// RAM too, and reads as -1 (outside) rather than wrapping round to the start.
i32 block_word(i32 first, i32 i) {
  i64 index = i64(first) + i;
  return index >= 0 && index < i64(kSramWords) ? static_cast<i32>(index) : -1;
}

}  // namespace

void env_read_sram_block(i32 first, u32* words, i32 count) {
  for (i32 i = 0; i < count; ++i) words[i] = env_read_sram_word(block_word(first, i));
}

void env_write_sram_block(i32 first, const u32* words, i32 count) {
  for (i32 i = 0; i < count; ++i) env_write_sram_word(block_word(first, i), words[i]);
}

int env_sram_is_blank() {
  const u8* image = env().sram.buffer;
  if (!image) return 1;
  return std::all_of(image, image + kSramSize, [](u8 b) { return b == 0; }) ? 1 : 0;
}

std::vector<MemoryImage> env_memory_images() {
  std::vector<MemoryImage> images;
  for (const EnvImage* image : {&env().eeprom, &env().sram}) {
    if (!image->buffer || image->in_rom || image->size <= 0) continue;
    MemoryImage m{image->buffer, static_cast<size_t>(image->size), {}};
    if (auto found = resolve_name(image->name.c_str(), true)) m.path = found->string();
    else m.path = (fs::path(env().directory) / image->name).string();
    images.push_back(std::move(m));
  }
  return images;
}

int env_get_device_types(int device) {
  int slot = device_slot(device);
  return slot < 0 ? 0 : env().devices[slot].types;
}

int env_get_device_flags(int device) {
  int slot = device_slot(device);
  return slot < 0 ? 0 : env().devices[slot].flags;
}

u32 env_get_market_id() { return env().market_id; }

const std::string& env_get_video_driver_name() { return env().driver_name; }

VideoDriverKind env_get_video_driver_kind() {
  const std::string& name = env().driver_name;
  if (name == "QVB1LC") return VideoDriverKind::kQvb;
  if (name == "SOFTWARE") return VideoDriverKind::kSoftware;
  return VideoDriverKind::kOpenGL;
}

int pcw_options_id_a() { return kOptionsId; }
int pcw_options_id_b() { return kOptionsId; }
int pcw_options_id_c() { return kOptionsId; }

// The media files go with the images: a next run looks them up afresh, and their buffers would
// otherwise stay taken in the guest heap, run after run.
void env_free_images() {
  Env& e = env();
  release(e.primary);
  release(e.market);
  release(e.eeprom);
  release(e.sram);
  release_media();
}

base::RunRecord env_media_run_record() {
  return {"platform: media files",
          release_media,
          [] {
            Env& e = env();
            std::lock_guard<std::mutex> hold(e.media_lock);
            return std::all_of(e.media.begin(), e.media.end(), [](const EnvImage& r) { return !r.buffer; });
          }};
}

}  // namespace platform
