// Resource files: the entry choice among market and language variants, the version block and its
// selections, and files whose offsets, counts and names do not fit.
#include <string>
#include <vector>

#include "ovx/res/objects.h"
#include "ovx/res/ovx_file.h"
#include "ovx_builder.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::build_ovx;
using restest::position;
using restest::ResTest;
using restest::TestEntry;

// Packs the first four characters into a word in memory order and lets strtocode turn it into a
// market or language code. The string needs at least four characters, since four bytes are copied
// regardless of a terminator.
u32 code(const char* four) {
  u32 v;
  std::memcpy(&v, four, 4);
  return strtocode(v);
}

// One table row: the entries of a single positions section in file order, the market and language
// in force, and the x of the entry that should win. File order matters for the ties.
struct ChoiceCase {
  const char* what;
  std::vector<TestEntry> entries;  // positions; x identifies the entry
  const char* market;
  const char* language;
  i32 expected_x;  // -1: no object of the name
};

TEST(EntryChoice, MarketAndLanguageVariantsOverATableOfCases) {
  const std::vector<ChoiceCase> cases = {
      {"plain name alone", {position("LOGO", 1)}, "#AUS", "@ENG", 1},
      {"language beats market beats plain", {position("LOGO", 1), position("#AUSLOGO", 2), position("@ENGLOGO", 3)}, "#AUS", "@ENG", 3},
      {"same, other order", {position("@ENGLOGO", 3), position("#AUSLOGO", 2), position("LOGO", 1)}, "#AUS", "@ENG", 3},
      {"market beats plain", {position("LOGO", 1), position("#AUSLOGO", 2)}, "#AUS", "@ENG", 2},
      {"prefix codes compare upper-cased", {position("LOGO", 1), position("#ausLOGO", 2)}, "#AUS", "@ENG", 2},
      {"another market only: no object", {position("#NZLLOGO", 2)}, "#AUS", "@ENG", -1},
      {"another language only: no object", {position("@FRALOGO", 2)}, "#AUS", "@ENG", -1},
      {"other market with the right language weighs 4", {position("LOGO", 1), position("#NZL@ENGLOGO", 4)}, "#AUS", "@ENG", 4},
      {"market and language weigh 6", {position("@ENGLOGO", 3), position("#AUS@ENGLOGO", 6)}, "#AUS", "@ENG", 6},
      {"a tie keeps the first entry", {position("LOGO", 1), position("LOGO", 9)}, "#AUS", "@ENG", 1},
      {"a tie of variants keeps the first", {position("#AUSLOGO", 2), position("#AUSLOGO", 8)}, "#AUS", "@ENG", 2},
      {"stripped names compare with case", {position("LOGO", 1), position("#AUSlogo", 2)}, "#AUS", "@ENG", 1},
      {"a prefix cut short by the terminator", {position("LOGO", 1), position("#AU", 2)}, "#AUS", "@ENG", 1},
      {"name of 32 characters", {position(std::string(32, 'L'), 1)}, "#AUS", "@ENG", -1},
  };
  // Each row gets its own file, so the entries of one case can't influence the choice in another.
  for (const ChoiceCase& c : cases) {
    std::vector<u8> file = build_ovx({{kSecPositions, c.entries}});
    OvxFile f;
    std::string error;
    ASSERT_TRUE(ovx_open(file.data(), file.size(), f, error)) << c.what << ": " << error;
    SectionChoice choice = choose_entries(f, kSecPositions, code(c.market), code(c.language));
    i32 x = -1;
    for (const ChosenEntry& e : choice.chosen)
      if (e.name == "LOGO" || e.name == std::string(31, 'L')) {
        // Offset 48 is where the builder puts an entry's first word, which for a position is x. If
        // no chosen entry bears the name, x stays -1, the value the table uses for no object.
        x = *e.entry.i32_at(48);  // the dictionary keeps the first of names equal but for case
        break;
      }
    EXPECT_EQ(x, c.expected_x) << c.what;
  }
}

TEST(OvxFile, StrToCode) {
  EXPECT_EQ(code("@eng"), code("@ENG"));
  // The marker character lies in the lowest byte and the letters follow upwards, upper-cased. A
  // first character other than the two markers gives kNoCode, as the next check shows with x.
  EXPECT_EQ(code("#aBc"), u32('#') | u32('A') << 8 | u32('B') << 16 | u32('C') << 24);
  EXPECT_EQ(code("xENG"), kNoCode);
}

// A way to spoil a well-formed file and what must survive it. When opens is false the name lists
// are left empty, because the test stops at the refused open.
struct DamageCase {
  const char* what;
  void (*damage)(std::vector<u8>& f);
  bool opens;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(OvxFile, OffsetsAndCountsAreCheckedAgainstTheFile) {
  // Section 3 (positions) with A, B, C; section 12 (blobs) with D.
  using restest::get32;
  using restest::put32;
  // The offsets follow from the builder's layout. Two sections make a header of 100 + 2 * 4 = 108
  // bytes, so the positions section starts at 108 and its three entry offsets at 116. A, B and C
  // take 48 + 8 bytes each at 128, 184 and 240; the blob section starts at 296 and D at 308,
  // ending the file at 364. Word 100 leads to the first section, word 104 to the second.
  const std::vector<DamageCase> cases = {
      {"intact", [](std::vector<u8>&) {}, true, {"A", "B", "C", "D"}, {}},
      {"wrong magic", [](std::vector<u8>& f) { f[4] = 'X'; }, false, {}, {}},
      {"length beyond the file", [](std::vector<u8>& f) { put32(f, 8, u32(f.size() + 1)); }, false, {}, {}},
      {"length shorter than the header", [](std::vector<u8>& f) { put32(f, 8, 50); }, false, {}, {}},
      {"section table beyond the file", [](std::vector<u8>& f) { put32(f, 96, 0x40000000); }, false, {}, {}},
      {"section offset beyond the file",
       [](std::vector<u8>& f) { put32(f, 100, 0xfffffff0); }, true, {"D"}, {"A", "B", "C"}},
      {"entry count beyond the file",
       [](std::vector<u8>& f) { put32(f, get32(f, 100) + 4, 0x3fffffff); }, true, {"D"}, {"A", "B", "C"}},
      {"entry offset beyond the file",
       [](std::vector<u8>& f) { put32(f, get32(f, 100) + 8 + 4, u32(f.size() - 10)); }, true, {"A", "C", "D"}, {"B"}},
      {"negative entry offset means no entry",
       [](std::vector<u8>& f) { put32(f, get32(f, 100) + 8, 0x80000000); }, true, {"B", "C", "D"}, {"A"}},
      {"unterminated name",
       [](std::vector<u8>& f) { std::memset(&f[get32(f, get32(f, 100) + 8) + 4], 'N', 32); }, true, {"B", "C", "D"}, {"A"}},
      {"blob data beyond the file",
       [](std::vector<u8>& f) { put32(f, get32(f, get32(f, 104) + 8) + 36, 0x7fffffff); }, true, {"A", "B", "C"}, {"D"}},
      {"blob data size wrapping 32 bits",
       [](std::vector<u8>& f) { put32(f, get32(f, get32(f, 104) + 8) + 36, 0xffffffff); }, true, {"A", "B", "C"}, {"D"}},
  };
  for (const DamageCase& c : cases) {
    // The file is built anew for each case, since the damage is written into it in place. D has
    // two words, which match its data size of 8 exactly, so the intact file passes the size check
    // below.
    std::vector<u8> file = build_ovx({{kSecPositions, {position("A", 1), position("B", 2), position("C", 3)}},
                                      {kSecBlobs, {{"D", 1, {1, 2}, 0, 0, 8}}}});
    c.damage(file);
    OvxFile f;
    std::string error;
    // A damaged header makes the open fail, while a damaged section or entry lets it succeed and
    // costs only the objects behind it.
    ASSERT_EQ(ovx_open(file.data(), file.size(), f, error), c.opens) << c.what;
    if (!c.opens) continue;
    std::vector<std::string> names;
    // Codes 0 are enough here, as none of the four names has a market or language prefix.
    for (int kind : {kSecPositions, kSecBlobs}) {
      SectionChoice choice = choose_entries(f, kind, 0, 0);
      for (const ChosenEntry& e : choice.chosen) {
        // The loaders' own checks: the blob's data must fit.
        if (kind == kSecBlobs && !e.entry.has(48, *e.entry.u32_at(36))) continue;
        names.push_back(e.name);
      }
    }
    // Both directions are checked: a lost neighbour is as much an error as an entry that should
    // have been dropped.
    for (const std::string& n : c.present) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << c.what << ": " << n;
    for (const std::string& n : c.absent) EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << c.what << ": " << n;
  }
}

// ---- The version block and the selections, through the resource fixture ----

class VersionTest : public ResTest {};

// With kNoCode the library picks the language itself. The fixture file gives French although
// English is language 0, so the choice doesn't simply take the first in the list.
TEST_F(VersionTest, LanguageMarkedDefaultIsChosenAheadOfTheBlocksDefault) {
  add_fixture("res.ovx", "zv5.ovx");
  EXPECT_EQ(_getlanguagecount(), 2);
  ASSERT_EQ(_setlanguage(kNoCode, 0), 0);
  EXPECT_EQ(_getlanguage(-1, nullptr), code("@FRA"));
  EXPECT_EQ(_setlanguage(code("@ENG"), 0), -1) << "a language is chosen once";
  char text[32];
  EXPECT_EQ(_getlanguage(0, text), code("@ENG"));
  EXPECT_STREQ(text, "English");
  // Two languages make 0 and 1 the valid indexes; 2 is the first one past the end.
  EXPECT_EQ(_getlanguage(2, nullptr), kNoCode);
  ASSERT_EQ(_setmarket(kNoCode), 0);
  EXPECT_EQ(_setmarket(code("#NZL")), -1) << "a market is chosen once";
  EXPECT_NE(_getobjecthandle("Version", kLookupVersion), nullptr);
  // The version block is found under its own lookup kind only; the same name under kind 1 gives
  // null.
  EXPECT_EQ(_getobjecthandle("Version", 1), nullptr);
}

TEST_F(VersionTest, StringsFollowTheChosenMarketAndLanguage) {
  struct Case {
    const char* market;
    const char* language;
    const char* title;
  };
  // The right language outweighs the right market, even on an entry of another market.
  for (const Case& c : {Case{"#AUS", "@ENG", "Other market English"}, Case{"#AUS", "@FRA", "Titre"},
                        Case{"#NZL", "@ENG", "Other market English"}, Case{"#NZL", "@FRA", "Titre"}}) {
    // Market and language can be chosen once, so each case needs a fresh library state. The first
    // pass tears down what the framework set up, and the last set-up is left for the framework's
    // own tear-down.
    ResTest::TearDown();
    ResTest::SetUp();
    add_fixture("res.ovx", "zv5.ovx");
    // Market and language are set before the data is loaded, because the load is what picks among
    // the string variants.
    ASSERT_EQ(_setmarket(code(c.market)), 0) << c.market;
    ASSERT_EQ(_setlanguage(code(c.language), c.language[1] == 'F' ? 1 : 0), 0);
    ASSERT_EQ(_loadresourcedata(), 0);
    EXPECT_STREQ(_getstring("TITLE"), c.title) << c.market << c.language;
    // The currency strings follow the language alone in these four cases: changing the market
    // leaves them as they are.
    EXPECT_STREQ(_getcurrencystring(1), c.language[1] == 'F' ? "E" : "$");
    EXPECT_STREQ(_getcurrencystring(3), c.language[1] == 'F' ? "," : ".");
  }
  // These two checks run on the state of the last case. A missing string gives a visible text, not
  // null, while a currency index past the last one gives null.
  EXPECT_STREQ(_getstring("NO_SUCH_STRING"), "String Not Found");
  EXPECT_EQ(_getcurrencystring(4), nullptr);
}

// Both selections fail without a version block, yet loading still succeeds and the currency
// strings fall back to built-in values.
TEST_F(VersionTest, WithoutAVersionBlockNothingIsSelected) {
  add_file("zv5.ovx", build_ovx({{kSecPositions, {position("A", 1)}}}));
  EXPECT_EQ(_setmarket(kNoCode), -1);
  EXPECT_EQ(_setlanguage(kNoCode, 0), -1);
  EXPECT_EQ(_getlanguagecount(), 0);
  ASSERT_EQ(_loadresourcedata(), 0);
  EXPECT_STREQ(_getcurrencystring(1), "$");
  EXPECT_STREQ(_getcurrencystring(2), "\xa2");
}

}  // namespace

namespace {

using namespace ovx;
using restest::build_ovx;
using restest::ResTest;
using restest::TestEntry;

class KindsTest : public ResTest {};

TEST_F(KindsTest, SoundsMotionsReelsAndBoxesFromHandMadeEntries) {
  // Sounds: a sample (flag 0x4, 120 x 10 ms), its flag-0x8 form, a sequence, and a sample without
  // its offset flag (refused with a panic).
  TestEntry sample{"BEEP", 1, {0, 0}, 0x4 | (120u << 16), 0};
  TestEntry alt{"ALT", 1, {0}, 0x4 | 0x8, 0};
  // The sequence has format 4 and no 0x4 flag, and still loads, unlike BROKEN, which has format 1
  // without the flag. Its data size of 8 covers its two words.
  TestEntry seq{"TUNE", 4, {0x6468544d, 0}, 0, 0, 8};
  TestEntry broken{"BROKEN", 1, {0}, 0, 0};
  // Motion steps {a, b, c, d, e, f}: the second refers to sound entry 0 through b < 0 and e.
  TestEntry motion{"SPIN", 1, {0, 2, 77, 1, 2, 3, 4, 5, 6, 11, i32(0x80000005), 3, 4, 9 << 16, 6}};
  // Reel over image entry 0 (a box) with motion entry 0.
  TestEntry reel{"REEL1", 1, {0, 1, 56, 60, 64, 0, 1, 0, 10, 20, 0}};
  // The words of a format 2 image start with width and height, read back below as area[2] and
  // area[3].
  TestEntry box{"BOX", 2, {30, 40, i32(0xff00ff00)}};
  // The builder takes a std::map, so the sections are written in ascending kind whatever the order
  // given here.
  add_file("zv5.ovx", build_ovx({{kSecImages, {box}}, {kSecMotions, {motion}}, {kSecSounds, {sample, alt, seq, broken}},
                                 {kSecReels, {reel}}}));
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  ResObj* beep = _getobjecthandle("BEEP", 7);
  ASSERT_NE(beep, nullptr);
  EXPECT_EQ(_getsoundtype(beep), kSoundSample);
  // The upper half of the flags word holds 120, and 120 * 10 gives 1200.
  EXPECT_EQ(_getsoundtimelength(beep), 1200);
  EXPECT_EQ(_getsoundtype(_getobjecthandle("ALT", 7)), kSoundSampleAlt);
  EXPECT_EQ(_getsoundtype(_getobjecthandle("TUNE", 7)), kSoundSequence);
  EXPECT_EQ(_getsoundtimelength(_getobjecthandle("TUNE", 7)), 8) << "a sequence's length is its data size";
  EXPECT_TRUE(res_sequencer_sounds());
  // A refused sound costs only itself: the load still returned 0, the three other sounds are
  // there, and exactly one panic was recorded.
  EXPECT_EQ(_getobjecthandle("BROKEN", 7), nullptr);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Offset bit not set for Sound Resource"), std::string::npos);
  EXPECT_EQ(_getsoundtype(_getobjecthandle("BOX", 1)), -1);

  auto* m = reinterpret_cast<MotionObj*>(_getobjecthandle("SPIN", 9));
  ASSERT_NE(m, nullptr);
  // The motion's words from offset 48 are 0, the step count 2 at 52 and 77 at 56; two steps of six
  // words follow from offset 60.
  ASSERT_EQ(m->step_count, 2);
  EXPECT_EQ(m->word56, 77);
  const MotionStep* st = m->steps.get();
  EXPECT_EQ(st[0].a, 1);
  EXPECT_EQ(st[0].b, 2);
  // The first stored word is b, so code that copies steps as raw words must not assume the order
  // of the file, where a comes first.
  EXPECT_EQ(reinterpret_cast<const i32*>(st)[0], 2) << "a step is stored {b, a, ...}";
  EXPECT_FALSE(st[0].sound);
  // In the file b is 0x80000005, which is negative as a signed word; without its top bit, 5
  // remains.
  EXPECT_EQ(st[1].b, 5) << "the top bit of a negative b is cleared";
  EXPECT_EQ(st[1].sound.get(), reinterpret_cast<SoundObj*>(beep));

  // The reel words at offsets 56, 60 and 64 hold their own offsets as values, so word60 must read
  // 60. The single strip follows from offset 68, and its fifth word, 20, is dy.
  auto* r = reinterpret_cast<ReelObj*>(_getobjecthandle("REEL1", 13));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->motion.get(), m);
  EXPECT_EQ(r->word60, 60);
  ASSERT_EQ(r->strip_count, 1);
  // The strip holds the very object that a lookup by name returns, not a second copy of it.
  EXPECT_EQ(r->strips.get()[0].object.get(), _getobjecthandle("BOX", 1));
  EXPECT_EQ(r->strips.get()[0].dy, 20);
  i32 area[4];
  ASSERT_EQ(_getobjectarea(_getobjecthandle("BOX", 1), area), 0);
  EXPECT_EQ(area[2], 30);
  EXPECT_EQ(area[3], 40);
}

TEST_F(KindsTest, ASpriteFrameThatRefersToNothingDropsTheSlotsSprites) {
  TestEntry box{"BOX", 2, {3, 4, 0}};
  // GOOD and BAD differ in the sixth word only, the image entry number: 0 is the box, and 9 is
  // past the only image there is.
  TestEntry good{"GOOD", 1, {0, 1, 0, 5, 1, 0, -1, 0, 7, 0, 0, 0, 0}};
  TestEntry bad{"BAD", 1, {0, 1, 0, 5, 1, 9, -1, 0, 7, 0, 0, 0, 0}};  // image entry 9 does not exist
  add_file("zv5.ovx", build_ovx({{kSecImages, {box}}, {kSecSprites, {good, bad}}}));
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  // GOOD comes first in the section and is valid by itself, yet it disappears too, since one bad
  // frame discards the sprites of the whole slot. The load nevertheless reports success.
  EXPECT_EQ(_getobjecthandle("GOOD", 8), nullptr);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Invalid sprite entry!"), std::string::npos);
  EXPECT_NE(_getobjecthandle("BOX", 1), nullptr) << "other kinds stay";
}

}  // namespace
