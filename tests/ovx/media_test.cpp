// Media slots and the objects of a loaded file: lookups by name and type, enumeration, the fixed
// files, background loads and unloads, and what a broken file leaves behind.
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ovx/media/player.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx/test_seams.h"
#include "ovx_builder.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::build_ovx;
using restest::position;
using restest::ResTest;

class MediaTest : public ResTest {
 protected:
  // Loads res.ovx as the platform file through _loadresourcedata, so it takes fixed slot 0 and
  // files loaded later start at slot 1. A failed ASSERT in here leaves only this helper, not the
  // test that called it.
  void load_res() {
    add_fixture("res.ovx", "zv5.ovx");
    ASSERT_EQ(_loadresourcedata(), 0);
    ASSERT_TRUE(res_slot_loaded(0));
  }
};

TEST_F(MediaTest, ObjectsOfEveryKindAreFoundByNameAndType) {
  load_res();
  i32 x, y, third;
  ASSERT_EQ(_getposition("reels", &x, &y, &third), 0) << "names are looked up upper-cased";
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, -40);
  EXPECT_EQ(third, 7);
  // Null outs are accepted, here together with a name that is not found.
  EXPECT_EQ(_getposition("nothing", &x, nullptr, nullptr), -1);
  EXPECT_EQ(x, 0) << "outs are zeroed first";
  i32 priority;
  ASSERT_EQ(_getbasepriority(_getobjecthandle("REELS", 5), &priority), 0);
  EXPECT_EQ(priority, 120) << "a position's base priority is its x";
  i32 size = 0;
  const u8* blob = _getblob("SCENE.DAT", &size);
  ASSERT_NE(blob, nullptr) << "\"!\" in a blob's stored name reads as \".\"";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob), size_t(size)), "hello blob");
  EXPECT_EQ(_getmediabase(blob), res_slot_loaded(0) ? _getmediabase(blob) : nullptr);
  EXPECT_NE(_getmediabase(blob), nullptr);
  EXPECT_EQ(_getmediabase(_getmediabase(blob)), nullptr) << "the first byte itself is not inside";
  // Types 0 and 14 find nothing, even for a name that exists under type 5.
  EXPECT_EQ(_getobjecthandle("REELS", 0), nullptr);
  EXPECT_EQ(_getobjecthandle("REELS", 14), nullptr);
  // 32 characters and a terminator would not fit the 32-byte name buffer that _getnextobject is
  // given below.
  EXPECT_EQ(_getobjecthandle(std::string(32, 'A').c_str(), 5), nullptr);
  EXPECT_EQ(_getobjecthandle("ONLYNZ", 6) != nullptr, true);
  EXPECT_EQ(_getobjecthandle("a_bg_bk", 3), _getobjecthandle("SYSTEM", 3)) << "device-font names find SYSTEM";
}

TEST_F(MediaTest, SpritesAndScenesResolveTheirReferences) {
  load_res();
  auto* sprite = reinterpret_cast<SpriteObj*>(_getobjecthandle("COIN", 8));
  ASSERT_NE(sprite, nullptr);
  ASSERT_EQ(sprite->frame_count, 2);
  auto* bg = _getobjecthandle("BG", 1);
  const SpriteFrame* f = sprite->frames.get();
  // References are resolved to the object itself, so the frame and a lookup by name must give the
  // same pointer.
  EXPECT_EQ(f[0].object.get(), bg);
  EXPECT_EQ(f[0].type, 1);
  EXPECT_EQ(f[0].repeat, -1);
  EXPECT_EQ(f[0].zoom, 5);
  EXPECT_EQ(f[1].repeat, 7);
  EXPECT_EQ(f[1].zoom, 10000);
  i32 base;
  ASSERT_EQ(_getbasepriority(&sprite->head, &base), 0);
  EXPECT_EQ(base, 9);
  auto* scene = reinterpret_cast<SceneObj*>(_getobjecthandle("SCN_MAIN", 4));
  ASSERT_NE(scene, nullptr);
  const SceneItem* items = scene->items.get();
  EXPECT_EQ(items[0].object.get(), bg);
  // The second item is a touch area: an ImageObj with the box decoder and a size of 0x30 by 0x20.
  auto* box = reinterpret_cast<ImageObj*>(items[1].object.get());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->decoder, kDecodeBox);
  EXPECT_EQ(box->width, 0x30);
  EXPECT_EQ(box->height, 0x20);
  // Set because the scene has a touch area that it must free itself, unlike BG, which belongs to
  // the file.
  EXPECT_EQ(scene->owns_boxes, 1);
  i32 area[4];
  // The area is left, top, right, bottom, so the result is {10, 20, 60, 40}.
  ASSERT_EQ(_getobjectarea(&scene->head, area), 0);
  EXPECT_EQ(area[0], 10);
  EXPECT_EQ(area[1], 20);
  EXPECT_EQ(area[2], 10 + 50) << "bounded by the image item only, not the box";
  EXPECT_EQ(area[3], 20 + 20);
  EXPECT_EQ(res_help_scene_count(), 1);
}

TEST_F(MediaTest, EnumerationVisitsEveryObjectOfATypeAcrossSlots) {
  load_res();
  add_file("more.ovx", build_ovx({{kSecPositions, {position("P1", 1), position("P2", 2)}}}));
  ASSERT_EQ(load_file_into_slot("more.ovx"), 1);
  std::vector<std::string> names;
  char name[32];
  // -1 starts the enumeration, each handle returned asks for the next one, and -1 comes back at
  // the end. The name of the object found is written to the buffer.
  for (i32 h = _getnextobject(-1, 5, name); h != -1; h = _getnextobject(h, 5, name)) names.push_back(name);
  // Sorted because the test does not rely on the order in which objects are visited.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"P1", "P2", "REELS"}));
  EXPECT_EQ(_getnextobject(-1, 13, name), -1) << "a type without objects";
  EXPECT_EQ(_getnextobject(-1, 14, name), -1);
}

TEST_F(MediaTest, FixedSlotsStayAndTheSeventeenthFileFindsNoSlot) {
  load_res();
  EXPECT_EQ(res_fixed_slots(), 1) << "without a market file the platform file takes slot 0";
  add_file("x.ovx", build_ovx({{kSecPositions, {position("X", 1)}}}));
  // Slot 0 already holds the platform file. Each load takes the lowest free slot, so this fills
  // the rest in order, and the same file may sit in several slots at once.
  for (int slot = 1; slot < kMediaSlots; ++slot) ASSERT_EQ(load_file_into_slot("x.ovx"), slot);
  EXPECT_EQ(load_file_into_slot("x.ovx"), -1);
  // Static so that the lambda below can use it without a capture, and cleared because it would
  // keep its contents if the test were repeated in one process.
  static std::vector<int> reported;
  reported.clear();
  test_seams().slot_use_report = [](int slot) {
    reported.push_back(slot);
    // A nonzero answer means the slot is still in use, which here holds for slot 6 alone.
    return slot == 6 ? 1 : 0;
  };
  EXPECT_EQ(_unloadmediafile(0), -1) << "a fixed slot";
  EXPECT_EQ(_unloadmediafile(16), -1);
  EXPECT_EQ(_unloadmediafile(5), 0);
  EXPECT_EQ(_unloadmediafile(6), -1) << "a slot a scene still uses stays loaded";
  EXPECT_TRUE(res_slot_loaded(6));
  // Slot 0 is in the list although its unload was refused, and 16 is not: the range is checked
  // before the question is asked, but being fixed does not prevent the question.
  EXPECT_EQ(reported, (std::vector<int>{0, 5, 6})) << "the scene system is asked about every slot in range";
  // Removed here so that the later unload does not add to the list and no other test finds the
  // hook still set.
  test_seams().slot_use_report = nullptr;
  EXPECT_EQ(_unloadmediafile(5), -1) << "already empty";
  EXPECT_EQ(load_file_into_slot("x.ovx"), 5) << "the freed slot is reused";
}

// A scene object's touch areas are its own and go with it; the scene objects it holds beside them are
// the file's, and may be gone before it (freed before it or after it).
TEST_F(MediaTest, AFileWhoseSceneObjectsHoldSceneObjectsBesideTouchAreasUnloads) {
  load_res();
  add_fixture("nested.ovx", "nested.ovx");
  const int slot = load_file_into_slot("nested.ovx");
  ASSERT_GT(slot, 0);
  auto* holder = reinterpret_cast<SceneObj*>(_getobjecthandle("SCN_B_HOLDER", 4));
  ASSERT_NE(holder, nullptr);
  // Items 0 and 2 are scene objects of the file, and the one between them is the touch area that
  // the holder owns.
  ASSERT_EQ(holder->item_count, 3);
  EXPECT_EQ(holder->items.get()[0].object.get(), _getobjecthandle("SCN_A_INNER", 4));
  EXPECT_EQ(holder->items.get()[2].object.get(), _getobjecthandle("SCN_C_LAST", 4));
  EXPECT_EQ(holder->owns_boxes, 1);
  // This unload is the step under test: when the holder is freed, a scene object it points to may
  // already be gone, while its own touch area must go with it.
  EXPECT_EQ(_unloadmediafile(slot), 0);
  EXPECT_FALSE(res_slot_loaded(slot));
  EXPECT_EQ(_getobjecthandle("SCN_B_HOLDER", 4), nullptr);
  EXPECT_EQ(load_file_into_slot("nested.ovx"), slot) << "the slot loads again";
  EXPECT_EQ(_unloadmediafile(slot), 0);
}

TEST_F(MediaTest, AFileThatFailsToLoadLeavesItsSlotEmptyAndTheOthersUntouched) {
  load_res();
  std::vector<u8> bad = build_ovx({{kSecPositions, {position("BAD", 1)}}});
  // One wrong byte at the very start is enough for the file to be refused.
  bad[0] = 'X';
  add_file("bad.ovx", bad);
  std::vector<u8> truncated = build_ovx({{kSecPositions, {position("CUT", 1)}}});
  // Here the start is intact and only the last four bytes are missing, so the error lies at the
  // far end of the file.
  truncated.resize(truncated.size() - 4);
  add_file("cut.ovx", truncated);
  EXPECT_EQ(load_file_into_slot("bad.ovx"), -1);
  EXPECT_EQ(load_file_into_slot("cut.ovx"), -1);
  EXPECT_EQ(load_file_into_slot("missing.ovx"), -1);
  // Slot 1 is the one that all three loads would have taken.
  EXPECT_FALSE(res_slot_loaded(1));
  EXPECT_NE(_getobjecthandle("REELS", 5), nullptr);
  add_file("good.ovx", build_ovx({{kSecPositions, {position("GOOD", 1)}}}));
  // Getting slot 1 shows that the failed loads did not use up a slot.
  EXPECT_EQ(load_file_into_slot("good.ovx"), 1);
}

TEST_F(MediaTest, NoScreenNoObjects) {
  files_.no_screen = true;
  // The file itself still loads into slot 0, which load_res checks; only the lookup comes back
  // empty.
  load_res();
  EXPECT_EQ(_getobjecthandle("REELS", 5), nullptr);
}

TEST_F(MediaTest, BackgroundLoadsRunOneAtATimeAndReportTheirSlot) {
  load_res();
  add_file("x.ovx", build_ovx({{kSecPositions, {position("X", 1)}}}));
  // Static so that the callback needs no capture, and atomic because it may run on another thread
  // while the test polls.
  static std::atomic<int> done_count;
  static std::atomic<u32> slots_seen;
  // Reset by hand, since statics keep their values when the test is repeated in one process.
  done_count = 0;
  slots_seen = 0;
  auto done = [](u32 slot, u32 user, u32, u32) -> u32 {
    // The slot arrives as a u32, so a failed load's -1 is 0xffffffff; masked with 31 it sets bit
    // 31, while slots 1 and 2 set bits 1 and 2.
    slots_seen |= 1u << (slot & 31);
    EXPECT_EQ(user, 77u);
    ++done_count;
    return 0;
  };
  // A name of 128 characters is refused by the call itself and gets no callback, so the count
  // below stays at three.
  EXPECT_EQ(_loadmediafile(std::string(128, 'a').c_str(), done, 77), -1);
  ASSERT_EQ(_loadmediafile("x.ovx", done, 77), 0);
  ASSERT_EQ(_loadmediafile("x.ovx", done, 77), 0);
  // A missing file is not an error of the call: the request is accepted and the failure is
  // reported to the callback.
  ASSERT_EQ(_loadmediafile("missing.ovx", done, 77), 0);
  // The deadline turns a lost callback into a failed count instead of a test that hangs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (done_count < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done_count.load(), 3);
  EXPECT_EQ(slots_seen.load(), (1u << 1) | (1u << 2) | (1u << 31)) << "slots 1 and 2, then -1";
  EXPECT_EQ(_unloadmediafile(2), 0);
  gos::gos_kill_all(std::chrono::milliseconds(500));
}

// ---- Fonts and text measurement against what the writer stored ----

using restest::read_metrics;
using restest::writer_width;
using restest::WriterFont;

TEST_F(MediaTest, FontMetricsAndWidthsWithKerningMatchWhatTheWriterStored) {
  load_res();
  const auto metrics = read_metrics();
  // Without this check an empty metrics file would let the loop below pass without testing a font.
  ASSERT_EQ(metrics.size(), 3u);
  for (const auto& [name, wf] : metrics) {
    auto* font = reinterpret_cast<const FontObj*>(_getobjecthandle(name.c_str(), 3));
    ASSERT_NE(font, nullptr) << name;
    EXPECT_EQ(_getfontheight(font), wf.height) << name;
    EXPECT_EQ(_getfonttype(font), u32(wf.flags)) << name;
    // widths[i] belongs to the character first + i; the character just before first is then
    // expected to have width 0.
    for (size_t i = 0; i < wf.widths.size(); ++i) EXPECT_EQ(_getcharwidth(font, u32(wf.first + int(i))), wf.widths[i]);
    EXPECT_EQ(_getcharwidth(font, u32(wf.first - 1)), 0);
    for (const char* text : {"AVATAR Tomorrow", "WAVE", "VA AV To", "$%&", "0123456789", "plain"})
      EXPECT_EQ(_gettextlength(font, text), writer_width(wf, text)) << name << ": " << text;
    i32 r[4];
    // A length of -1 takes the text up to its terminator. The width is that of the widest line and
    // the height counts all three lines.
    ASSERT_EQ(_gettextextent(font, "AV\nlonger line\nx", -1, r), 0);
    EXPECT_EQ(r[2], std::max({writer_width(wf, "AV"), writer_width(wf, "longer line"), writer_width(wf, "x")}));
    EXPECT_EQ(r[3], 3 * wf.height);
    // An empty text is refused rather than given an empty extent.
    EXPECT_EQ(_gettextextent(font, "", -1, r), -1);
  }
  auto* system = reinterpret_cast<const FontObj*>(_getobjecthandle("SYSTEM", 3));
  EXPECT_EQ(font_fixed_width(system), 8);
  EXPECT_EQ(_getkerning(system, 'A', 'V'), 0) << "no kerning flag: no extra spacing either";
  ASSERT_TRUE(system->glyphs1);
  EXPECT_EQ(system->glyphs1->bpp, 1) << "plain glyphs become a mask";
  auto* prop = reinterpret_cast<const FontObj*>(_getobjecthandle("PROP", 3));
  ASSERT_TRUE(prop->glyphs1);
  EXPECT_EQ(prop->glyphs1->bpp, 32) << "colour glyphs keep their pixels";
  i32 area[4];
  ASSERT_EQ(_getobjectarea(_getobjecthandle("PROP", 3), area), 0);
  EXPECT_EQ(area[3], metrics.at("PROP").height);
}

TEST_F(MediaTest, MultiFontStringsBorrowOneCharacterFromTheNamedFont) {
  load_res();
  const auto metrics = read_metrics();
  auto* prop = reinterpret_cast<const FontObj*>(_getobjecthandle("PROP", 3));
  const WriterFont& p = metrics.at("PROP");
  const WriterFont& sym = metrics.at("SYMBOLS");
  // letter, ESC, font name, FS, symbol, digit: the digit is measured in the base font again.
  EXPECT_EQ(_gettextlength(prop, "A\x1bSYMBOLS\x1c$1"), writer_width(p, "A") + writer_width(sym, "$") + writer_width(p, "1"));
  // An error replaces the whole text, not just the faulty part: the width is that of the message
  // in the base font, and the leading A is not added.
  EXPECT_EQ(_gettextlength(prop, "A\x1bNOFONT\x1c$1"), writer_width(p, kMultiFontError));
  EXPECT_EQ(_gettextlength(prop, "A\x1bSYMBOLS"), writer_width(p, kMultiFontError)) << "no FS";
  EXPECT_EQ(_gettextlength(prop, "A\x1bSYMBOLS\x1c"), writer_width(p, kMultiFontError)) << "nothing after FS";
  EXPECT_EQ(_gettextlength(prop, "A\x1bSYMBOLS\x1c$\x1c"), writer_width(p, kMultiFontError)) << "FS without ESC";
  // ESC is what makes a string multi-font; an FS alone is measured like any other character.
  EXPECT_EQ(_gettextlength(prop, "A\x1c"), writer_width(p, "A\x1c")) << "without ESC the text is plain";
  i32 r[4];
  ASSERT_EQ(_gettextextent(prop, "A\x1bSYMBOLS\x1c&", -1, r), 0);
  // The height stays that of the base font, although the text borrows a character from SYMBOLS.
  EXPECT_EQ(r[3], p.height);
  // A long multi-font string is measured over its first 100 bytes only.
  std::string long_text = std::string(150, 'A');
  // The string has an ESC but no FS anywhere, so the width expected is that of the error text.
  long_text[0] = '\x1b';
  long_text[1] = 'Q';
  EXPECT_EQ(_gettextlength(prop, long_text.c_str()), writer_width(p, kMultiFontError));
}

TEST_F(MediaTest, ConstructedStringsAreFormattedIntoTheirOwnBlock) {
  load_res();
  auto* win = reinterpret_cast<StringObj*>(_getobjecthandle("WIN", 6));
  ASSERT_NE(win, nullptr);
  // The single word fills the placeholder in the text of WIN, and the last argument gives the
  // number of words.
  const u32 words[] = {250};
  i32 extent[4];
  StringObj* s = _createstring(win, 0x100, nullptr, 0, 0, extent, words, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->text.get(), "You win 250 credits");
  // The length counts the formatted text without its terminator.
  EXPECT_EQ(s->length, 19);
  EXPECT_EQ(s->font.get(), win->font.get()) << "the object's font when none is given";
  EXPECT_STREQ(s->head.name, kConstructedName);
  EXPECT_EQ(extent[2], _gettextlength(s->font.get(), "You win 250 credits"));
  // A constructed string counts as live although it belongs to no loaded file.
  EXPECT_TRUE(res_object_live(&s->head));
  EXPECT_EQ(_destroystring(win), -1) << "a string of the file is not constructed";
  EXPECT_EQ(_destroystring(s), 0);
  EXPECT_EQ(_createstring("", 0, win->font.get(), 0, 0, nullptr, nullptr, 0), nullptr) << "no characters";
  // A plain text has no string object behind it whose font could be used instead, so a null font
  // fails here while it worked for WIN.
  EXPECT_EQ(_createstring("text", 0, nullptr, 0, 0, nullptr, nullptr, 0), nullptr) << "no font";
}

}  // namespace

namespace {

using namespace ovx;

class LayoutTest : public MediaTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, then the load, because the two lookups need the file in its
    // slot.
    MediaTest::SetUp();
    load_res();
    prop_ = reinterpret_cast<const FontObj*>(_getobjecthandle("PROP", 3));
    sym_ = reinterpret_cast<const FontObj*>(_getobjecthandle("SYMBOLS", 3));
    // gtest does not run the test body after a fatal failure in SetUp, so the tests use both fonts
    // without checking them again.
    ASSERT_NE(prop_, nullptr);
    ASSERT_NE(sym_, nullptr);
  }
  const FontObj* prop_ = nullptr;
  const FontObj* sym_ = nullptr;
};

TEST_F(LayoutTest, LinesArePlacedByTheRectangleFlags) {
  // Left, top, right, bottom: 300 wide and 200 high, the numbers that appear in the cases below.
  const i32 r[4] = {10, 20, 310, 220};
  const i32 h = prop_->height;
  const i32 w1 = plain_width(prop_, "Top line"), w2 = plain_width(prop_, "second");
  struct Case {
    u32 flags;
    i32 x1, x2, y1;
  };
  // The two low flag bits place the block vertically and the next two place each line
  // horizontally: 0 is top or left, both bits set centre, 0x2 is bottom and 0x8 right. The block
  // is four lines high because the empty one counts. With h = 20, flags 0x3 put the first line at
  // 20 + (200 - 80) / 2 = 80, and 0x2 at 220 - 80 = 140.
  for (const Case& c : {Case{0x0, 10, 10, 20}, Case{0xc, 10 + (300 - w1) / 2, 10 + (300 - w2) / 2, 20},
                        Case{0x8, 310 - w1, 310 - w2, 20}, Case{0x3, 10, 10, 20 + (200 - 4 * h) / 2},
                        Case{0x2, 10, 10, 220 - 4 * h}}) {
    auto runs = layout_text(prop_, "Top line\nsecond\n\nlast", -1, r, c.flags);
    ASSERT_EQ(runs.size(), 3u) << "the empty line is not drawn, flags " << c.flags;
    EXPECT_EQ(runs[0].x, c.x1) << c.flags;
    EXPECT_EQ(runs[1].x, c.x2) << c.flags;
    EXPECT_EQ(runs[0].y, c.y1) << c.flags;
    EXPECT_EQ(runs[1].y, c.y1 + h);
    EXPECT_EQ(runs[2].y, c.y1 + 3 * h) << "the empty line still takes its height";
    EXPECT_EQ(runs[2].text, "last");
  }
  // The rectangle is one line high, yet two lines come back: the second starts at y = h, exactly
  // on the bottom edge, and is kept, while the third would start at 2h, past it.
  const i32 small[4] = {0, 0, 100, h};
  EXPECT_EQ(layout_text(prop_, "a\nb\nc\nd", -1, small, 0).size(), 2u) << "lines stop below the rectangle";
  EXPECT_EQ(layout_text(prop_, "abc\ndef", 2, r, 0).size(), 1u) << "only `length` bytes";
}

TEST_F(LayoutTest, MultiFontRunsSitOnOneLineCentredOnTheBaseFont) {
  const i32 r[4] = {0, 0, 400, 100};
  auto runs = layout_text(prop_, "A\x1bSYMBOLS\x1c$1", -1, r, 0xc);
  ASSERT_EQ(runs.size(), 3u);
  // Centring uses the sum of all three runs, each measured in its own font, so they move as one
  // line.
  const i32 total = plain_width(prop_, "A") + plain_width(sym_, "$") + plain_width(prop_, "1");
  EXPECT_EQ(runs[0].x, (400 - total) / 2);
  EXPECT_EQ(runs[1].font, sym_);
  EXPECT_EQ(runs[1].x, runs[0].x + plain_width(prop_, "A"));
  // The smaller or larger symbol is shifted by half the difference in height. Flags 0xc centre
  // across only, so the line itself starts at y = 0.
  EXPECT_EQ(runs[1].y, (prop_->height - sym_->height) / 2);
  EXPECT_EQ(runs[2].font, prop_);
  EXPECT_EQ(runs[2].text, "1");
  auto bad = layout_text(prop_, "A\x1bNOFONT\x1c$", -1, r, 0);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].text, kMultiFontError);
}

TEST_F(LayoutTest, GlyphsOfALineSkipCharactersOutsideTheFontAndKern) {
  // The count of 5 ends the string right after the newline, leaving A, V, the character 1, T and
  // the newline.
  auto glyphs = layout_line(prop_, std::string("AV\x01T\no", 5), 100, 7);
  ASSERT_EQ(glyphs.size(), 3u) << "the character outside the font is skipped; the line ends at the newline";
  EXPECT_EQ(glyphs[0].x, 100);
  // The kerning of a pair is added to the advance of its first character, so it shows in the
  // position of the second.
  EXPECT_EQ(glyphs[1].x, 100 + _getcharwidth(prop_, 'A') + _getkerning(prop_, 'A', 'V'));
  EXPECT_EQ(glyphs[1].source.width, _getcharwidth(prop_, 'V'));
  EXPECT_EQ(glyphs[2].y, 7);
  DeviceLine d = device_line(prop_, "AVT");
  EXPECT_EQ(d.chars, "AVT");
  // Three characters have two advances, one from each character to the next; the width of the last
  // one is counted only in d.width.
  ASSERT_EQ(d.advances.size(), 2u);
  EXPECT_EQ(d.advances[0], _getcharwidth(prop_, 'A') + _getkerning(prop_, 'A', 'V'));
  EXPECT_EQ(d.width, plain_width(prop_, "AVT"));
}

}  // namespace

namespace {

using namespace ovx;

// Movie players that know files beginning "MOVI": 320 + kind x 240, palette entry 0 of the file.
template <int kKind>
i32 fake_movie_info(const u8* data, u32 size, media::PlayerInfo* info) {
  // The size is tested first so that memcmp does not read past a file of fewer than four bytes.
  // Returning 0 means the player does not know the data.
  if (size < 4 || std::memcmp(data, "MOVI", 4) != 0) return 0;
  // The width tells which fake answered: 321, 322 or 323.
  info->width = 320 + kKind;
  info->height = 240;
  info->player_word = 0;
  return 1;
}
// Only info is set; the other members keep their defaults.
constexpr media::PlayerInterface kFakeFlic{.info = fake_movie_info<1>};
constexpr media::PlayerInterface kFakeMjpeg{.info = fake_movie_info<2>};
constexpr media::PlayerInterface kFakeMpeg{.info = fake_movie_info<3>};

class MovieTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // Starts from the platform's services and replaces only the file lookup, so that media files
    // come from the ones added below.
    ResServices s = platform_res_services();
    s.find_media_file = restest::serve;
    test_seams().res_services = s;
    // After the video start, which registers the real players.
    ensure_video();
    // The fakes take the same names as the real players, and the widths checked in the tests show
    // that it is they who answer.
    media::_registerplayer("FLIC", &kFakeFlic);
    media::_registerplayer("MJPEG", &kFakeMjpeg);
    media::_registerplayer("MPEG", &kFakeMpeg);
    const std::vector<u8> movie = {'M', 'O', 'V', 'I', 1, 2, 3, 4};
    add_file("Intro.AVI", movie);
    add_file("junk.avi", {'J', 'U', 'N', 'K'});
    add_file("spin.z5f", movie);
    add_file("spin.z5p", std::vector<u8>(kFlicPaletteBytes, 7));
    add_file("short.z5f", movie);
    // Four bytes are far too few for a palette, which covers the case of a palette file that
    // exists but is cut short.
    add_file("short.z5p", {1, 2, 3, 4});
    // The content is a valid movie for the fakes, so a refusal can only come from the extension.
    add_file("picture.png", movie);
  }
  void TearDown() override {
    // The players go before the rest of the fixture, in the reverse of SetUp's order.
    media::players_shutdown();
    MediaTest::TearDown();
  }
};

TEST_F(MovieTest, MovieFilesLoadByTheirExtension) {
  AnimObj* a = _loadobject("Intro.AVI");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->head.name, "Intro") << "the name up to the dot, not upper-cased";
  EXPECT_EQ(a->player, 2);
  // -1 means that the object belongs to no media slot, and such objects are the ones _unloadobject
  // accepts.
  EXPECT_EQ(a->slot, -1);
  i32 area[4];
  ASSERT_EQ(_getobjectarea(&a->head, area), 0);
  // 320 + 2, so the second fake, registered as MJPEG, handled the .avi file.
  EXPECT_EQ(area[2], 322);
  AnimObj* flic = _loadobject("spin.Z5F");
  ASSERT_NE(flic, nullptr) << "extensions compare without regard to case";
  EXPECT_EQ(flic->player, 1);
  EXPECT_TRUE(flic->colours) << "the .z5p palette file is found";
  AnimObj* cut = _loadobject("short.z5f");
  // A palette file that is too short does not fail the load; the movie just has no colours.
  ASSERT_NE(cut, nullptr);
  EXPECT_FALSE(cut->colours) << "a palette file shorter than 256 colours is not read past its end";
  EXPECT_EQ(_unloadobject(&cut->head), 0);
  // The extension is accepted here, but the data begins with JUNK and the fake returns 0.
  EXPECT_EQ(_loadobject("junk.avi"), nullptr) << "the player does not know it";
  EXPECT_EQ(_loadobject("picture.png"), nullptr) << "not a movie";
  EXPECT_EQ(_loadobject("missing.mpg"), nullptr);
  EXPECT_EQ(_loadobject("noextension"), nullptr);
  EXPECT_EQ(_unloadobject(&a->head), 0);
  EXPECT_EQ(_unloadobject(&flic->head), 0);
}

TEST_F(MovieTest, MovieEntriesTakeTheirInformationFromThePlayer) {
  using restest::TestEntry;
  // The data of this entry starts with MOVI, which the fake looks for; the next entry starts with
  // 0 and is turned down.
  TestEntry good{"GOOD", 2, {i32(fourcc("MOVI")), 0}, 0, 0, 8};
  TestEntry bad{"BAD", 2, {0, 0}, 0, 0, 8};
  TestEntry palette{"PAL", 1, {i32(fourcc("PALT")), 1, i32(0xff123456)}};
  // The movies are given ahead of the palettes, and the movie must still end up with its palette.
  add_file("zv5.ovx", restest::build_ovx({{kSecMovies, {good, bad}}, {kSecPalettes, {palette}}}));
  // load_res is not called in this test, so slot 0 is free for this file.
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  auto* a = reinterpret_cast<AnimObj*>(_getobjecthandle("GOOD", 2));
  ASSERT_NE(a, nullptr);
  // Again 320 + 2: the size comes from the fake's answer, as nothing in the entry says 322.
  EXPECT_EQ(a->area[2], 322);
  EXPECT_EQ(a->area[3], 240);
  ASSERT_TRUE(a->palette);
  // The colour stored in the PAL entry is reached through the movie's own colours pointer.
  EXPECT_EQ(a->colours.get()[0], 0xff123456u);
  EXPECT_EQ(_getobjecthandle("BAD", 2), nullptr) << "an entry the player refuses is skipped";
  EXPECT_EQ(_unloadobject(&a->head), -1) << "an object of a slot is not unloaded this way";
}

}  // namespace
