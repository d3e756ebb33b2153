// The ASE scene-file reader: tokens, key lookup, value readers and blocks of both file forms (ASE
// text and its binary token form .bas). It builds nothing: every key's effect is a handler that the
// owner of the reader registers in an AseHandlerTable, and the handlers read the key's values
// through the reader, so one handler serves both forms.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/types.h"
#include "scene3d/ase_text_numbers.h"
#include "scene3d/scene_files.h"

namespace scene3d {

enum class AseKey : u16 {
#define ASE_KEY(name, group, id) name,
#define ASE_BRACE(name, text, group, id) name,
#include "scene3d/ase_key_list.inc"
#undef ASE_KEY
#undef ASE_BRACE
  Count
};
constexpr size_t kAseKeyCount = static_cast<size_t>(AseKey::Count);

struct AseKeyInfo {
  std::string_view text;  // "*GEOMOBJECT", "{", "}"
  u16 group, id;          // the code in .bas files
};
const AseKeyInfo& ase_key_info(AseKey key);
// Exact, case-sensitive lookup of a text token.
std::optional<AseKey> ase_find_key(std::string_view text);
std::optional<AseKey> ase_find_code(u16 group, u16 id);

enum class SceneFileForm { Text, Binary };
// ".ase" is text and ".bas" binary (the text from the path's last ".", compared without case);
// anything else is no scene file.
std::optional<SceneFileForm> scene_file_form(std::string_view path);

class AseReader;
// A key's handler or a block-end action; the owner of the reader reaches its own state by
// deriving from AseReader.
using AseHandler = void (*)(AseReader&);

struct AseHandlerRow {
  AseKey key;
  AseHandler handler;
};

// Which handler serves each key. "{" and "}" keep their block bookkeeping in the reader; a handler
// registered for them runs after it.
class AseHandlerTable {
 public:
  AseHandlerTable() = default;
  // Adds rows; false (and *error names the key) when a key already has a handler.
  bool add(std::span<const AseHandlerRow> rows, std::string* error);
  bool add(std::initializer_list<AseHandlerRow> rows, std::string* error) {
    return add(std::span<const AseHandlerRow>(rows.begin(), rows.size()), error);
  }
  AseHandler operator[](AseKey key) const { return handlers_[static_cast<size_t>(key)]; }

 private:
  std::array<AseHandler, kAseKeyCount> handlers_{};
};

// One destination of AseReader::scan, matched with the format's conversions in order: %d an i32,
// %f a float, %s a string (at most kAseMaxString bytes are kept).
class ScanArg {
 public:
  ScanArg(i32* p) : kind_(Kind::Int), int_(p) {}
  ScanArg(float* p) : kind_(Kind::Float), float_(p) {}
  ScanArg(std::string* p) : kind_(Kind::String), string_(p) {}

 private:
  friend class AseReader;
  enum class Kind { Int, Float, String } kind_;
  union {
    i32* int_;
    float* float_;
    std::string* string_;
  };
};

// A scan format fixed when the program is built: AseReader::scan<"%d %f">(&i, &x) reads as
// scan("%d %f", {&i, &x}) does, with the format taken apart by the compiler instead of at every
// line of a scene. Its conversions must match the destinations' types, one for one.
template <size_t N>
struct ScanFormat {
  char text[N]{};
  consteval ScanFormat(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace scan_plan {

enum class Op : u8 { Space, Literal, Int, Float, String };
// One step of a text read. A conversion right after a Space step has no blanks left to skip.
struct Step {
  Op op = Op::Space;
  char c = 0;         // Literal: the byte to match
  u8 arg = 0;         // conversions: the destination's index
  bool skip = false;  // conversions: skip blanks first
};

template <size_t N>
struct Plan {
  std::array<Step, 2 * N> steps{};
  size_t count = 0;
  // .bas: the conversion character of each destination, as scan finds it (the first character
  // after each run of '%').
  std::array<char, N> bas{};
  size_t bas_count = 0;
  size_t conversions = 0;
  bool valid = true;  // only %d, %f and %s conversions
};

template <size_t N>
consteval Plan<N> make(const ScanFormat<N>& f) {
  Plan<N> plan;
  const std::string_view text = f.view();
  auto add = [&](Step s) {
    // Runs of blanks are one skip; a skip right before a conversion is the conversion's own.
    if (s.op == Op::Space && plan.count > 0 && plan.steps[plan.count - 1].op == Op::Space) return;
    if (s.op != Op::Space && s.op != Op::Literal && plan.count > 0 && plan.steps[plan.count - 1].op == Op::Space) {
      --plan.count;
      s.skip = true;
    }
    plan.steps[plan.count++] = s;
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i++];
    if (c == '%' && i < text.size()) {
      const char conversion = text[i++];
      const u8 arg = static_cast<u8>(plan.conversions);
      if (conversion == 'd') add({Op::Int, 0, arg, true});
      else if (conversion == 'f') add({Op::Float, 0, arg, true});
      else if (conversion == 's') add({Op::String, 0, arg, false});
      else plan.valid = false;
      ++plan.conversions;
    } else if (ase_text::is_space(static_cast<u8>(c))) {
      add({Op::Space});
    } else {
      add({Op::Literal, c});
    }
  }
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] == '%') ++i;
    if (i >= text.size()) break;
    if (plan.bas_count < N) plan.bas[plan.bas_count] = text[i];
    ++plan.bas_count;
    while (i < text.size() && text[i] != '%') ++i;
  }
  return plan;
}

template <ScanFormat F>
inline constexpr auto kPlan = make(F);

template <typename T>
constexpr char conversion_of() {
  if constexpr (std::is_same_v<T, i32>) return 'd';
  else if constexpr (std::is_same_v<T, float>) return 'f';
  else if constexpr (std::is_same_v<T, std::string>) return 's';
  else return 0;
}

// The format reads one value into each destination, in order, in both file forms.
template <ScanFormat F, typename... T>
constexpr bool fits() {
  constexpr auto& plan = kPlan<F>;
  if (!plan.valid || plan.conversions != sizeof...(T) || plan.bas_count != sizeof...(T)) return false;
  constexpr char wanted[] = {conversion_of<T>()..., 0};
  size_t k = 0;
  for (size_t i = 0; i < plan.count; ++i) {
    const Step& s = plan.steps[i];
    if (s.op == Op::Space || s.op == Op::Literal) continue;
    const char c = s.op == Op::Int ? 'd' : s.op == Op::Float ? 'f' : 's';
    if (c != wanted[k++]) return false;
  }
  for (size_t i = 0; i < sizeof...(T); ++i)
    if (plan.bas[i] != wanted[i]) return false;
  return true;
}

}  // namespace scan_plan

constexpr size_t kAseMaxString = 255;   // longest token, word or line value kept
constexpr int kAseMaxBlockEnds = 256;   // entries of the block-end stack

class AseReader {
 public:
  explicit AseReader(const AseHandlerTable& handlers) : handlers_(handlers) {}
  virtual ~AseReader() = default;
  AseReader(const AseReader&) = delete;
  AseReader& operator=(const AseReader&) = delete;

  // Opens `path` through `files` in the form its extension names. False with *error set when the
  // extension is neither ".ase" nor ".bas", the file can't be opened, or it is nothing this reader
  // can read (UTF-16 text, binary data in a text file). An empty file reads as no tokens.
  bool open(SceneFileOpener& files, std::string_view path, std::string* error);
  // The same checks on content already in memory.
  bool open_memory(std::vector<u8> content, SceneFileForm form, std::string* error);

  // Reads and dispatches tokens until the end of the file, an unmatched "}" or a handler's stop().
  // False when the load ended on an error (error() says which); what was read stays read.
  bool read_all();

  // One token: read, then dispatch. At the end of the file the reader stops.
  void read_token();
  // Runs the handler of the current token; unknown tokens do nothing.
  void dispatch();
  // The current token: text of a text file; in a .bas file the key text of the code, or empty for
  // a code no key has.
  std::string_view token() const { return token_; }
  std::optional<AseKey> token_key() const { return token_key_; }

  // Reads values per a scanf-style format: %d, %f and %s conversions; in a text file white space
  // in the format skips white space and other characters must match, in a .bas file each
  // conversion reads its binary item and the rest of the format has no bytes. Returns the number
  // of values stored (text) or of conversions processed (.bas, whose reads are not checked).
  // Text reading stays where a conversion fails, so a loop over a count from the file ends when
  // an entry converts short; a .bas read at the end of the file leaves at_end() set.
  int scan(std::string_view format, std::initializer_list<ScanArg> args);
  // The same with the format fixed at build time (see ScanFormat): the reading loops of a scene's
  // lists and key lines use this one.
  template <ScanFormat F, typename... T>
  int scan(T*... out);
  // A name or a line value: text: the rest of the line (at most kAseMaxString characters) after
  // blanks and one opening quote, cut at the first CR, LF or quote. .bas: one string.
  std::string_view read_string();
  // A quoted string: text: after blanks, a quote and the characters up to CR, LF, NUL, quote or the
  // end; empty when the first other character is not a quote. .bas: one string.
  std::string read_quoted_string();
  // The rest of the line after blanks, quotes kept (text); one string (.bas).
  std::string_view read_text();
  // Reads and dispatches tokens up to "*NODE_NAME" and returns the name after it; none when the
  // file ends or the reader stops first, or when searches run inside searches deeper than
  // kMaxNameSearches (objects without names, each key dispatched by the search of the one before).
  std::optional<std::string_view> read_node_name();
  // Consumes the block that starts at the next "{", undispatched.
  void skip_block();
  // Consumes the rest of the block whose "{" was dispatched last, undispatched but for its "}",
  // which closes the block as a dispatched one does. Blocks nested in it are consumed whole.
  void skip_rest_of_block();
  // .bas only: the next four bytes as a key code (a verbose face's material id marker).
  std::optional<AseKey> read_code();

  // Blocks. An action pushed runs when the innermost block open at the time of the push closes.
  void open_brace();
  void close_brace();
  void push_block_end(AseHandler action);
  AseHandler pop_block_end();
  // The action pushed last in the innermost open block; null when there is none.
  AseHandler top_block_end() const { return block_ends_.empty() ? nullptr : block_ends_.back(); }
  void run_block_ends();
  int block_depth() const { return depth_; }

  // Ends the load after the current handler.
  void stop() { stopped_ = true; }
  // Ends the load with an error.
  void fail(std::string message);
  bool stopped() const { return stopped_; }
  bool binary() const { return form_ == SceneFileForm::Binary; }
  bool at_end() const { return pos_ >= size_; }
  // Bytes not yet read: no list in the file can have more entries than that.
  size_t remaining() const { return size_ - std::min(pos_, size_); }
  const std::string& error() const { return error_; }

 private:
  bool check_content(std::string* error);
  void skip_space();
  bool read_word(std::string& out);
  // A float at p (blanks skipped): one '+' may stand before it. Null when there is none.
  const u8* scan_float(const u8* p, float* out) const {
    if (*p == '+' && *++p == '+') return nullptr;
    if (const u8* end = ase_text::short_decimal(p, out)) return end;
    return scan_float_slowly(p, out);
  }
  [[gnu::noinline]] const u8* scan_float_slowly(const u8* p, float* out) const;
  void bas_read(void* dst, size_t n);
  void bas_read_string(std::string& out);
  void bas_item(i32* out) { bas_read(out, 4); }
  void bas_item(float* out) { bas_read(out, 4); }
  void bas_item(std::string* out) { bas_read_string(*out); }
  template <scan_plan::Step S, typename Args>
  bool text_step(const u8*& p, int& done, const Args& args);
  std::string_view read_line(bool strip_quote);
  void skip_tokens(bool inside);
  bool next_token();

  // The content is followed by zero bytes, which end every run of spaces, digits or word bytes, so
  // the text readers look ahead without checking the end at every byte (a text file has no zero
  // byte of its own), and a number's digits are read eight bytes at a time.
  static constexpr size_t kPadding = kSceneFilePadding;

  const AseHandlerTable& handlers_;
  std::vector<u8> data_ = std::vector<u8>(kPadding, 0);
  size_t size_ = 0;  // of the content, without the padding
  size_t pos_ = 0;
  SceneFileForm form_ = SceneFileForm::Text;
  std::string_view token_;  // into the content, or a key's text
  std::optional<AseKey> token_key_;
  std::string value_;  // read_string / read_text results
  std::vector<AseHandler> block_ends_;
  int depth_ = 0;
  static constexpr int kMaxNameSearches = kAseMaxBlockEnds;
  int name_searches_ = 0;  // searches of read_node_name under way, each inside the one before
  bool stopped_ = false;
  std::string error_;
};

template <scan_plan::Step S, typename Args>
inline bool AseReader::text_step(const u8*& p, int& done, const Args& args) {
  using scan_plan::Op;
  if constexpr (S.op == Op::Space) {
    p = ase_text::skip_spaces(p);
    return true;
  } else if constexpr (S.op == Op::Literal) {
    if (*p != static_cast<u8>(S.c)) return false;
    ++p;
    return true;
  } else {
    // Each conversion skips the blanks before its value; a failed one stays after them.
    const u8* end = nullptr;
    if constexpr (S.op == Op::String) {
      pos_ = static_cast<size_t>(p - data_.data());
      if (read_word(*std::get<S.arg>(args))) end = data_.data() + pos_;
    } else {
      if constexpr (S.skip) p = ase_text::skip_spaces(p);
      if constexpr (S.op == Op::Int) end = ase_text::scan_int(p, std::get<S.arg>(args));
      else end = scan_float(p, std::get<S.arg>(args));
    }
    if (!end) return false;
    p = end;
    ++done;
    return true;
  }
}

template <ScanFormat F, typename... T>
inline int AseReader::scan(T*... out) {
  static_assert(scan_plan::fits<F, T...>(), "the format's conversions do not match the destinations");
  if (binary()) {
    (bas_item(out), ...);
    return static_cast<int>(sizeof...(T));
  }
  const std::tuple<T*...> args{out...};
  const u8* p = data_.data() + pos_;
  int done = 0;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (text_step<scan_plan::kPlan<F>.steps[I]>(p, done, args) && ...);
  }(std::make_index_sequence<scan_plan::kPlan<F>.count>());
  pos_ = static_cast<size_t>(p - data_.data());
  return done;
}

}  // namespace scene3d
