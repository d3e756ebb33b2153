// The version block: the markets and languages a game offers, and the one selection of each.
#include "ovx/res/version.h"

#include <cstring>
#include <mutex>

#include "base/log.h"
#include "ovx/res/res_private.h"

namespace ovx {
namespace {

// Byte offsets from the start of the entry's data, where the tag itself sits. The records at 120
// hold the markets first, then the languages.
constexpr u32 kVersTag = fourcc("VERS");
constexpr u32 kVersStrings = 4;
constexpr u32 kVersDefaultLanguage = 100;
constexpr u32 kVersDefaultMarket = 104;
constexpr u32 kVersKept = 108;
constexpr u32 kVersLanguageCount = 112;
constexpr u32 kVersMarketCount = 116;
constexpr u32 kVersRecords = 120;
constexpr const char* kVersionName = "VERSION";

// Reads the file on first use. Null means that no entry named VERSION was loaded, so callers must
// check.
VersionObj* version() {
  ensure_version();
  ResState& s = res();
  return s.version_dict ? static_cast<VersionObj*>(dict_find(s.version_dict, kVersionName, 7)) : nullptr;
}

// The media file comes first and the primary image is the fallback; either service may be unset.
// The length of the chosen image goes to readable.
const u8* version_file(u64& readable) {
  const ResServices s = res_services();
  readable = 0;
  const u8* p = s.find_media_file ? s.find_media_file("zv5.ovx", &readable) : nullptr;
  if (!p && s.primary_image) p = s.primary_image(&readable);
  return p;
}

}  // namespace

// Frees the loaded blocks and clears version_read, so the next ensure_version reads the file
// again. The chosen market and language are not touched.
void version_reset() {
  ResState& s = res();
  if (s.version_dict) dict_free(s.version_dict);
  s.version_dict = nullptr;
  for (void* o : s.version_objects) res_free(o);
  s.version_objects.clear();
  s.version_read = false;
}

void ensure_version() {
  ResState& s = res();
  std::lock_guard hold(s.version_lock);
  if (s.version_read) return;
  // Set before the work starts, so a missing or unreadable file is not tried again until
  // version_reset.
  s.version_read = true;
  u64 readable = 0;
  const u8* image = version_file(readable);
  OvxFile file;
  std::string error;
  if (!image || !ovx_open(image, readable, file, error)) return;
  std::vector<VersionObj*> made;
  for (u32 i = 0; i < file.entry_count(kSecVersion); ++i) {
    auto entry = file.entry(kSecVersion, i);
    if (!entry || *entry->u32_at(kEntryFormat) != 1 || entry->u32_at(kEntryData) != kVersTag) continue;
    ByteSpan block = entry->from(kEntryData);
    auto languages = block.i32_at(kVersLanguageCount);
    auto markets = block.i32_at(kVersMarketCount);
    // Bad counts end the scan, but entries already made are kept; the other checks on an entry
    // skip just that entry.
    if (!languages || !markets || *languages < 0 || *markets < 0) break;
    const u64 records = u64(*languages) + u64(*markets);
    // The counts are added in 64 bits, so they cannot wrap. Passing this proves the whole block is
    // readable, which is why the fixed fields below offset 120 are dereferenced without a test.
    if (!block.has(kVersRecords, records * sizeof(VersRecord))) {
      base::debug_printf("OVX: version entry %u runs past the end of the file; skipped\n", i);
      continue;
    }
    const char* raw = reinterpret_cast<const char*>(entry->data + kEntryName);
    if (!std::memchr(raw, 0, kEntryNameSize)) continue;
    std::string name = raw;
    if (name.empty()) continue;
    // The lookup in version() uses capitals, so names are stored that way.
    for (char& c : name) c = upper_ascii(c);
    auto* v = static_cast<VersionObj*>(res_alloc(offsetof(VersionObj, records) + records * sizeof(VersRecord)));
    if (!v) break;
    copy_name(&v->head, kTagVersion, name);
    std::memcpy(v->strings, block.data + kVersStrings, sizeof v->strings);
    v->default_language = strtocode(*block.u32_at(kVersDefaultLanguage));
    v->default_market = strtocode(*block.u32_at(kVersDefaultMarket));
    v->kept = *block.u32_at(kVersKept);
    v->languages = *languages;
    v->markets = *markets;
    std::memcpy(v->records, block.data + kVersRecords, records * sizeof(VersRecord));
    // Codes are converted once here, as the defaults were above, so the setters can compare them
    // directly with their own converted argument.
    for (u64 r = 0; r < records; ++r) v->records[r].code = strtocode(v->records[r].code);
    made.push_back(v);
  }
  if (made.empty()) return;
  NameDict* d = dict_create(int(made.size()));
  for (VersionObj* v : made) {
    // version_objects takes ownership of what the dictionary accepts; a refused block is freed at
    // once.
    if (dict_add(d, v->head.name, u32(std::strlen(v->head.name)), v) == kDictOk) s.version_objects.push_back(v);
    else res_free(v);
  }
  if (dict_build(d) == kDictOk) {
    s.version_dict = d;
  } else {
    // The dictionary is published only after a successful build. On failure it goes together with
    // its objects, and version() finds nothing.
    dict_free(d);
    for (void* o : s.version_objects) res_free(o);
    s.version_objects.clear();
  }
}

u32 _strtocode(u32 value) { return strtocode(value); }

// The market can be chosen once: 0 means not yet chosen, and a nonzero value refuses further
// calls. kNoCode takes the block's default without looking it up in the records. An unknown code
// returns -1 and leaves the choice open.
i32 _setmarket(u32 code) {
  ResState& s = res();
  if (s.market != 0) return -1;
  VersionObj* v = version();
  if (!v) return -1;
  const u32 wanted = strtocode(code);
  if (wanted == kNoCode) {
    s.market = v->default_market;
    return 0;
  }
  for (i32 m = 0; m < v->markets; ++m) {
    if (v->records[m].code == wanted) {
      s.market = wanted;
      return 0;
    }
  }
  return -1;
}

// Can be chosen once, like the market. For kNoCode, the first language record marked '*' wins;
// otherwise the block's default language is taken, with index 0 if no record carries its code.
i32 _setlanguage(u32 code, i32 index) {
  ResState& s = res();
  if (s.language != 0) return -1;
  VersionObj* v = version();
  if (!v) return -1;
  const VersRecord* languages = v->records + v->markets;
  const u32 wanted = strtocode(code);
  if (wanted == kNoCode) {
    for (i32 l = 0; l < v->languages; ++l) {
      if (languages[l].text[kVersDefaultMark] == '*') {
        s.language = languages[l].code;
        s.language_index = l;
        return 0;
      }
    }
    s.language = v->default_language;
    s.language_index = 0;
    for (i32 l = 0; l < v->languages; ++l)
      if (languages[l].code == v->default_language) {
        s.language_index = l;
        break;
      }
    return 0;
  }
  for (i32 l = 0; l < v->languages; ++l) {
    if (languages[l].code == wanted) {
      s.language = wanted;
      // Stores the caller's index, not the position l of the match; _getlanguage(-1) later picks
      // its record by it.
      s.language_index = index;
      return 0;
    }
  }
  return -1;
}

u32 _getlanguage(i32 index, char* text_out) {
  ResState& s = res();
  VersionObj* v = version();
  if (!v) return kNoCode;
  if (index == -1) {
    if (s.language == 0) return kNoCode;
    index = s.language_index;
  }
  if (index < 0 || index >= v->languages) return kNoCode;
  // Languages follow the markets: with 3 markets, language 1 is records[4]. The range test above
  // also covers a stored index.
  const VersRecord& r = v->records[v->markets + index];
  // Copies the whole field and adds no terminator, so text_out needs room for all of r.text.
  if (text_out) std::memcpy(text_out, r.text, sizeof r.text);
  return r.code;
}

i32 _getlanguagecount() {
  VersionObj* v = version();
  return v ? v->languages : 0;
}

const char* _getcurrencystring(i32 which) {
  if (which < 1 || which > 3) return nullptr;
  return res().currency[which - 1];
}

}  // namespace ovx
