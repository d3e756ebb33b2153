/*
 * Checks an OVX image's header and section table against the bytes available, then picks for each
 * resource name the variant that best suits a market and a language. ovx_open fills the OvxFile
 * that the rest reads; choose_entries then walks one section kind, fetching each record through
 * OvxFile::entry and scoring its name with name_weight. Only a bad header or a section table that
 * does not fit makes the open fail; damaged sections and entries are left out one by one.
 */
#include "ovx/res/ovx_file.h"

#include <unordered_map>

#include "base/log.h"

namespace ovx {

std::optional<ByteSpan> OvxFile::entry(int kind, u32 index) const {
  if (!has_section(kind) || index >= entries[size_t(kind)]) return std::nullopt;
  const u64 at = section[size_t(kind)] + kSectionEntryTable + u64(index) * 4;
  auto offset = image.i32_at(at);
  // An offset of zero or below counts as no entry and is passed over without a message.
  if (!offset || *offset <= 0) return std::nullopt;
  if (!image.has(u64(*offset), kEntryData)) {
    base::debug_printf("OVX: entry %u of section %d lies outside the file; skipped\n", index, kind);
    return std::nullopt;
  }
  return image.from(u64(*offset));
}

bool ovx_open(const u8* start, u64 available, OvxFile& file, std::string& error) {
  file = OvxFile{};
  if (!start || available < kHeaderSectionTable || std::memcmp(start, kOvxMagic, kOvxMagicLength) != 0) {
    error = "not an OVX resource file";
    return false;
  }
  ByteSpan whole{start, available};
  u64 length = *whole.u32_at(kHeaderLengthField);
  if (length < kHeaderSectionTable || length > available) {
    error = "the header's length (" + std::to_string(length) + ") does not fit the " + std::to_string(available) +
            " bytes of the file";
    return false;
  }
  // From here on every bound is the header's length, not the available size: with 1000 bytes
  // available and a length of 800, the last 200 are out of reach.
  file.image = ByteSpan{start, length};
  // Held in 64 bits so that count * 4 cannot wrap before the range check, on which the unchecked
  // reads in the loop rely.
  u64 count = *file.image.u32_at(kHeaderSectionCount);
  if (!file.image.has(kHeaderSectionTable, count * 4)) {
    error = "the section table runs past the end of the file";
    return false;
  }
  for (u64 i = 0; i < count; ++i) {
    u64 offset = *file.image.u32_at(kHeaderSectionTable + i * 4);
    auto kind = file.image.u32_at(offset);
    auto entries = file.image.u32_at(offset + 4);
    if (!kind || !entries) {
      base::debug_printf("OVX: section %llu lies outside the file; skipped\n", static_cast<unsigned long long>(i));
      continue;
    }
    if (*kind < 1 || *kind > kMaxSectionKind) continue;
    if (!file.image.has(offset + kSectionEntryTable, u64(*entries) * 4)) {
      base::debug_printf("OVX: the entry table of section %llu (kind %u) runs past the end of the file; skipped\n",
                         static_cast<unsigned long long>(i), *kind);
      continue;
    }
    file.section[*kind] = offset;  // a later section of a kind replaces an earlier one
    file.entries[*kind] = *entries;
  }
  return true;
}

// The value is handled as four characters in memory order, so "#abc" and "#ABC" give the same
// code.
u32 strtocode(u32 value) {
  u8 b[4];
  std::memcpy(b, &value, 4);
  if (b[0] != '#' && b[0] != '@') return kNoCode;
  for (u8& c : b) c = u8(upper_ascii(char(c)));
  u32 code;
  std::memcpy(&code, b, 4);
  return code;
}

namespace {

// The code of the prefix at `p`, which has at least four characters before the terminator.
u32 prefix_code(const char* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return strtocode(v);
}

}  // namespace

// A plain name weighs 1, a matching market adds 2 and a matching language adds 4. "#ABC@DEFlogo"
// strips to "logo" and weighs 6 when both match, 2 or 4 when one does, and 0 when neither does. An
// unusable name returns 0 with `stripped` left empty.
int name_weight(const char* name32, u32 market, u32 language, std::string& stripped) {
  stripped.clear();
  const void* end = std::memchr(name32, 0, kEntryNameSize);
  if (!end) return 0;  // 32 characters or more
  const size_t length = size_t(static_cast<const char*>(end) - name32);
  if (length == 0) return 0;
  size_t at = 0;
  int weight;
  if (name32[0] == '#' || name32[0] == '@') {
    weight = 0;
    if (name32[0] == '#') {
      if (length < 4) return 0;  // a prefix cut short by the terminator
      if (prefix_code(name32) == market) weight = 2;
      at = 4;
    }
    if (at < length && name32[at] == '@') {
      if (length - at < 4) return 0;
      if (prefix_code(name32 + at) == language) weight += 4;
      at += 4;
    }
  } else {
    weight = 1;
  }
  stripped.assign(name32 + at, length - at);
  return weight;
}

SectionChoice choose_entries(const OvxFile& file, int kind, u32 market, u32 language) {
  SectionChoice out;
  const u32 count = file.entry_count(kind);
  out.names.resize(count);
  std::unordered_map<std::string, std::pair<size_t, int>> chosen;  // stripped name -> (slot in out.chosen, weight)
  std::string stripped;
  for (u32 i = 0; i < count; ++i) {
    auto entry = file.entry(kind, i);
    if (!entry) continue;
    int weight = name_weight(reinterpret_cast<const char*>(entry->data + kEntryName), market, language, stripped);
    if (stripped.empty()) continue;
    std::string upper = stripped;
    for (char& c : upper) c = upper_ascii(c);
    // Recorded before the weight test, so names also covers variants that are not chosen; skipped
    // entries keep an empty string.
    out.names[i] = upper;
    if (weight == 0) continue;
    // Variants are told apart by the exact stripped name; case folding comes later, in the dictionary.
    auto [it, fresh] = chosen.try_emplace(stripped, out.chosen.size(), weight);
    if (fresh) {
      out.chosen.push_back({i, *entry, std::move(upper)});
    } else if (weight > it->second.second) {
      it->second.second = weight;
      out.chosen[it->second.first] = {i, *entry, std::move(upper)};
    }
  }
  return out;
}

}  // namespace ovx
