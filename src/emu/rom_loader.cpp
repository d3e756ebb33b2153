#include "emu/rom_loader.h"

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/input_file.h"
#include "base/log.h"
#include "emu/emu_state.h"
#include "emu/memory_map.h"

namespace emu {
namespace {

namespace fs = std::filesystem;

// Board positions of a position set, in chip order: pairs u86/u73, u85/u72, u84/u71.
constexpr int kBoardPositions[] = {86, 73, 85, 72, 84, 71};
constexpr int kMaxMergedImages = ROM_IMAGE_RESERVE / kMergedImageSize;  // 7
constexpr const char* kDefaultChipFormat = "Gam_Eprm.00%d";
constexpr u64 kMaxZipSize = 0x7FFFFFFF;
// An archive on disk is read whole: twice the ROM area holds every chip a set may have stored
// uncompressed, and the other files an archive carries beside them.
constexpr size_t kMaxZipFileSize = 2 * size_t(ROM_IMAGE_RESERVE);

constexpr GameFileState& g_state = g_emu.game_file;

// Every refusal says why, to the caller's error text (when it asked for one) and the debug log.
bool refuse(std::string* error, std::string message) {
  base::debug_printf("ROM load refused: %s\n", message.c_str());
  if (error) *error = std::move(message);
  return false;
}

// Linux file names are case-sensitive while chip sets come from a case-insensitive world: take the
// exact name when it exists, otherwise a directory entry that differs only in case.
std::optional<fs::path> find_file(const fs::path& wanted) {
  std::error_code ec;
  if (fs::is_regular_file(wanted, ec)) return wanted;
  fs::path dir = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
  std::string name = wanted.filename().string();
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string candidate = entry.path().filename().string();
    if (candidate.size() == name.size() && strcasecmp(candidate.c_str(), name.c_str()) == 0 &&
        entry.is_regular_file(ec)) {
      return entry.path();
    }
  }
  return std::nullopt;
}

// The file's length; nullopt with the reason when it is no regular file or has none to give.
std::optional<u64> file_length(const fs::path& path, std::string* reason = nullptr) {
  base::InputFileError error;
  auto size = base::input_file_size(path.string(), &error);
  if (!size && reason) *reason = error.text;
  return size;
}

// What a chosen file that is no ROM set is told, after its own fault.
constexpr const char* kNotARomSet =
    "; it is not a ZV5 ROM set (4 MiB chip files numbered .000, .001, ... or named by their board "
    "position, 8 MiB merged images numbered in the last character of their extension, or a ZIP "
    "archive of them)";

// Exactly `length` bytes, the whole file: one that changed its length since it was checked fails.
bool read_whole(const fs::path& path, u8* out, u64 length) {
  auto file = base::InputFile::open(path.string());
  return file && file->size() == length && file->read_exact(0, out, length);
}

// The chosen path with its extension (the characters after the file name's last '.') replaced.
std::string with_extension(const std::string& path, size_t dot, const std::string& extension) {
  return path.substr(0, dot + 1) + extension;
}

std::string position_extension(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "u%2d", kBoardPositions[i]);
  return text;
}

std::string numbered_extension(char first, int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%02d", first, i);
  return text;
}

void merge_pairs(u8* image, u32 chips) {
  for (u32 k = 0; k < chips / 2; ++k) {
    u8* bank = image + k * kMergedImageSize;
    rom_interleave(bank + kChipSize / 2, bank + kChipSize, kChipSize / 2);
  }
}

// Reads files that were all checked to exist and to be `each` bytes long, back to back into a new
// buffer: a read error leaves the loaded image as it was.
bool read_files(const std::vector<fs::path>& files, u32 each, std::vector<u8>* out, std::string* error) {
  out->resize(files.size() * size_t(each));
  for (size_t i = 0; i < files.size(); ++i) {
    if (!read_whole(files[i], out->data() + i * each, each)) return refuse(error, files[i].string() + ": read error");
  }
  return true;
}

bool load_chip_files(const std::vector<fs::path>& chips, std::string* error) {
  std::vector<u8> bytes;
  if (!read_files(chips, kChipSize, &bytes, error)) return false;
  return load_rom_from_memory(bytes.data(), static_cast<u32>(chips.size()), error);
}

bool check_chip(const fs::path& path, std::string* error) {
  auto length = file_length(path);
  if (!length) return refuse(error, path.string() + ": cannot be read");
  if (*length != kChipSize) {
    return refuse(error, path.string() + ": a chip image must be 4 MiB, this file has " + std::to_string(*length) +
                             " bytes");
  }
  return true;
}

bool load_merged_images(const std::string& path, size_t dot, std::string* error) {
  std::string ext = path.substr(dot + 1);
  if (ext.size() < 3) return refuse(error, path + ": a merged image needs a three-character extension");
  std::vector<fs::path> images;
  for (char digit = '1'; digit <= '9'; ++digit) {
    std::string e = ext;
    e[2] = digit;
    auto found = find_file(with_extension(path, dot, e));
    if (!found) continue;
    auto length = file_length(*found);
    if (!length || *length != kMergedImageSize) {
      return refuse(error, found->string() + ": a merged image must be 8 MiB");
    }
    images.push_back(*found);
  }
  if (images.empty()) {
    return refuse(error, path + ": no merged image numbered 1 to 9 in its extension's last character" + kNotARomSet);
  }
  if (images.size() > kMaxMergedImages) {
    return refuse(error, path + ": " + std::to_string(images.size()) + " merged images do not fit the 56 MiB ROM area");
  }
  std::vector<u8> bytes;
  if (!read_files(images, kMergedImageSize, &bytes, error)) return false;
  u8* image = prepare_rom_image(static_cast<u32>(bytes.size()));
  if (!image) return refuse(error, "no memory for the ROM image");
  std::memcpy(image, bytes.data(), bytes.size());
  return true;
}

bool load_file_set(const std::string& path, std::string* error) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return refuse(error, path + ": the file name has no extension");
  }
  std::string ext = path.substr(dot + 1);
  if (strcasecmp(ext.c_str(), "zip") == 0) return load_zip_file(path, error);

  std::string reason;
  auto length = file_length(path, &reason);
  if (!length) return refuse(error, path + ": cannot be opened: " + reason);

  if (*length == kMergedImageSize) return load_merged_images(path, dot, error);
  if (*length != kChipSize) {
    return refuse(error, path + ": a ROM file must be a 4 MiB chip image or an 8 MiB merged image, this one has " +
                             std::to_string(*length) + " bytes" + kNotARomSet);
  }

  std::vector<fs::path> chips;
  if (!ext.empty() && (ext[0] == 'u' || ext[0] == 'U')) {
    for (int i = 0; i < static_cast<int>(std::size(kBoardPositions)); ++i) {
      auto found = find_file(with_extension(path, dot, position_extension(i)));
      if (!found) break;
      chips.push_back(*found);
    }
    if (chips.size() % 2 != 0) {
      return refuse(error, path + ": a position set needs chips in pairs, found " + std::to_string(chips.size()));
    }
  } else {
    char first = ext.empty() ? '0' : ext[0];
    for (int i = 0; i < 100; ++i) {
      auto found = find_file(with_extension(path, dot, numbered_extension(first, i)));
      if (!found) break;
      chips.push_back(*found);
    }
    // An odd count of five or more loads the first two pairs; fewer leaves a chip without its partner.
    if (chips.size() % 2 != 0) {
      if (chips.size() < 4) {
        return refuse(error, with_extension(path, dot, numbered_extension(first, static_cast<int>(chips.size()))) +
                      ": chip file missing, the set is incomplete");
      }
      chips.resize(4);
    }
  }
  if (chips.empty()) return refuse(error, path + ": no chip files found");
  if (chips.size() > kMaxChips) {
    return refuse(error, path + ": " + std::to_string(chips.size()) + " chips do not fit the 56 MiB ROM area");
  }
  for (const auto& chip : chips) {
    if (!check_chip(chip, error)) return false;
  }
  return load_chip_files(chips, error);
}

// ---- ZIP archives ------------------------------------------------------------------------------

constexpr u32 kLocalHeaderSignature = 0x04034B50;
constexpr u32 kLocalHeaderSize = 30;
constexpr u16 kMethodStored = 0;
constexpr u16 kMethodDeflate = 8;
constexpr u16 kFlagEncrypted = 1u << 0;
constexpr u16 kFlagDataDescriptor = 1u << 3;

u16 le16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (u32(p[3]) << 24); }

struct ZipMember {
  std::string name;
  u16 flags = 0;
  u16 method = 0;
  u32 crc = 0;
  u32 compressed = 0;
  u32 uncompressed = 0;
  size_t data = 0;  // offset of the member's data in the archive
};

// Walks the local headers from the start for as long as each begins with the signature. A header
// whose fields run past the archive ends the walk with an error.
bool walk_zip(const std::string& path, std::span<const u8> zip, std::vector<ZipMember>* members, std::string* error) {
  size_t at = 0;
  while (zip.size() - at >= 4 && le32(&zip[at]) == kLocalHeaderSignature) {
    if (zip.size() - at < kLocalHeaderSize) return refuse(error, path + ": truncated ZIP header");
    const u8* h = &zip[at];
    ZipMember m;
    m.flags = le16(h + 6);
    m.method = le16(h + 8);
    m.crc = le32(h + 14);
    m.compressed = le32(h + 18);
    m.uncompressed = le32(h + 22);
    size_t name_length = le16(h + 26), extra_length = le16(h + 28);
    size_t data = at + kLocalHeaderSize + name_length + extra_length;
    if (data > zip.size()) return refuse(error, path + ": truncated ZIP header");
    m.name.assign(reinterpret_cast<const char*>(h + kLocalHeaderSize), name_length);
    if (m.flags & kFlagDataDescriptor) {
      return refuse(error, path + ": member " + m.name + " stores its sizes after the data, which is not supported");
    }
    if (zip.size() - data < m.compressed) return refuse(error, path + ": member " + m.name + " is truncated");
    m.data = data;
    members->push_back(std::move(m));
    at = data + members->back().compressed;
  }
  if (members->empty()) return refuse(error, path + ": not a ZIP archive");
  return true;
}

// An archive made on macOS carries, for each file, an AppleDouble sidecar of its attributes named
// ._NAME, in a __MACOSX folder or beside the file: it ends as the chip's name does but holds no chip.
bool is_macos_sidecar(const std::string& name) {
  if (name.compare(0, 9, "__MACOSX/") == 0) return true;
  size_t slash = name.find_last_of('/');
  return name.compare(slash == std::string::npos ? 0 : slash + 1, 2, "._") == 0;
}

const ZipMember* find_member(const std::vector<ZipMember>& members, const std::string& suffix) {
  for (const auto& m : members) {
    if (is_macos_sidecar(m.name)) continue;
    if (m.name.size() >= suffix.size() && m.name.compare(m.name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return &m;
    }
  }
  return nullptr;
}

bool extract_member(const std::string& path, std::span<const u8> zip, const ZipMember& m, u8* out, std::string* error) {
  if (m.flags & kFlagEncrypted) return refuse(error, path + ": member " + m.name + " is encrypted");
  const u8* in = zip.data() + m.data;
  if (m.method == kMethodStored) {
    if (m.compressed != m.uncompressed) return refuse(error, path + ": member " + m.name + " has inconsistent sizes");
    std::memcpy(out, in, m.uncompressed);
  } else if (m.method == kMethodDeflate) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return refuse(error, "zlib could not be initialised");
    z.next_in = const_cast<u8*>(in);
    z.avail_in = m.compressed;
    z.next_out = out;
    z.avail_out = m.uncompressed;
    int rc = inflate(&z, Z_FINISH);
    uLong produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != m.uncompressed) {
      return refuse(error, path + ": member " + m.name + " is corrupt (the deflate data does not decode to its size)");
    }
  } else {
    return refuse(error, path + ": member " + m.name + " uses compression method " + std::to_string(m.method) +
                  ", only deflate is supported");
  }
  if (crc32(0, out, m.uncompressed) != m.crc) {
    return refuse(error, path + ": member " + m.name + " fails its CRC check");
  }
  return true;
}

}  // namespace

bool choose_game_file(const std::string& path) {
  g_state.title[0] = 0;
  if (path.size() >= sizeof g_state.path) {
    g_state.path[0] = 0;
    return false;
  }
  std::memcpy(g_state.path, path.c_str(), path.size() + 1);
  return !path.empty();
}

void set_game_title(const std::string& title) {
  g_state.path[0] = 0;
  const size_t n = std::min(title.size(), sizeof g_state.title - 1);
  std::memcpy(g_state.title, title.data(), n);
  g_state.title[n] = 0;
}

bool load_game_files(std::string* error) {
  if (!g_state.path[0]) return refuse(error, "no game file chosen");
  return load_file_set(g_state.path, error);
}

bool load_game_path(const std::string& path, std::string* error) {
  if (!choose_game_file(path)) return refuse(error, "no game file chosen");
  return load_game_files(error);
}

bool load_zip_file(const std::string& path, std::string* error) {
  base::InputFileError why;
  auto zip = base::read_input_file(path, kMaxZipFileSize, &why);
  if (!zip) {
    const char* what = why.fault == base::InputFault::kTooLarge    ? ": archive too large, "
                       : why.fault == base::InputFault::kUnreadable ? ": read error: "
                                                                    : ": cannot be opened: ";
    return refuse(error, path + what + why.text);
  }
  return load_zip_image(*zip, path, error);
}

bool load_zip_image(std::span<const u8> zip, const std::string& path, std::string* error) {
  if (zip.size() > kMaxZipSize) return refuse(error, path + ": archive too large");
  std::vector<ZipMember> members;
  if (!walk_zip(path, zip, &members, error)) return false;

  std::vector<const ZipMember*> chosen;
  u64 total = 0;
  for (int i = 0; i < 1000; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", i);
    const ZipMember* m = find_member(members, suffix);
    if (!m) break;
    chosen.push_back(m);
    total += m->uncompressed;
  }
  if (chosen.empty() || total == 0) {
    chosen.clear();
    total = 0;
    for (int i = 0; i < static_cast<int>(std::size(kBoardPositions)); ++i) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, ".u%2d", kBoardPositions[i]);
      const ZipMember* m = find_member(members, suffix);
      if (!m) break;
      chosen.push_back(m);
      total += m->uncompressed;
    }
  }
  if (chosen.empty() || total == 0) {
    return refuse(error, path + ": the archive holds no chip images (.000 or .u86 members)");
  }
  if (chosen.size() > kMaxChips) {
    return refuse(error, path + ": " + std::to_string(chosen.size()) + " chips do not fit the 56 MiB ROM area");
  }
  for (const ZipMember* m : chosen) {
    if (m->uncompressed != kChipSize) {
      return refuse(error, path + ": member " + m->name + " is " + std::to_string(m->uncompressed) +
                               " bytes, a chip image must be 4 MiB");
    }
  }
  // Decode everything before touching the ROM image, so a corrupt member leaves the loaded game as it was.
  std::vector<u8> chips(total);
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (!extract_member(path, zip, *chosen[i], chips.data() + i * kChipSize, error)) return false;
  }
  return load_rom_from_memory(chips.data(), static_cast<u32>(chosen.size()), error);
}

bool load_rom_from_memory(const u8* chunks, u32 n, std::string* error) {
  if (n == 0 || n > kMaxChips) return refuse(error, std::to_string(n) + " chips do not fit the 56 MiB ROM area");
  u8* image = prepare_rom_image(n * kChipSize);
  if (!image) return refuse(error, "no memory for the ROM image");
  std::memcpy(image, chunks, size_t(n) * kChipSize);
  merge_pairs(image, n);
  return true;
}

bool load_default_roms(std::string* error) {
  std::vector<fs::path> chips;
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, kDefaultChipFormat, i);
    auto found = find_file(name);
    if (!found) {
      if (i == 2) break;  // two chips make a set of one bank
      return refuse(error, std::string(name) + ": default chip file missing");
    }
    chips.push_back(*found);
  }
  for (const auto& chip : chips) {
    if (!check_chip(chip, error)) return false;
  }
  return load_chip_files(chips, error);
}

u8* get_rom_image() {
  if (!rom_image_pointer()) load_default_roms(nullptr);  // its refusal is in the debug log
  return rom_image_pointer();
}

u8* get_game_image() {
  ram_window_init();
  return get_rom_image();
}

std::string get_game_name() {
  if (g_state.title[0]) return g_state.title;
  if (!g_state.path[0]) return "No Game";
  std::vector<std::string> parts;
  std::string part;
  for (char c : std::string_view(g_state.path)) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  std::string file = part;
  // An archive holds the whole set and is named for its game; loose chip files are named for their
  // place and the folder holding them for the game.
  if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".zip") == 0) return file.substr(0, file.size() - 4);
  if (parts.empty()) {
    size_t dot = file.find_last_of('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
  }
  auto starts_with_serial = [](const std::string& s) {
    size_t digits = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
    return digits >= 7;
  };
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!starts_with_serial(*it)) return *it;
  }
  return parts.front();
}

void swap_blocks(u8* a, u8* b, u32 n) {
  if (n >= 4) {
    for (u32 i = 0; i + 4 <= n; i += 4) {
      u32 x, y;
      std::memcpy(&x, a + i, 4);
      std::memcpy(&y, b + i, 4);
      std::memcpy(a + i, &y, 4);
      std::memcpy(b + i, &x, 4);
    }
  } else {
    for (u32 i = 0; i < n; ++i) std::swap(a[i], b[i]);
  }
}

// Merges a chip pair in place, without a second buffer: each swap moves the second half of the
// first chip's run and the first half of the second chip's run past each other, then the halves
// are merged the same way until the runs are single 16-bit words.
void rom_interleave(u8* a, u8* b, u32 n) {
  while (n > 1) {
    swap_blocks(a, b, n);
    n /= 2;
    rom_interleave(a - n, a, n);
    b = a + 4 * n;
    a = a + 3 * n;
  }
}

}  // namespace emu
