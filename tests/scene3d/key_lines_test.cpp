// Key lines read through the scene reader: the text and .bas forms of one line give one record,
// rotations from axis and angle (the axis as given), relative rotation samples, counted lists and
// the out-of-range line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <variant>

#include "scene3d/key_lines.h"

namespace {

using namespace scene3d;

// One line's values, written as text and as .bas items.
using Item = std::variant<i32, float>;

// Builds two readers over the same values. The handler table comes first because members are
// initialised in declaration order and both readers are constructed from it.
struct Line {
  AseHandlerTable none;
  AseReader text{none}, bas{none};
  explicit Line(const std::vector<Item>& items, const std::string& after = "") {
    std::string t;
    std::vector<u8> b;
    // The type chosen for an item matters: 1 as an integer and 1.0 as a float are different four
    // bytes in the .bas form, so times and flags must be given as i32.
    for (const Item& it : items) {
      if (const i32* i = std::get_if<i32>(&it)) {
        t += std::to_string(*i) + "\t";
        // The value's bytes are copied in memory order, which matches the format's little-endian
        // order on a little-endian machine.
        const u8* p = reinterpret_cast<const u8*>(i);
        b.insert(b.end(), p, p + 4);
      } else {
        char buf[32];
        // Nine significant digits are enough to bring a float32 back exactly, so the text form
        // loses nothing and the records can be compared bit for bit.
        std::snprintf(buf, sizeof buf, "%.9g\t", std::get<float>(it));
        t += buf;
        const u8* p = reinterpret_cast<const u8*>(&std::get<float>(it));
        b.insert(b.end(), p, p + 4);
      }
    }
    // The trailing text goes into the text form alone; the .bas form simply ends after the last
    // item.
    t += "\n" + after;
    EXPECT_TRUE(text.open_memory({t.begin(), t.end()}, SceneFileForm::Text, nullptr));
    EXPECT_TRUE(bas.open_memory(b, SceneFileForm::Binary, nullptr));
  }
};

template <class Key>
void expect_same_record(const std::vector<Item>& items, const char* name) {
  Line line(items);
  // Both records start value-initialised, so a field the line does not set is equal in the two and
  // the byte comparison sees only what was read.
  Key a{}, b{};
  EXPECT_TRUE(ReadKeyLine(line.text, &a)) << name;
  EXPECT_TRUE(ReadKeyLine(line.bas, &b)) << name;
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(Key)), 0) << name << ": the two forms differ";
  // Without this, a reader that stopped early in both forms would still produce two equal records.
  EXPECT_TRUE(line.bas.at_end()) << name << ": the .bas line is read to its last byte";
}

// Each list follows the order in which the key type reads its line, time first. Rotations take
// four numbers, an axis and an angle, so the rotation TCB2 line has 18 floats after its time. Its
// last group is a spin of 12.566371, two whole turns, which must survive as an angle because a
// quaternion could not hold it.
TEST(KeyLines, BothFormsOfALineGiveTheSameRecord) {
  expect_same_record<FloatBezierKey>({i32{160}, 2.5f, -0.25f, 0.125f, i32{0x900}}, "float bezier");
  expect_same_record<FloatTCBKey>({i32{320}, 1.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, "float TCB");
  expect_same_record<FloatTCB2Key>({i32{5}, 1.0f, 0.1f, 0.2f, 0.3f, 0.4f}, "float TCB2");
  expect_same_record<Point3TCB2Key>({i32{7}, 1.0f, 2.0f, 3.0f, 0.5f, 0.25f, 1.0f, 0.0f, -1.0f, 2.0f, 2.0f, 2.0f},
                                    "point3 TCB2");
  expect_same_record<ScaleBezierKey>({i32{-160}, 1.0f, 2.0f, 0.5f, 0.0f, 0.0f, 1.0f, 1.5707964f, 0.1f, 0.2f, 0.3f,
                                      0.4f, 0.5f, 0.6f, i32{0x100}},
                                     "scale bezier");
  expect_same_record<RotTCB2Key>({i32{1600}, 0.0f, 0.0f, 1.0f, 3.1415927f, 0.1f, 0.2f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f,
                                  1.0f, 0.0f, 0.25f, 0.0f, 0.0f, 1.0f, 12.566371f},
                                 "rotation TCB2");
  expect_same_record<RotBezier2Key>({i32{9}, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f}, "rotation bezier2");
}

// The quaternion is the axis times sin(angle / 2), with cos(angle / 2) as w. For the axis (0, 0,
// 2) and a half turn that is (0, 0, 2, 0); a normalised axis would give z = 1.
TEST(KeyLines, RotationsComeFromAxisAndAngleAsGiven) {
  Line line({i32{0}, 0.0f, 0.0f, 2.0f, 3.1415927f});
  RotKey k;
  ReadKeyLine(line.text, &k);
  EXPECT_NEAR(k.value.x, 0, 1e-6);
  EXPECT_NEAR(k.value.z, 2, 1e-6) << "the axis is not normalised";
  EXPECT_NEAR(k.value.w, 0, 1e-6);
}

TEST(KeyLines, RotationSamplesAccumulateInOneHemisphere) {
  const float quarter = 1.5707964f;
  Line line({i32{0}, 0.0f, 0.0f, 1.0f, quarter, i32{160}, 0.0f, 0.0f, 1.0f, quarter, i32{320}, 0.0f, 0.0f, 1.0f,
             quarter * 3});
  KeyTrack<RotKey> t;
  // The last argument makes each line relative to the key before it, and the return value is the
  // number of keys. A quarter turn followed by a quarter turn is stored as (0, 0, 1, 0).
  EXPECT_EQ(ReadKey(line.text, t, true), 1);
  EXPECT_EQ(ReadKey(line.text, t, true), 2);
  EXPECT_NEAR(t.keys[1].value.z, 1, 1e-6) << "two quarter turns: a half turn";
  EXPECT_NEAR(t.keys[1].value.w, 0, 1e-6);
  ReadKey(line.text, t, true);
  // Three quarter turns more: the product (0, 0, -0.7071, -0.7071) lies opposite the half turn
  // before, and is stored negated.
  EXPECT_NEAR(t.keys[2].value.z, 0.7071068f, 1e-6);
  EXPECT_NEAR(t.keys[2].value.w, 0.7071068f, 1e-6);
  const Quat& p = t.keys[1].value;
  const Quat& n = t.keys[2].value;
  EXPECT_GE(p.x * n.x + p.y * n.y + p.z * n.z + p.w * n.w, 0) << "consecutive keys in one hemisphere";
  // Absolute rotation tracks keep each line as it is.
  Line again({i32{0}, 0.0f, 0.0f, 1.0f, quarter, i32{160}, 0.0f, 0.0f, 1.0f, quarter});
  KeyTrack<RotKey> absolute;
  // The same two quarter turns, now through the counted form and from .bas data. Accumulating them
  // would make the second key a half turn.
  ReadKeys(again.bas, absolute, 2);
  EXPECT_EQ(absolute.keys[1].value, absolute.keys[0].value);
}

TEST(KeyLines, CountedListsAndTheOutOfRangeLine) {
  // A count of zero or less must not touch the reader. The scan proves it by finding the line's
  // first number, 0, still unread, where time starts at -1.
  for (i32 count : {0, -3}) {
    Line line({i32{0}, 1.0f});
    KeyTrack<FloatKey> t;
    ReadKeys(line.text, t, count);
    EXPECT_TRUE(t.keys.empty()) << count;
    i32 time = -1;
    line.text.scan("%d", {&time});
    EXPECT_EQ(time, 0) << "nothing was read";
  }
  // A count beyond the lines stops at the first line that isn't one, in either form.
  Line line({i32{0}, 1.0f, i32{160}, 2.0f, i32{160}, 3.0f}, "*CONTROL_POS_KEY");
  // Reserving room for the stated count would fail here, so the lines themselves must end the
  // loop: the text reader meets a word, the .bas reader the end of its bytes. Three lines give two
  // keys, since the line with 3 replaces the one with 2 at tick 160.
  for (AseReader* r : {&line.text, &line.bas}) {
    KeyTrack<FloatKey> t;
    ReadKeys(*r, t, 2000000000);
    ASSERT_EQ(t.keys.size(), 2u) << "a key of the same time replaces the one before";
    EXPECT_EQ(t.keys[1].value, 3.0f);
  }
  std::string next;
  // The word that ended the list must be left for the next read; swallowing it would lose a key of
  // the scene file.
  line.text.scan("%s", {&next});
  EXPECT_EQ(next, "*CONTROL_POS_KEY");
  // The first number sets the rule before the track and the second the rule after it: 5 gives
  // Linear and 7 gives RelativeRepeat.
  Line range({i32{5}, i32{7}});
  KeyTrack<Point3Key> t;
  ReadOutOfRange(range.bas, t);
  EXPECT_EQ(t.ortBefore, static_cast<i32>(OutOfRange::Linear));
  EXPECT_EQ(t.ortAfter, static_cast<i32>(OutOfRange::RelativeRepeat));
}

}  // namespace
