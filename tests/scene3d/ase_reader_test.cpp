// The scene-file reader: the key vocabulary and its codes, value reading in both file forms,
// blocks and their end actions, refusals of what is no scene file, and files found plain or
// gzipped through the run engine's file-open hook.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "engine3d/runengine.h"
#include "scene3d/ase_reader.h"
#include "scene3d/scene_files.h"
#include "scene3d/ase_recorder.h"

namespace {

using namespace scene3d;
using asetest::Recorder;

// Feeds the scene-file reader texts and byte arrays held in memory, and files from the directory
// ZV5_TEST_DATA names, then checks what it delivers and where it stops. Text pairs a reader with
// an empty handler table, so value tests call the reading methods directly. BlockLog logs events
// from its handlers, so block tests compare an order of calls, and Recorder turns whole files into
// logs comparable across forms and openers. Reading moves forward from a successful open, so
// several tests read one more word to show where the last read ended. ZV5_TEST_DATA must be set
// and its directory writable, because one test creates a file there.
std::string data_dir() { return std::getenv("ZV5_TEST_DATA"); }

std::vector<u8> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Walks the key table once, with insert().second turning false on a repeated code or text. Looking
// each key up again by text and by code shows that both searches lead back to the same table row.
TEST(AseKeys, EveryKeyHasOneCodeAndIsFoundByItsTextAndCode) {
  std::set<std::pair<u16, u16>> codes;
  std::set<std::string_view> texts;
  for (size_t i = 0; i < kAseKeyCount; ++i) {
    const AseKey key = static_cast<AseKey>(i);
    const AseKeyInfo& k = ase_key_info(key);
    EXPECT_TRUE(codes.insert({k.group, k.id}).second) << k.text << " shares its code";
    EXPECT_TRUE(texts.insert(k.text).second) << k.text << " listed twice";
    EXPECT_EQ(ase_find_key(k.text), key) << k.text;
    EXPECT_EQ(ase_find_code(k.group, k.id), key) << k.text;
  }
  // The count is pinned, so adding or removing a key must be matched here.
  EXPECT_EQ(kAseKeyCount, 253u);
  // These codes are written out by hand because the loop above compares the table only with
  // itself: a key whose number was changed would still pass there, yet .bas files would no longer
  // be read correctly.
  struct {
    std::string_view text;
    u16 group, id;
  } cases[] = {{"*GEOMOBJECT", 1, 1},   {"*MESH_FACE", 6, 6},      {"*MESH_MTLID", 6, 26},
               {"*VERBOSE", 33, 1},     {"*MESH_BONE_ANIMATION_TF", 19, 8},
               {"*TIMEVALUE", 8, 15},   {"*CONTROL_FLOAT_KEY", 15, 5}, {"*COMET_NUM_PATHS", 32, 9},
               {"{", 0xFFFF, 0xF0F0},   {"}", 0xFFFF, 0x0F0F}};
  for (const auto& c : cases) {
    const std::optional<AseKey> key = ase_find_key(c.text);
    ASSERT_TRUE(key) << c.text;
    EXPECT_EQ(ase_key_info(*key).group, c.group) << c.text;
    EXPECT_EQ(ase_key_info(*key).id, c.id) << c.text;
  }
  EXPECT_EQ(ase_key_info(AseKey::OPEN_BRACE).text, "{");
  // With 253 keys this is index 251, and the closing brace takes the last index, 252.
  EXPECT_EQ(ase_key_info(static_cast<AseKey>(kAseKeyCount - 2)).text, "*MESH_BONE_ANIMATION_TF")
      << "the code table keeps (19, 8) just before \"}\"";
  // Lookup is by exact text: a change of case, a trailing space, a missing star, an empty word or
  // a doubled brace finds nothing.
  for (std::string_view not_key : {"*geomobject", "*GEOMOBJECT ", "GEOMOBJECT", "*", "", "*TM_SCALE", "{{"})
    EXPECT_FALSE(ase_find_key(not_key)) << "'" << not_key << "'";
  // The pair (1, 14) belongs to no key; the test of binary braces uses it again as its unknown
  // code.
  EXPECT_FALSE(ase_find_code(1, 14));
  EXPECT_FALSE(ase_find_code(0, 0));
}

TEST(AseKeys, TheExtensionChoosesTheFormAndNothingElseIsASceneFile) {
  // The last extension decides, whatever its case. So "a.ase.gz" has no form, a dot in a directory
  // name does not count, and ".ase" is text although nothing stands before the dot.
  struct {
    const char* path;
    std::optional<SceneFileForm> form;
  } cases[] = {{"a.ase", SceneFileForm::Text},     {"dir/A.ASE", SceneFileForm::Text},
               {"x.Bas", SceneFileForm::Binary},   {"x.BAS", SceneFileForm::Binary},
               {"scene.txt", std::nullopt},        {"scene", std::nullopt},
               {"a.ase/b", std::nullopt},          {"a.ase.gz", std::nullopt},
               {"x.base", std::nullopt},           {".ase", SceneFileForm::Text}};
  for (const auto& c : cases) EXPECT_EQ(scene_file_form(c.path), c.form) << c.path;
}

TEST(AseKeys, TwoHandlersForOneKeyAreRefused) {
  AseHandlerTable t;
  std::string error;
  auto h = [](AseReader&) {};
  EXPECT_TRUE(t.add({{AseKey::MESH, h}}, &error));
  // The clash is with a key from an earlier add call, and it comes second in its batch, after a
  // key that is still free. The error must name the key that clashes.
  EXPECT_FALSE(t.add({{AseKey::GEOMOBJECT, h}, {AseKey::MESH, h}}, &error));
  EXPECT_NE(error.find("*MESH"), std::string::npos) << error;
}

// A reader over in-memory text with no handlers, for the value readers.
struct Text {
  // Declared before r because members are built in order of declaration and r is constructed from
  // this table.
  AseHandlerTable none;
  AseReader r{none};
  explicit Text(std::string_view s, SceneFileForm form = SceneFileForm::Text) {
    std::string error;
    // A constructor can't use the ASSERT macros, which return from the function, so a failed open
    // is reported here and the test goes on.
    EXPECT_TRUE(r.open_memory(bytes(s), form, &error)) << error;
  }
};

TEST(AseValues, TextNumbersAreReadByTheFormatAndIndependentlyOfTheLocale) {
  struct Case {
    const char* name;
    const char* input;
    const char* format;
    int converted;
    // A double holds every 32-bit integer exactly, so one list can serve both kinds and the cast
    // back to i32 loses nothing.
    std::vector<double> values;  // ints and floats in conversion order
    const char* rest;            // the next word afterwards
  } cases[] = {
      {"three floats", " 1.5\t-2e3  .25 next", "%f %f %f", 3, {1.5, -2000, 0.25}, "next"},
      {"a face line", "0:    A:    1 B:    2 C:    3 AB:    1 BC:    0 CA:    1 *MESH_SMOOTHING",
       "%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", 7, {0, 1, 2, 3, 1, 0, 1}, "*MESH_SMOOTHING"},
      {"literal mismatch stops", "5 B: 6", "%d: A: %d", 1, {5}, "B:"},
      {"smoothing list", "1,2,3 *MESH_MTLID", "%d,", 1, {1}, "2,3"},
      {"a word is no number", "*MESH_MTLID 4", "%d", 0, {}, "*MESH_MTLID"},
      {"plus signs", "+7 +0.5", "%d %f", 2, {7, 0.5}, ""},
      {"32-bit limits saturate", "99999999999 -99999999999", "%d %d", 2, {2147483647, -2147483648.0}, ""},
      {"float overflow is infinite", "1e999 1e-999", "%f %f", 2, {INFINITY, 0}, ""},
      {"comma is no decimal point", "3,5", "%f", 1, {3}, ",5"},
      {"end of file", "   ", "%d", 0, {}, ""},
      {"digits up to the end of the file", "7 -12.75", "%d %f", 2, {7, -12.75}, ""},
      {"seven, eight and nine digits", "1234567 12345678 123456789", "%d %d %d", 3, {1234567, 12345678, 123456789}, ""},
      {"points first and last", ".5 5. -.25", "%f %f %f", 3, {0.5, 5, -0.25}, ""},
  };
  for (const Case& c : cases) {
    Text t(c.input);
    // Eight slots cover the longest format here, the face line with its seven integers.
    std::vector<i32> ints(8);
    std::vector<float> floats(8);
    // Conversions in the order of the format; %d fills ints, %f floats.
    std::string kinds;
    // Collects the letter after each percent sign: "%d: A: %d" becomes "dd". The bound stops one
    // character early so that looking one ahead stays inside the format.
    for (size_t i = 0; i + 1 < std::string_view(c.format).size(); ++i)
      if (c.format[i] == '%') kinds += c.format[i + 1];
    int n;
    // The number and types of the pointers are fixed where scan is called, so each pattern of
    // conversions has its own call. A case with a new pattern needs a branch here, or it falls
    // through to the last one, which passes a single integer.
    if (kinds == "fff") n = t.r.scan(c.format, {&floats[0], &floats[1], &floats[2]});
    else if (kinds == "ddd") n = t.r.scan(c.format, {&ints[0], &ints[1], &ints[2]});
    else if (kinds == "ddddddd") n = t.r.scan(c.format, {&ints[0], &ints[1], &ints[2], &ints[3], &ints[4], &ints[5], &ints[6]});
    else if (kinds == "dd") n = t.r.scan(c.format, {&ints[0], &ints[1]});
    else if (kinds == "df") n = t.r.scan(c.format, {&ints[0], &floats[0]});
    else if (kinds == "ff") n = t.r.scan(c.format, {&floats[0], &floats[1]});
    else if (kinds == "f") n = t.r.scan(c.format, {&floats[0]});
    else n = t.r.scan(c.format, {&ints[0]});
    EXPECT_EQ(n, c.converted) << c.name;
    size_t fi = 0, ii = 0;
    for (size_t k = 0; k < c.values.size(); ++k) {
      // Ints and floats were filled from separate arrays, so each kind advances its own index. The
      // comparison is exact: the expected double is rounded to the nearest float first.
      if (kinds[k] == 'f') EXPECT_EQ(floats[fi++], static_cast<float>(c.values[k])) << c.name << " value " << k;
      else EXPECT_EQ(ints[ii++], static_cast<i32>(c.values[k])) << c.name << " value " << k;
    }
    // Reading one more word shows where scan stopped. For "5 B: 6" against "%d: A: %d" the 5 is
    // converted, the colon does not match the B, and "B:" is still there to read. At the end of
    // the file the word stays empty.
    std::string next;
    t.r.scan("%s", {&next});
    EXPECT_EQ(next, c.rest) << c.name;
  }
}

TEST(AseValues, DecimalsReadAsFromCharsReadsThem) {
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(34);
  std::string text;
  std::vector<std::string> words;
  // Digits on either side of the point in every count up to ten, short and long numbers alike; the
  // last one ends the file.
  for (int i = 0; i < 20000; ++i) {
    // Without decimals there are 1 to 10 digits before the end, with decimals 0 to 9 before the
    // point. That allows ".5" but rules out an empty word or a lone point or sign.
    const int decimals = static_cast<int>(rng() % 11), digits = (decimals ? 0 : 1) + static_cast<int>(rng() % 10);
    std::string w = (rng() % 2) ? "-" : "";
    for (int d = 0; d < digits; ++d) w += static_cast<char>('0' + rng() % 10);
    if (decimals) w += ".";
    for (int d = 0; d < decimals; ++d) w += static_cast<char>('0' + rng() % 10);
    words.push_back(w);
    text += (i ? "\t" : "") + w;
  }
  Text t(text);
  for (const std::string& w : words) {
    float got = 0, want = 0;
    ASSERT_EQ(t.r.scan("%f", {&got}), 1) << w;
    // std::from_chars ignores the locale and rounds to the nearest float, which makes it the
    // reference. It accepts a minus but no plus sign, so the generated words carry only minus
    // signs.
    std::from_chars(w.data(), w.data() + w.size(), want);
    // Stops at the first difference, since one number read too short or too long would shift the
    // ones after it.
    ASSERT_EQ(got, want) << w;
  }
}

TEST(AseValues, LineValuesQuotedStringsAndLongWords) {
  {
    // read_string returns what is between the quotes but also uses up the rest of the line, so
    // "trailing" is gone and the next token is the key on the following line.
    Text t("  \"Box 01\" trailing\r\n*NEXT");
    EXPECT_EQ(t.r.read_string(), "Box 01");
    t.r.read_token();
    EXPECT_EQ(t.r.token(), "*NEXT");
  }
  {
    Text t("\tOmni\n*NEXT");
    EXPECT_EQ(t.r.read_string(), "Omni") << "a bare word is its line";
  }
  {
    // The backslash in the input is an ordinary character: it neither escapes anything nor
    // disappears.
    Text t("  \"a \\quoted\" rest\n");
    EXPECT_EQ(t.r.read_text(), "\"a \\quoted\" rest") << "read_text keeps quotes";
  }
  {
    Text t(" \t\"Name with spaces\" x");
    EXPECT_EQ(t.r.read_quoted_string(), "Name with spaces");
    std::string next;
    t.r.scan("%s", {&next});
    EXPECT_EQ(next, "x");
  }
  {
    Text t("  Unquoted next");
    EXPECT_EQ(t.r.read_quoted_string(), "") << "no quote: empty, its first character consumed";
    std::string next;
    t.r.scan("%s", {&next});
    EXPECT_EQ(next, "nquoted");
  }
  {
    // The end of the file ends the string just as a closing quote would, and what was read so far
    // is returned.
    Text t("\"never closed");
    EXPECT_EQ(t.r.read_quoted_string(), "never closed");
  }
  {
    // kAseMaxString is 255. The line has a quote and 300 letters; 255 characters are taken, the
    // quote and 254 letters, which leaves 46 letters for the next read.
    const std::string long_line(300, 'x');
    Text t("\"" + long_line + "\n*NEXT");
    EXPECT_EQ(t.r.read_string().size(), kAseMaxString - 1) << "255 characters read, the quote among them";
    std::string rest;
    t.r.scan("%s", {&rest});
    EXPECT_EQ(rest.size(), 300u - (kAseMaxString - 1)) << "the rest of a long line is read as tokens";
  }
  {
    // Of the 1000 letters 255 are kept and 745 passed over. If those were left unread, the next
    // token would be more letters instead of "after".
    Text t(std::string(1000, 'k') + " after");
    t.r.read_token();
    EXPECT_EQ(t.r.token().size(), kAseMaxString) << "a long token is kept to 255 bytes and consumed whole";
    t.r.read_token();
    EXPECT_EQ(t.r.token(), "after");
  }
}

TEST(AseValues, BinaryItemsFollowTheFormatsConversions) {
  // "*TM_ROW0" 1 0 0 as the .bas example has it, then a face with its material id, then a name.
  const u8 file[] = {0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0,
                     7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                     6, 0, 26, 0, 9, 0, 0, 0, 'B', 'o', 'x', 0, 0xFF, 0xFF, 0xFF};
  AseHandlerTable none;
  AseReader r(none);
  std::string error;
  ASSERT_TRUE(r.open_memory({std::begin(file), std::end(file)}, SceneFileForm::Binary, &error)) << error;
  r.read_token();
  EXPECT_EQ(r.token_key(), AseKey::TM_ROW0);
  float v[3] = {9, 9, 9};
  EXPECT_EQ(r.scan("%f %f %f", {&v[0], &v[1], &v[2]}), 3);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 0.0f);
  i32 f[7] = {};
  EXPECT_EQ(r.scan("%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", {&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]}), 7)
      << "the text between conversions has no bytes";
  EXPECT_EQ(f[0], 7);
  EXPECT_EQ(f[6], 1);
  // read_code takes the next four bytes as a key directly, the way a handler reads a key that
  // belongs to its own line.
  EXPECT_EQ(r.read_code(), AseKey::MESH_MTLID);
  i32 mtl = 0;
  r.scan("%d", {&mtl});
  EXPECT_EQ(mtl, 9);
  EXPECT_EQ(r.read_string(), "Box");
  // The starting value lies in memory as 44 33 22 11. Three FF bytes are left in the file and
  // replace the first three, giving FF FF FF 11, which is 0x11FFFFFF.
  i32 partial = 0x11223344;
  r.scan("%d", {&partial});
  EXPECT_EQ(static_cast<u32>(partial), 0x11FFFFFFu) << "the bytes left at the end replace the first bytes";
  EXPECT_TRUE(r.at_end());
  // Having no bytes left and having stopped are asked separately: the stop is checked after a
  // token read that finds nothing.
  r.read_token();
  EXPECT_TRUE(r.stopped());
}

// The formats compiled into the loader read as the same format read at run time: the count, the
// values and where the reading stops, for matches, mismatches, failed conversions and the end of
// the file, in both forms.
template <ScanFormat F, typename... T>
void expect_compiled_as_runtime(std::string_view input, SceneFileForm form = SceneFileForm::Text) {
  // Two readers over the same input, so that the first scan does not move the place where the
  // second begins.
  Text runtime(input, form), compiled(input, form);
  // Both tuples start from zeros and empty strings, so a value that one scan sets and the other
  // leaves alone shows up as a difference. The types must follow the conversions of the format in
  // order.
  std::tuple<T...> want{}, got{};
  const int n_want = std::apply([&](auto&... v) { return runtime.r.scan(F.view(), {&v...}); }, want);
  const int n_got = std::apply([&](auto&... v) { return compiled.r.template scan<F>(&v...); }, got);
  const std::string what = std::string(F.view()) + " on \"" + std::string(input) + "\"";
  EXPECT_EQ(n_got, n_want) << what;
  EXPECT_TRUE(got == want) << what;
  // Equal counts and values could still hide a different stopping place, so what each reader has
  // left is compared too.
  EXPECT_EQ(compiled.r.remaining(), runtime.r.remaining()) << what;
}

TEST(AseValues, CompiledFormatsReadAsTheFormatReadAtRunTime) {
  expect_compiled_as_runtime<"%f %f %f", float, float, float>(" 1.5\t-2e3  .25 next");
  expect_compiled_as_runtime<"%f %f %f", float, float, float>("1.5 x 2");
  expect_compiled_as_runtime<"%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", i32, i32, i32, i32, i32, i32, i32>(
      "0:    A:    1 B:    2 C:    3 AB:    1 BC:    0 CA:    1 *MESH_SMOOTHING");
  expect_compiled_as_runtime<"%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", i32, i32, i32, i32, i32, i32, i32>("5 B: 6");
  // The input has no white space around its literals and ends before the second number.
  expect_compiled_as_runtime<"%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", i32, i32, i32, i32, i32, i32, i32>("5:A:");
  expect_compiled_as_runtime<"%d,", i32>("1,2,3 *MESH_MTLID");
  expect_compiled_as_runtime<"%d,", i32>("3 ,4");
  expect_compiled_as_runtime<"%d,", i32>("*MESH_MTLID 4");
  expect_compiled_as_runtime<"%d %f", i32, float>("+7 +0.5");
  // The first number converts and the second fails after a sign, which tests how much of a failed
  // conversion is used up.
  expect_compiled_as_runtime<"%d %f", i32, float>("7 ++1");
  expect_compiled_as_runtime<"%d %f", i32, float>("   ");
  expect_compiled_as_runtime<"%d %f %f %f %f", i32, float, float, float, float>("12 0.5 -0.25 1e2 3.14159265 rest");
  expect_compiled_as_runtime<"%d %f %f %f %f", i32, float, float, float, float>("12\t0.5\r\n-0.25");
  expect_compiled_as_runtime<"%s %d", std::string, i32>("  word\t5 x");
  expect_compiled_as_runtime<"%s %d", std::string, i32>(" ");
  // A word of 300 letters is longer than kAseMaxString, so both scans must treat a long word
  // alike.
  expect_compiled_as_runtime<"%s", std::string>(std::string(300, 'w') + " 5");
  // Eighteen bytes: the integer 1, the float 1.0, "Box" with its zero byte, the integer 2 and half
  // of another. The first format takes the leading twelve; the face format reads four whole
  // integers and meets the two spare bytes at its fifth.
  const char item[] = {1, 0, 0, 0, 0, 0, char(0x80), 0x3F, 'B', 'o', 'x', 0, 2, 0, 0, 0, 3, 0};
  // The length is given because the array contains zero bytes, and the first of them would
  // otherwise end the string.
  const std::string bas(item, sizeof item);
  expect_compiled_as_runtime<"%d %f %s", i32, float, std::string>(bas, SceneFileForm::Binary);
  expect_compiled_as_runtime<"%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", i32, i32, i32, i32, i32, i32, i32>(
      bas, SceneFileForm::Binary);
}

// Handlers that log block structure for the block tests.
struct BlockLog : AseReader {
  std::vector<std::string> events;
  static const AseHandlerTable& table() {
    static const AseHandlerTable t = [] {
      AseHandlerTable h;
      // MESH's handler runs before the "{" of its block is read, so the action it pushes belongs
      // to the block already open around it, here the object's.
      h.add({{AseKey::MESH, [](AseReader& r) { r.push_block_end([](AseReader& r) { self(r).events.push_back("end of MESH's block"); }); }},
             {AseKey::GEOMOBJECT, [](AseReader& r) { self(r).events.push_back("object at depth " + std::to_string(r.block_depth())); }},
             {AseKey::NODE_TM, [](AseReader& r) { r.read_node_name(); r.skip_rest_of_block(); self(r).events.push_back("skipped, depth " + std::to_string(r.block_depth())); }},
             {AseKey::HELPEROBJECT, [](AseReader& r) { r.skip_block(); self(r).events.push_back("helper skipped, depth " + std::to_string(r.block_depth())); }},
             {AseKey::CLOSE_BRACE, [](AseReader& r) { self(r).events.push_back("} to depth " + std::to_string(r.block_depth())); }}},
            nullptr);
      return h;
    }();
    return t;
  }
  // The cast holds because this table is handed to the reader by BlockLog's own constructor.
  static BlockLog& self(AseReader& r) { return static_cast<BlockLog&>(r); }
  // table() is static, so it can be called here, before the events member exists.
  BlockLog() : AseReader(table()) {}
};

TEST(AseBlocks, ActionsRunWhenTheirBlockClosesAndAStrayBraceEndsTheFile) {
  BlockLog b;
  std::string error;
  // The transform block is skipped from inside (after its name): its nested block is passed over
  // whole and its own "}" closes it. The helper's block is skipped from before its "{".
  ASSERT_TRUE(b.open_memory(bytes("*GEOMOBJECT { *MESH { } *NODE_TM { *NODE_NAME \"T\"\n *TM_ROW0 { } 1 *GEOMOBJECT } "
                                  "*HELPEROBJECT { { } *GEOMOBJECT } } } *GEOMOBJECT"),
                            SceneFileForm::Text, &error));
  EXPECT_TRUE(b.read_all()) << b.error();
  // The first "} to depth 1" is MESH's own brace, the second comes from skip_rest_of_block, which
  // runs the "}" handler for the block it closes; skip_block does not. At the object's brace the
  // waiting action runs before the "}" handler. The last brace takes the depth to -1 and ends
  // reading, so the final *GEOMOBJECT leaves no event.
  const std::vector<std::string> want = {"object at depth 0", "} to depth 1", "} to depth 1", "skipped, depth 1",
                                         "helper skipped, depth 1", "end of MESH's block", "} to depth 0",
                                         "} to depth -1"};
  EXPECT_EQ(b.events, want) << "MESH's action waits for the object's }";
}

TEST(AseBlocks, BinaryBracesAndUnknownCodes) {
  BlockLog b;
  std::string error;
  // "{", a code no key has, "*GEOMOBJECT", then a partial code at the end.
  const std::vector<u8> file = {0xFF, 0xFF, 0xF0, 0xF0, 1, 0, 14, 0, 1, 0, 1, 0, 0xFF, 0xFF};
  ASSERT_TRUE(b.open_memory(file, SceneFileForm::Binary, &error)) << error;
  // Neither the unknown code, the half code at the end nor the block still open makes read_all
  // fail.
  EXPECT_TRUE(b.read_all());
  EXPECT_EQ(b.block_depth(), 1) << "one block left open";
  EXPECT_EQ(b.events, std::vector<std::string>{"object at depth 1"});
}

TEST(AseBlocks, NestingBeyondTheStackIsAnErrorAndNotACrash) {
  BlockLog b;
  std::string error;
  std::string deep;
  // The text form counts each lone brace as a block, so no keys are needed to fill the stack.
  for (int i = 0; i < 300; ++i) deep += "{ ";
  ASSERT_TRUE(b.open_memory(bytes(deep), SceneFileForm::Text, &error));
  EXPECT_FALSE(b.read_all());
  EXPECT_NE(b.error().find("nested too deeply"), std::string::npos) << b.error();
}

TEST(AseFiles, WhatIsNoSceneFileIsRefusedClearly) {
  const std::string models = "/usr/share/assimp/models";
  struct {
    std::string path;
    std::string says;
  } cases[] = {
      {models + "/ASE/ThreeCubesGreen_UTF16LE.ASE", "UTF-16"},
      {models + "/ASE/ThreeCubesGreen_UTF16BE.ASE", "UTF-16"},
      {data_dir() + "/scene.txt", "not a scene file"},
      {data_dir() + "/missing.ase", "file not found"},
      {data_dir() + "/nul.ase", "NUL byte at offset 12"},
  };
  // The length is passed because the text has a zero byte at offset 12, after the eleven
  // characters of the key and a space. The temporary stream closes at the end of this statement,
  // so the file is complete before it is opened below.
  std::ofstream(data_dir() + "/nul.ase", std::ios::binary).write("*GEOMOBJECT \0 {", 15);
  StdioSceneFiles files;
  for (const auto& c : cases) {
    Recorder r;
    std::string error;
    EXPECT_FALSE(r.open(files, c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << "the message names the file: " << error;
    EXPECT_TRUE(r.read_all()) << "a refused file reads as nothing";
    EXPECT_TRUE(r.nodes.empty());
  }
}

// A new Recorder for each call keeps one file's records out of the next file's log. The node count
// is handed back on request, since nodes are not part of the log.
std::vector<asetest::LoggedKey> load_log(SceneFileOpener& files, const std::string& path, size_t* nodes = nullptr) {
  Recorder r;
  std::string error;
  EXPECT_TRUE(r.open(files, path, &error)) << error;
  EXPECT_TRUE(r.read_all()) << path << ": " << r.error();
  if (nodes) *nodes = r.nodes.size();
  return r.log;
}

TEST(AseFiles, TheBinaryFormDeliversTheSameKeysAndValuesAsTheText) {
  StdioSceneFiles files;
  for (const char* name : {"scene", "compact"}) {
    size_t text_nodes = 0, bas_nodes = 0;
    const auto text = load_log(files, data_dir() + "/" + name + ".ase", &text_nodes);
    const auto bas = load_log(files, data_dir() + "/" + name + ".bas", &bas_nodes);
    // Two empty logs would also be equal, so a minimum size shows that something was read.
    EXPECT_GE(text.size(), 10u) << name;
    // Comparing key by key up to the shorter length names the first key that differs; the sizes
    // are compared afterwards.
    for (size_t i = 0; i < std::min(text.size(), bas.size()); ++i)
      ASSERT_EQ(text[i], bas[i]) << name << ": key " << i << " " << text[i].key << " / " << bas[i].key;
    EXPECT_EQ(text.size(), bas.size()) << name;
    EXPECT_EQ(text_nodes, bas_nodes) << name;
  }
}

TEST(AseFiles, GzipFilesAreFoundThroughTheRunEnginesHook) {
  StdioSceneFiles plain;
  const auto want = load_log(plain, data_dir() + "/scene.ase");
  const auto want_bas = load_log(plain, data_dir() + "/scene.bas");
  // The same opener class, given the engine's open function. The logs read plainly above are the
  // reference, so the zipped files must hold the same scene as scene.ase and scene.bas.
  StdioSceneFiles engine(&e3d::runengine_OpenFile);
  EXPECT_EQ(load_log(engine, data_dir() + "/scene.ase"), want);
  EXPECT_EQ(load_log(engine, data_dir() + "/zipped.ase"), want) << "gzip content under the plain name";
  EXPECT_EQ(load_log(engine, data_dir() + "/onlygz.ase"), want) << "found with .gz added";
  EXPECT_EQ(load_log(engine, data_dir() + "/onlygz.bas"), want_bas);
  Recorder r;
  std::string error;
  EXPECT_FALSE(r.open(plain, data_dir() + "/onlygz.ase", &error)) << "plain opening knows no .gz";
}

}  // namespace
