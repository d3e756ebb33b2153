#include "scene3d/ase_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "scene3d/ase_text_numbers.h"
#include "scene3d/scene_files.h"

namespace scene3d {

using namespace ase_text;

namespace {

constexpr std::array<AseKeyInfo, kAseKeyCount> kKeys = {{
#define ASE_KEY(name, group, id) {"*" #name, group, id},
#define ASE_BRACE(name, text, group, id) {text, group, id},
#include "scene3d/ase_key_list.inc"
#undef ASE_KEY
#undef ASE_BRACE
}};

// Text keys are found through an open-addressed hash four times the size of the vocabulary, so
// that a key is nearly always found on its first probe.
constexpr u32 kHashSize = 1024;
static_assert(kHashSize >= 4 * kAseKeyCount - 12, "the key hash must stay about a quarter full");

// Up to eight bytes as a little-endian word.
constexpr u64 load8(const char* p, size_t n) {
  if (!std::is_constant_evaluated() && n == 8) {
    static_assert(std::endian::native == std::endian::little);
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
  }
  u64 v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<u64>(static_cast<u8>(p[i])) << (8 * i);
  return v;
}

// The length with the first and the last eight bytes: keys share long prefixes ("*MESH_",
// "*CONTROL_") but not their ends. A byte-by-byte hash chains one multiply per character.
constexpr u32 hash_text(std::string_view text) {
  const size_t n = text.size();
  const u64 head = load8(text.data(), std::min<size_t>(n, 8));
  const u64 tail = n > 8 ? load8(text.data() + n - 8, 8) : 0;
  u64 h = (head * 0x9E3779B97F4A7C15ull) ^ ((tail + n) * 0xC2B2AE3D27D4EB4Full);
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return static_cast<u32>(h >> 40) & (kHashSize - 1);
}

struct KeyHash {
  std::array<u8, kHashSize> slot{};  // key index + 1; 0 free
  int longest_probe = 0;
  constexpr KeyHash() {
    for (size_t i = 0; i < kAseKeyCount; ++i) {
      u32 h = hash_text(kKeys[i].text);
      int probes = 1;
      for (; slot[h] != 0; ++probes) h = (h + 1) & (kHashSize - 1);
      slot[h] = static_cast<u8>(i + 1);
      longest_probe = std::max(longest_probe, probes);
    }
  }
};
static_assert(kAseKeyCount < 256, "hash slots hold key indices in a byte");
constexpr KeyHash kKeyHash;
static_assert(kKeyHash.longest_probe <= 4, "a key needs too many probes; change the hash");

// Where the word starting at `from` ends: tokens are mostly short numbers, so the end is found
// sixteen bytes at a time rather than byte by byte.
size_t word_end(const u8* data, size_t size, size_t from) {
  size_t p = from;
  const __m128i space = _mm_set1_epi8(' ');
  while (p + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    u32 low = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, space), v)));  // bytes <= ' '
    while (low != 0) {
      const size_t k = p + static_cast<size_t>(__builtin_ctz(low));
      if (is_space(data[k])) return k;
      low &= low - 1;
    }
    p += 16;
  }
  while (p < size && !is_space(data[p])) ++p;
  return p;
}
bool is_blank(u8 c) { return c == ' ' || c == '\t'; }

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(),
                    [](char a, char b) { return std::tolower(static_cast<u8>(a)) == std::tolower(static_cast<u8>(b)); });
}

}  // namespace

const AseKeyInfo& ase_key_info(AseKey key) { return kKeys[static_cast<size_t>(key)]; }

// Whether a key's text is `text`: eight bytes at a time, the last eight overlapping, rather than a
// library compare for every key token of a scene.
bool same_text(std::string_view key, std::string_view text) {
  const size_t n = key.size();
  if (n != text.size()) return false;
  if (n < 8) return load8(key.data(), n) == load8(text.data(), n);
  for (size_t i = 0; i + 8 < n; i += 8)
    if (load8(key.data() + i, 8) != load8(text.data() + i, 8)) return false;
  return load8(key.data() + n - 8, 8) == load8(text.data() + n - 8, 8);
}

// The key's index, or kNoKey. (A plain integer: the reading loop asks this of every token.)
constexpr u32 kNoKey = 0xFFFF;
u32 key_index(std::string_view text) {
  // Most tokens of a scene are numbers: only keys and braces start like keys.
  if (text.empty() || (text[0] != '*' && text[0] != '{' && text[0] != '}')) return kNoKey;
  for (u32 h = hash_text(text);; h = (h + 1) & (kHashSize - 1)) {
    const u8 b = kKeyHash.slot[h];
    if (b == 0) return kNoKey;
    if (same_text(kKeys[b - 1].text, text)) return b - 1u;
  }
}

std::optional<AseKey> ase_find_key(std::string_view text) {
  const u32 i = key_index(text);
  if (i == kNoKey) return std::nullopt;
  return static_cast<AseKey>(i);
}

// Codes are (group, id) with small groups and ids, braces apart: a direct table.
constexpr u16 kMaxGroup = 33, kMaxId = 26;
constexpr auto kCodeIndex = [] {
  std::array<std::array<u8, kMaxId + 1>, kMaxGroup + 1> t{};  // key index + 1; 0 none
  for (size_t i = 0; i < kAseKeyCount; ++i)
    if (kKeys[i].group <= kMaxGroup && kKeys[i].id <= kMaxId) t[kKeys[i].group][kKeys[i].id] = static_cast<u8>(i + 1);
  return t;
}();

std::optional<AseKey> ase_find_code(u16 group, u16 id) {
  if (group <= kMaxGroup && id <= kMaxId) {
    if (const u8 b = kCodeIndex[group][id]) return static_cast<AseKey>(b - 1);
    return std::nullopt;
  }
  if (group == ase_key_info(AseKey::OPEN_BRACE).group && id == ase_key_info(AseKey::OPEN_BRACE).id) return AseKey::OPEN_BRACE;
  if (group == ase_key_info(AseKey::CLOSE_BRACE).group && id == ase_key_info(AseKey::CLOSE_BRACE).id) return AseKey::CLOSE_BRACE;
  return std::nullopt;
}

std::optional<SceneFileForm> scene_file_form(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = path.substr(dot);
  if (ext.size() != 4) return std::nullopt;
  if (ends_with_nocase(ext, ".ase")) return SceneFileForm::Text;
  if (ends_with_nocase(ext, ".bas")) return SceneFileForm::Binary;
  return std::nullopt;
}

bool AseHandlerTable::add(std::span<const AseHandlerRow> rows, std::string* error) {
  for (const AseHandlerRow& row : rows) {
    AseHandler& slot = handlers_[static_cast<size_t>(row.key)];
    if (slot != nullptr) {
      if (error) *error = "two handlers for the key " + std::string(ase_key_info(row.key).text);
      return false;
    }
    slot = row.handler;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Opening

bool AseReader::open(SceneFileOpener& files, std::string_view path, std::string* error) {
  const std::optional<SceneFileForm> form = scene_file_form(path);
  if (!form) {
    if (error) *error = std::string(path) + ": not a scene file (the name must end in .ase or .bas)";
    return false;
  }
  std::vector<u8> content;
  std::string why;
  if (!files.open(path, &content, &why)) {
    if (error) *error = std::string(path) + ": " + why;
    return false;
  }
  if (!open_memory(std::move(content), *form, &why)) {
    if (error) *error = std::string(path) + ": " + why;
    return false;
  }
  return true;
}

bool AseReader::open_memory(std::vector<u8> content, SceneFileForm form, std::string* error) {
  data_ = std::move(content);
  size_ = data_.size();
  form_ = form;
  pos_ = 0;
  depth_ = 0;
  stopped_ = false;
  error_.clear();
  block_ends_.clear();
  block_ends_.reserve(kAseMaxBlockEnds);
  token_ = {};
  token_key_.reset();
  const bool ok = check_content(error);
  if (!ok) {
    data_.clear();
    size_ = 0;
    stopped_ = true;
  }
  data_.resize(size_ + kPadding, 0);  // in place when the opener left room for it
  return ok;
}

bool AseReader::check_content(std::string* error) {
  auto refuse = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  // An empty file is a scene with nothing in it.
  if (size_ == 0 || form_ == SceneFileForm::Binary) return true;
  if (size_ >= 2 && ((data_[0] == 0xFF && data_[1] == 0xFE) || (data_[0] == 0xFE && data_[1] == 0xFF)))
    return refuse("UTF-16 text; ASE scene files are read as 8-bit text");
  if (const void* nul = std::memchr(data_.data(), 0, size_))
    return refuse("binary data (a NUL byte at offset " + std::to_string(static_cast<const u8*>(nul) - data_.data()) +
                  ") in an ASE text file");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tokens

bool AseReader::read_all() {
  while (!stopped_) read_token();
  return error_.empty();
}

void AseReader::read_token() {
  if (next_token()) dispatch();
}

bool AseReader::next_token() {
  token_key_.reset();
  if (binary()) {
    if (size_ - pos_ < 4) {
      pos_ = size_;
      stopped_ = true;
      token_ = {};
      return false;
    }
    u16 code[2];
    std::memcpy(code, &data_[pos_], 4);
    pos_ += 4;
    token_key_ = ase_find_code(code[0], code[1]);
    token_ = token_key_ ? ase_key_info(*token_key_).text : std::string_view();
    return true;
  }
  skip_space();
  const size_t start = pos_;
  pos_ = word_end(data_.data(), size_, pos_);
  if (pos_ == start) {
    stopped_ = true;
    token_ = {};
    return false;
  }
  token_ = std::string_view(reinterpret_cast<const char*>(&data_[start]), std::min(pos_ - start, kAseMaxString));
  if (const u32 i = key_index(token_); i != kNoKey) token_key_ = static_cast<AseKey>(i);
  return true;
}

void AseReader::dispatch() {
  if (!token_key_) return;
  switch (*token_key_) {
    case AseKey::OPEN_BRACE: open_brace(); return;
    case AseKey::CLOSE_BRACE: close_brace(); return;
    default:
      if (AseHandler h = handlers_[*token_key_]) h(*this);
  }
}

std::optional<AseKey> AseReader::read_code() {
  if (size_ - pos_ < 4) {
    pos_ = size_;
    return std::nullopt;
  }
  u16 code[2];
  std::memcpy(code, &data_[pos_], 4);
  pos_ += 4;
  return ase_find_code(code[0], code[1]);
}

void AseReader::skip_space() { pos_ = static_cast<size_t>(skip_spaces(data_.data() + pos_) - data_.data()); }

// A white-space delimited word; longer words are consumed whole and kept to kAseMaxString bytes.
bool AseReader::read_word(std::string& out) {
  skip_space();
  const size_t start = pos_;
  pos_ = word_end(data_.data(), size_, pos_);
  if (pos_ == start) return false;
  const size_t n = std::min(pos_ - start, kAseMaxString);
  out.assign(reinterpret_cast<const char*>(&data_[start]), n);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Values

namespace {

// The same rule digit by digit, for the longer plain decimals.
const u8* long_decimal(const u8* p, float* out) {
  const bool negative = *p == '-';
  if (negative) ++p;
  u64 mantissa = 0;
  int digits = 0, decimals = 0;
  for (; static_cast<u8>(*p - '0') <= 9 && digits <= 9; ++p, ++digits) mantissa = mantissa * 10 + static_cast<u8>(*p - '0');
  if (*p == '.')
    for (++p; static_cast<u8>(*p - '0') <= 9 && digits <= 9; ++p, ++digits, ++decimals)
      mantissa = mantissa * 10 + static_cast<u8>(*p - '0');
  if (digits == 0 || digits > 9 || mantissa >= (1u << 24) || decimals > 10 || *p == 'e' || *p == 'E') return nullptr;
  const float value = static_cast<float>(mantissa) / kTens[decimals];
  *out = negative ? -value : value;
  return p;
}

}  // namespace

const u8* AseReader::scan_float_slowly(const u8* p, float* out) const {
  if (const u8* end = long_decimal(p, out)) return end;
  const char* first = reinterpret_cast<const char*>(p);
  const char* last = reinterpret_cast<const char*>(data_.data() + size_);
  float value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (end == first) return nullptr;
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinite, too small zero, as the C library's reading has it.
    const std::string_view text(first, static_cast<size_t>(end - first));
    const size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    if (*first == '-') value = -value;
  }
  *out = value;
  return reinterpret_cast<const u8*>(end);
}

// Reads n bytes; at the end of the file the bytes that are left replace the destination's first
// bytes and the rest keeps its value.
void AseReader::bas_read(void* dst, size_t n) {
  const size_t have = std::min(n, size_ - pos_);
  std::memcpy(dst, data_.data() + pos_, have);
  pos_ += have;
}

void AseReader::bas_read_string(std::string& out) {
  out.clear();
  const u8* start = data_.data() + pos_;
  const u8* end = data_.data() + size_;
  const u8* nul = std::find(start, end, u8{0});
  out.assign(reinterpret_cast<const char*>(start), std::min<size_t>(nul - start, kAseMaxString));
  pos_ = static_cast<size_t>(nul - data_.data()) + (nul < end ? 1 : 0);
}

int AseReader::scan(std::string_view format, std::initializer_list<ScanArg> args) {
  const ScanArg* arg = args.begin();
  int done = 0;
  if (binary()) {
    // Each run of text after a '%' stands for the next destination; its first character says how
    // the item is stored.
    size_t i = 0;
    while (i < format.size()) {
      while (i < format.size() && format[i] == '%') ++i;
      if (i >= format.size()) break;
      const char conversion = format[i];
      while (i < format.size() && format[i] != '%') ++i;
      if (arg == args.end()) break;
      const ScanArg& a = *arg++;
      ++done;
      if (conversion == 'd' && a.kind_ == ScanArg::Kind::Int) bas_read(a.int_, 4);
      else if (conversion == 'f' && a.kind_ == ScanArg::Kind::Float) bas_read(a.float_, 4);
      else if (conversion == 's' && a.kind_ == ScanArg::Kind::String) bas_read_string(*a.string_);
    }
    return done;
  }
  // A local position, written back once: this runs for every line of numbers in a scene.
  const u8* const base = data_.data();
  const u8* p = base + pos_;
  const char* f = format.data();
  const char* const format_end = f + format.size();
  while (f < format_end) {
    const char c = *f++;
    if (c == '%' && f < format_end) {
      const char conversion = *f++;
      if (conversion == '%') {
        p = skip_spaces(p);
        if (*p != '%') break;
        ++p;
        continue;
      }
      if (arg == args.end()) break;
      const ScanArg& a = *arg++;
      // Each conversion skips the blanks before its value; a failed one stays after them.
      const u8* end = nullptr;
      if (conversion == 'd' && a.kind_ == ScanArg::Kind::Int) {
        p = skip_spaces(p);
        end = scan_int(p, a.int_);
      } else if (conversion == 'f' && a.kind_ == ScanArg::Kind::Float) {
        p = skip_spaces(p);
        end = scan_float(p, a.float_);
      } else if (conversion == 's' && a.kind_ == ScanArg::Kind::String) {
        pos_ = static_cast<size_t>(p - base);
        if (read_word(*a.string_)) end = base + pos_;
      }
      if (!end) break;
      p = end;
      ++done;
    } else if (is_space(static_cast<u8>(c))) {
      p = skip_spaces(p);
    } else if (*p == static_cast<u8>(c)) {
      ++p;
    } else {
      break;
    }
  }
  pos_ = static_cast<size_t>(p - base);
  return done;
}

// The rest of the line after blanks (and one quote when asked), at most kAseMaxString characters,
// cut at CR or LF (and at a quote when asked). What lies beyond the limit stays for the next read.
std::string_view AseReader::read_line(bool strip_quote) {
  const size_t start = pos_;
  size_t end = start;
  while (end < size_ && end - start < kAseMaxString)
    if (data_[end++] == '\n') break;
  pos_ = end;
  size_t a = start;
  while (a < end && is_blank(data_[a])) ++a;
  if (strip_quote && a < end && data_[a] == '"') ++a;
  size_t b = a;
  while (b < end && data_[b] != '\r' && data_[b] != '\n' && !(strip_quote && data_[b] == '"')) ++b;
  value_.assign(reinterpret_cast<const char*>(data_.data() + a), b - a);
  return value_;
}

std::string_view AseReader::read_string() {
  if (binary()) {
    bas_read_string(value_);
    return value_;
  }
  return read_line(true);
}

std::string_view AseReader::read_text() {
  if (binary()) {
    bas_read_string(value_);
    return value_;
  }
  return read_line(false);
}

std::string AseReader::read_quoted_string() {
  std::string out;
  if (binary()) {
    bas_read_string(out);
    return out;
  }
  while (pos_ < size_ && is_blank(data_[pos_])) ++pos_;
  if (pos_ >= size_) return out;
  if (data_[pos_++] != '"') return out;
  while (pos_ < size_) {
    const u8 c = data_[pos_++];
    if (c == '\r' || c == '\n' || c == 0 || c == '"') break;
    if (out.size() < kAseMaxString) out.push_back(static_cast<char>(c));
  }
  return out;
}

std::optional<std::string_view> AseReader::read_node_name() {
  // An object's search dispatches the keys before its name, among them the next object's key when
  // it has no name: in a file of nameless objects each search runs inside the one before. Deeper
  // than any scene nests, a search finds no name, so that such a file cannot exhaust the stack.
  if (name_searches_ >= kMaxNameSearches) return std::nullopt;
  ++name_searches_;
  struct Leave {
    int& searches;
    ~Leave() { --searches; }
  } leave{name_searches_};
  while (!stopped_ && next_token()) {
    if (token_key_ == AseKey::NODE_NAME) return read_string();
    dispatch();  // what stands before the name ("{" normally)
  }
  return std::nullopt;
}

void AseReader::skip_block() { skip_tokens(false); }
void AseReader::skip_rest_of_block() { skip_tokens(true); }

// Skipped tokens are words in a text file and strings in a .bas file. Stopping at the first "}"
// that brings the count to 0 would end the skip inside a nested block (a target's animation block
// holds its tracks' blocks) and hand the rest of its keys to whatever is current; the count
// therefore starts at the depth the skip begins in.
void AseReader::skip_tokens(bool inside) {
  int count = inside ? 1 : 0;
  std::string word;
  while (!stopped_) {
    if (binary()) {
      if (at_end()) {
        stopped_ = true;
        return;
      }
      bas_read_string(word);
    } else if (!read_word(word)) {
      stopped_ = true;
      return;
    }
    if (word == "{") {
      ++count;
    } else if (word == "}" && --count <= 0) {
      if (inside) close_brace();
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Blocks

void AseReader::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  stopped_ = true;
}

void AseReader::push_block_end(AseHandler action) {
  if (block_ends_.size() >= static_cast<size_t>(kAseMaxBlockEnds)) {
    fail("blocks nested too deeply (more than " + std::to_string(kAseMaxBlockEnds) + " open blocks and actions)");
    return;
  }
  block_ends_.push_back(action);
}

AseHandler AseReader::pop_block_end() {
  if (block_ends_.empty()) return nullptr;
  AseHandler action = block_ends_.back();
  block_ends_.pop_back();
  return action;
}

void AseReader::run_block_ends() {
  while (!block_ends_.empty()) {
    AseHandler action = pop_block_end();
    if (action == nullptr) return;
    action(*this);
  }
}

void AseReader::open_brace() {
  ++depth_;
  push_block_end(nullptr);
  if (AseHandler h = handlers_[AseKey::OPEN_BRACE]) h(*this);
}

void AseReader::close_brace() {
  --depth_;
  run_block_ends();
  if (AseHandler h = handlers_[AseKey::CLOSE_BRACE]) h(*this);
  if (depth_ < 0) stopped_ = true;  // a "}" without its "{" ends the file
}

}  // namespace scene3d
