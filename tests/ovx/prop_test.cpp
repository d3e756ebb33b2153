// Properties through the host's calls: each type, the registry's limits, names and texts that do
// not fit, invalid records, the video defaults, and a registry that starts again after shut-down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/guest_memory.h"
#include "ovx/kernel/prop.h"
#include "platform/gos.h"

namespace {

using namespace ovx;

// The result is cut at 31 characters, far more than the short prefixes used here need: "P" and 999
// give "P999".
std::string name_of(const char* prefix, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", prefix, n);
  return name;
}

// The registry is shared by the whole process, so it is emptied before each test as well as after
// it. Counts such as prop_count() can then be compared with exact numbers.
class Props : public ::testing::Test {
 protected:
  void SetUp() override { prop_shutdown(); }
  void TearDown() override { prop_shutdown(); }
};

TEST_F(Props, EachTypeKeepsItsValuesAndRefusesTheOthers) {
  Prop* i = PropCreate("Test.Int", PROP_INT, 5, 3);
  Prop* f = PropCreate("Test.Float", PROP_FLOAT, 0, 2);
  Prop* s = PropCreate("Test.String", PROP_STRING, 0, 8);
  Prop* p = PropCreate("Test.Pointer", PROP_POINTER, 0, 2);
  ASSERT_TRUE(i && f && s && p);

  EXPECT_EQ(PropGetInt(i, 2), 0) << "values start at 0";
  EXPECT_EQ(PropSetInt(i, -7, 2), 0);
  EXPECT_EQ(PropGetInt(i, 2), -7);
  EXPECT_EQ(PropSetFloat(f, 0.25f, 1), 0);
  EXPECT_EQ(PropGetFloat(f, 1), 0.25f);
  EXPECT_EQ(PropSetString(s, "abc"), 0);
  // The size equals the property's count, the smallest buffer PropGetString accepts for it.
  char text[8];
  EXPECT_EQ(PropGetString(s, text, 8), 0);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(PropGetPointer(p, 1), 0u);

  // The calls run while the array is being initialised, from top to bottom, and the loop below
  // only compares stored results. A row that changes state, such as the user word, has therefore
  // taken effect before the checks after the loop.
  struct Case {
    const char* what;
    i32 got, expected;
  } cases[] = {
      {"GetInt of a float property", PropGetInt(f, 0), -1},
      {"GetInt index past the count", PropGetInt(i, 3), -1},
      {"GetInt negative index", PropGetInt(i, -1), -1},
      {"SetInt on a float property", PropSetInt(f, 1, 0), -1},
      {"SetInt on a pointer property (nothing sets pointers)", PropSetInt(p, 1, 0), -1},
      {"SetInt index past the count", PropSetInt(i, 1, 3), -1},
      {"SetFloat on an int property", PropSetFloat(i, 1.0f, 0), -1},
      {"SetFloat index past the count", PropSetFloat(f, 1.0f, 2), -1},
      {"GetPointer of an int property", i32(PropGetPointer(i, 0)), 0},
      {"GetString of an int property", PropGetString(i, text, 8), -1},
      {"SetString on an int property", PropSetString(i, "x"), -1},
      {"SetString of null", PropSetString(s, nullptr), -1},
      {"type of a string property", PropGetType(s), PROP_STRING},
      {"count of a string property is its buffer size", PropGetCount(s), 8},
      {"size of an int property", PropGetSize(i), 3},
      {"user word set", PropSetUser(i, 9), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Float results are checked apart from the table, whose fields are integers.
  EXPECT_EQ(PropGetFloat(i, 0), -1.0f) << "GetFloat of an int property";
  EXPECT_EQ(PropGetFloat(f, 2), -1.0f) << "GetFloat index past the count";
  EXPECT_EQ(i->user, 9);
  // The refused PropSetInt calls used index 3 and other records, so the -7 stored at index 2 must
  // be intact.
  EXPECT_EQ(PropGetInt(i, 2), -7) << "failed calls change nothing";
  EXPECT_STREQ(PropGetName(f), "Test.Float");
}

// Checks the offsets that game code relies on. An integer record of two values has its head in
// bytes 0 to 19, the values at 20 and 24, and the name at 28.
TEST_F(Props, RecordLayoutAsTheGameReadsIt) {
  Prop* i = PropCreate("Layout", PROP_INT, 0x1234, 2);
  Prop* s = PropCreate("Text", PROP_STRING, 0, 5);
  ASSERT_TRUE(i && s);
  EXPECT_EQ(i->magic, kPropMagic);
  EXPECT_EQ(i->type, PROP_INT);
  EXPECT_EQ(i->user, 0x1234);
  EXPECT_EQ(i->count, 2);
  PropSetInt(i, 77, 1);
  // Adding 1 to the record pointer steps over the whole head, so words[0] is the value at index 0.
  const u32* words = reinterpret_cast<const u32*>(i + 1);
  EXPECT_EQ(words[1], 77u) << "values follow the 20-byte head";
  EXPECT_STREQ(reinterpret_cast<const char*>(words + 2), "Layout") << "then the name";
  EXPECT_EQ(i->name.get(), reinterpret_cast<const char*>(words + 2));
  // A string has a single value word whatever its count. With count 5 the word is at byte 20, the
  // buffer at 24 to 28 and the name at 29, with no padding between them.
  const u32* text_word = reinterpret_cast<const u32*>(s + 1);
  EXPECT_EQ(*text_word, guest::to_guest(text_word + 1)) << "a string's one value points at its buffer";
  // Four characters and the terminator fill the 5 bytes exactly, so the name check below would
  // also show a write that ran one byte too far.
  PropSetString(s, "four");
  EXPECT_STREQ(reinterpret_cast<const char*>(text_word + 1), "four");
  EXPECT_STREQ(reinterpret_cast<const char*>(text_word + 1) + 5, "Text");
}

TEST_F(Props, CreationRefusals) {
  // The limit counts characters without the terminator and is inclusive: kMaxPropName characters
  // are accepted and one more is refused.
  std::string longest(kMaxPropName, 'n');
  std::string too_long(kMaxPropName + 1, 'n');
  // Here the rows hold only arguments. PropCreate is called in the loop, and made tells whether it
  // must return a record. In the last row, 0x7fffffff values of 4 bytes need 0x1fffffffc bytes,
  // which does not fit in 32 bits.
  struct Case {
    const char* what;
    const char* name;
    i32 type, count;
    bool made;
  } cases[] = {
      {"count 0", "a", PROP_INT, 0, false},
      {"negative count", "a", PROP_INT, -1, false},
      {"null name", nullptr, PROP_INT, 1, false},
      {"empty name", "", PROP_INT, 1, false},
      {"type 0", "a", 0, 1, false},
      {"type 5", "a", 5, 1, false},
      {"name of the longest length", longest.c_str(), PROP_INT, 1, true},
      {"name one character too long", too_long.c_str(), PROP_INT, 1, false},
      {"count whose size overflows", "a", PROP_INT, 0x7fffffff, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PropCreate(c.name, c.type, 0, c.count) != nullptr, c.made) << c.what;
  // An over-long name is refused outright, so looking it up must find nothing.
  EXPECT_EQ(PropFind(too_long.c_str()), nullptr);
  EXPECT_NE(PropFind(longest.c_str()), nullptr);
}

TEST_F(Props, TheThousandAndFirstIsRefused) {
  // Fills the registry with P0 up to P999. The assertion is fatal, so the loop stops at the first
  // creation that fails and prints its number.
  for (int n = 0; n < kMaxProps; ++n) ASSERT_NE(PropCreate(name_of("P", n).c_str(), PROP_INT, 0, 1), nullptr) << n;
  EXPECT_EQ(PropCreate("One.Too.Many", PROP_INT, 0, 1), nullptr);
  // The refused creation must not raise the count.
  EXPECT_EQ(prop_count(), kMaxProps);
  EXPECT_NE(PropFind("P999"), nullptr);
}

// Duplicate names are allowed, but a lookup returns the record created first, so the second can be
// reached only through the pointer PropCreate gave.
TEST_F(Props, FindTakesTheFirstOfAnExactName) {
  Prop* first = PropCreate("Game.TopScreenRequired", PROP_INT, 0, 1);
  Prop* second = PropCreate("Game.TopScreenRequired", PROP_INT, 0, 1);
  ASSERT_NE(second, nullptr) << "a name may be given twice";
  EXPECT_EQ(PropFind("Game.TopScreenRequired"), first);
  EXPECT_EQ(PropFind("game.topscreenrequired"), nullptr) << "case matters";
  EXPECT_EQ(PropFind("Game.TopScreen"), nullptr) << "a prefix is no match";
  EXPECT_EQ(PropFind(nullptr), nullptr);
}

// A record is valid because the registry made it, not because its bytes look right. Getters and
// setters must give their failure values for any other pointer.
TEST_F(Props, InvalidRecordsGiveTheFailureValues) {
  Prop* real = PropCreate("Real", PROP_INT, 0, 4);
  ASSERT_NE(real, nullptr);
  // A copy of a real record elsewhere in guest memory, magic word and all, is still not one.
  auto* forged = static_cast<Prop*>(guest::heap_calloc(64));
  // The 40 bytes are the 20-byte head, four values of 4 bytes and the four letters of "Real". The
  // rest of the zeroed block ends the name, so the copy is complete.
  std::memcpy(forged, real, 40);
  // This record has a correct magic word and plausible fields but lies in host memory, outside the
  // guest heap.
  static Prop host_record{kPropMagic, {}, PROP_INT, 0, 1};
  for (const Prop* p : {static_cast<const Prop*>(nullptr), static_cast<const Prop*>(forged),
                        static_cast<const Prop*>(&host_record)}) {
    EXPECT_EQ(PropGetCount(p), 0);
    EXPECT_EQ(PropGetSize(p), -1);
    EXPECT_EQ(PropGetType(p), 0);
    EXPECT_EQ(PropGetName(p), nullptr);
    EXPECT_EQ(PropGetInt(p, 0), -1);
    EXPECT_EQ(PropSetInt(const_cast<Prop*>(p), 1, 0), -1);
    EXPECT_EQ(PropSetUser(const_cast<Prop*>(p), 1), -1);
  }
  // A game that writes over the head of a real record cannot widen it.
  real->count = 1000000;
  // The record was created as an integer property with count 4. Index 100 and PropSetString must
  // still fail and index 3 still work, so the checks cannot rest on the type and count in the
  // head, which the game can write.
  real->type = PROP_STRING;
  EXPECT_EQ(PropSetInt(real, 5, 100), -1);
  EXPECT_EQ(PropSetInt(real, 5, 3), 0);
  EXPECT_EQ(PropSetString(real, "x"), -1);
  // The magic word is the exception: it is read from the record itself, so clearing it makes even
  // a registered record invalid.
  real->magic = 0;
  EXPECT_EQ(PropGetSize(real), -1) << "a record whose magic word is gone is invalid";
  guest::heap_free(forged);
}

TEST_F(Props, StringsOfTheirCountOnly) {
  Prop* s = PropCreate("Text8", PROP_STRING, 0, 8);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(PropSetString(s, "1234567"), 0) << "7 characters and the terminator fill 8 bytes";
  EXPECT_EQ(PropSetString(s, "12345678"), -1) << "8 characters do not fit";
  char big[32];
  // The filler makes the terminator and any stray write visible in the checks that follow.
  std::memset(big, '#', sizeof big);
  EXPECT_EQ(PropGetString(s, big, 7), -1) << "a buffer smaller than the count";
  EXPECT_EQ(PropGetString(s, big, 32), 0);
  EXPECT_STREQ(big, "1234567");
  // The game overwrites the terminator: the copy still ends inside the buffer.
  char* buffer = reinterpret_cast<char*>(reinterpret_cast<u32*>(s + 1) + 1);
  std::memset(buffer, 'z', 8);
  std::memset(big, '#', sizeof big);
  EXPECT_EQ(PropGetString(s, big, 8), 0);
  // Of the eight z bytes only seven are copied, because the last of the 8 bytes is kept for the
  // terminator.
  EXPECT_STREQ(big, "zzzzzzz");
  EXPECT_EQ(big[8], '#') << "nothing written past the count";
  // The name starts directly after the 8 buffer bytes, so a write past the buffer would damage it
  // first.
  EXPECT_STREQ(PropGetName(s), "Text8") << "the name survives";
}

TEST_F(Props, VideoPropertiesWithTheirDefaults) {
  _initvideoproperties();
  struct Case {
    const char* name;
    i32 value;
  } cases[] = {
      {"Video.TrueScreenBpp", 32},
      {"Video.3D.AsyncRender", 0},
      {"Video.Fps", 30},
      {"Video.3D.Active", 0},
      {"Video.nFrameBuffers", 2},
      {"Video.3D.Textures16Bpp", 0},
      {"Video.3D.DisableObjPtrBufAlignment", 0},
      {"Video.3D.dwObjBufSize", 0x180000},
      {"Video.3D.dwPtrBufSize", 0x80000},
      {"Video.3D.ObjDataSize", 0x100000},
      {"Video.3D.CtrlListSize", 0x20000},
      {"Video.3D.PageTabSize", 0x80000},
      {"Video.3D.MacTileSize", 0x20000},
      {"Video.3D.TextureDeleteQueueDepth", 2},
      {"Video.3D.TextureAlignment", 4096},
  };
  // Comparing the count with the table's size makes the test fail for an extra property too, not
  // only for a missing one. A new default needs a row here.
  EXPECT_EQ(prop_count(), int(std::size(cases)));
  for (const Case& c : cases) {
    Prop* p = PropFind(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(PropGetType(p), PROP_INT) << c.name;
    EXPECT_EQ(PropGetCount(p), 1) << c.name;
    EXPECT_EQ(p->user, 0) << c.name;
    EXPECT_EQ(PropGetInt(p, 0), c.value) << c.name;
  }
  EXPECT_EQ(PropFind("Game.TopScreenRequired"), nullptr) << "left to the game";
  Prop* fps = PropFind("Video.Fps");
  // The second call adds records under the same names, and PropFind keeps returning the older
  // ones, so pointers and values the game already uses stay in effect.
  _initvideoproperties();
  EXPECT_EQ(PropFind("Video.Fps"), fps) << "a second set is never found";
}

TEST_F(Props, ShutDownFreesEveryRecordAndStartsAgain) {
  // Usage is measured as a baseline first, because other code in the process may already hold
  // tracked blocks.
  u32 bytes = gos::gos_mem_bytes_in_use();
  u32 blocks = gos::gos_mem_blocks_in_use();
  _initvideoproperties();
  Prop* old = PropFind("Video.Fps");
  ASSERT_NE(pProp(), nullptr);
  // Copied by value, so that the comparison after shut-down does not read the table of the earlier
  // run.
  PropInterface entries = *pProp();
  EXPECT_GT(gos::gos_mem_bytes_in_use(), bytes) << "records are tracked memory";
  // One block for each of the 15 video properties. The interface table was requested before this
  // check and adds no tracked block.
  EXPECT_EQ(gos::gos_mem_blocks_in_use(), blocks + 15);
  prop_shutdown();
  EXPECT_EQ(gos::gos_mem_bytes_in_use(), bytes);
  EXPECT_EQ(gos::gos_mem_blocks_in_use(), blocks);
  EXPECT_EQ(PropFind("Video.Fps"), nullptr);
  // The memory behind this pointer has been released, so the call has to reject the address
  // without relying on what is stored there.
  EXPECT_EQ(PropGetSize(old), -1) << "a record of the last run is invalid";
  EXPECT_EQ(prop_count(), 0);
  EXPECT_NE(PropCreate("Again", PROP_INT, 0, 1), nullptr);
  PropInterface* again = pProp();
  ASSERT_NE(again, nullptr);
  // The second run must hand out the same entry addresses, so an address the game kept from the
  // first run still matches.
  for (int i = 0; i < kPropInterfaceSlots; ++i) EXPECT_EQ(again->slot[i], entries.slot[i]) << "entries outlive a run";
}

TEST_F(Props, TheGameTableHoldsNativeEntriesInSlotOrder) {
  PropInterface* t = pProp();
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < kPropInterfaceSlots; ++i) EXPECT_NE(t->slot[i], 0u) << i;
  // Two slots share one native entry, so a change to integer setting through slot 13 also reaches
  // slot 15.
  EXPECT_EQ(t->slot[13], t->slot[15]) << "slot 15 sets an integer, like slot 13";
  EXPECT_EQ(pProp(), t) << "one table per run";
}

// Tasks create, find and change properties while others read them.
TEST_F(Props, ConcurrentUse) {
  // Both records are created before the threads start, so their pointers can be captured by value
  // and stay valid throughout the test.
  Prop* shared = PropCreate("Shared", PROP_INT, 0, 1);
  Prop* text = PropCreate("SharedText", PROP_STRING, 0, 16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, shared, text] {
      char buffer[16];
      for (int n = 0; n < 100; ++n) {
        // The factor 1000 keeps the names of the threads apart: thread 0 makes T0 to T99 and
        // thread 3 makes T3000 to T3099.
        PropCreate(name_of("T", t * 1000 + n).c_str(), PROP_INT, 0, 1);
        PropSetInt(shared, n, 0);
        PropGetInt(shared, 0);
        // Two threads write "odd" and two write "even". The lengths differ, so overlapping writes
        // could leave a mixture such as "oddn".
        PropSetString(text, t % 2 ? "odd" : "even");
        PropGetString(text, buffer, 16);
        PropFind("Shared");
      }
    });
  }
  // The final checks need every thread finished, or the count could still be rising.
  for (auto& th : threads) th.join();
  // Two shared records plus 4 threads with 100 creations each; a lost creation would make the
  // count smaller.
  EXPECT_EQ(prop_count(), 2 + 400);
  char buffer[16];
  ASSERT_EQ(PropGetString(text, buffer, 16), 0);
  // Either text may have been written last, so both are accepted, but nothing in between.
  EXPECT_TRUE(std::string(buffer) == "odd" || std::string(buffer) == "even") << buffer;
}

}  // namespace
