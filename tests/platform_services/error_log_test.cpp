/*
 * Checks the error log and the panic log, two rings of ten records in static RAM, through both the
 * read calls and the raw words. The fixture starts the environment in a new game folder and
 * installs fixed sources for task, time and sequence, so expected values are exact. An index word
 * names the newest slot, with -1 for an empty log. A read copies out one record and returns the
 * slot before it, which lets a caller walk back in time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "platform/env.h"
#include "platform/error_log.h"
#include "platform/test_seams.h"

namespace {

using namespace platform;

// Atomic because the concurrent test has four threads that may ask for numbers at the same moment.
std::atomic<u32> g_sequence{0};
u32 test_sequence() { return g_sequence.fetch_add(1); }
i32 test_task() { return 7; }
u32 test_clock() { return 1700000000; }

class ErrorLog : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    write_minimal_game();
    ASSERT_EQ(env_init("zv5.ini", "OPENGL"), "");
    // The counter outlives each test, so it restarts here; the wrap test relies on record i
    // carrying sequence i.
    g_sequence = 0;
    test_seams().error_log_sources = ErrorLogSources{test_task, test_clock, test_sequence};
  }
  void TearDown() override {
    // Drops the fixed sources so they do not leak into tests outside this fixture.
    test_seams() = {};
    GameFolder::TearDown();
  }
  // The raw words are copied straight over the struct, so its members must match the stored
  // layout. A slot outside 0 to 9, such as -1, selects the newest record.
  static ErrorLogRecord read(int slot, int* previous = nullptr) {
    u32 words[kErrorLog.record_words];
    int before = sys_read_error_log(words, slot);
    if (previous) *previous = before;
    ErrorLogRecord record;
    std::memcpy(&record, words, sizeof record);
    return record;
  }
  // Signed, so that an index word of 0xffffffff compares equal to -1.
  static i32 index_word() { return static_cast<i32>(env_read_sram_word(kErrorLog.index_word)); }
};

TEST_F(ErrorLog, RecordLayoutInStaticRam) {
  sys_clear_error_log();
  sys_write_error_log("Scene: Attempted operation on scene id 0");
  EXPECT_EQ(index_word(), 0);
  const i32 base = kErrorLog.first_record;
  EXPECT_EQ(env_read_sram_word(base + 0), 7u);
  char text[kErrorTextSize];
  // Text is packed four characters to a word after the task word. Its 80 bytes take words 1 to 20,
  // which puts the time at 21 and the sequence at 22.
  for (int i = 0; i < kErrorTextSize / 4; ++i) {
    u32 word = env_read_sram_word(base + 1 + i);
    std::memcpy(text + 4 * i, &word, 4);
  }
  EXPECT_STREQ(text, "Scene: Attempted operation on scene id 0");
  EXPECT_EQ(env_read_sram_word(base + 21), 1700000000u);
  EXPECT_EQ(env_read_sram_word(base + 22), 0u);
  // The log ends below the panic log and leaves its neighbours alone.
  EXPECT_EQ(kErrorLog.first_record + kErrorLog.records * kErrorLog.record_words - 1, 238);
  EXPECT_EQ(kPanicLog.first_record + kPanicLog.records * kPanicLog.record_words - 1, 390);
  // Eleven oversized texts fill all ten slots and wrap once, so an overrun at either end would
  // show in the words checked next.
  for (int i = 0; i < 11; ++i) sys_write_error_log(std::string(200, 'x').c_str());
  for (i32 word : {0, 7, 239, 240, 391}) EXPECT_EQ(env_read_sram_word(word), 0u) << "word " << word;
}

TEST_F(ErrorLog, WrapsAfterTenRecords) {
  sys_clear_error_log();
  EXPECT_EQ(index_word(), -1);
  for (int i = 0; i < 11; ++i) {
    sys_write_error_log(numbered("record ", i).c_str());
    EXPECT_EQ(index_word(), i % 10) << "after record " << i;
  }
  // Record 10 went to slot 10 % 10 = 0 and replaced record 0, while slot 1 still holds record 1.
  EXPECT_STREQ(read(0).text, "record 10");
  EXPECT_STREQ(read(1).text, "record 1");
  EXPECT_EQ(read(0).sequence, 10u);
}

TEST_F(ErrorLog, FreshStaticRamStartsAfterSlotZero) {
  // A never-cleared memory holds index 0, which is a valid newest slot.
  sys_write_error_log("first");
  EXPECT_EQ(index_word(), 1);
  env_write_sram_word(kErrorLog.index_word, 12345);  // corrupt index counts as empty
  sys_write_error_log("second");
  EXPECT_EQ(index_word(), 0);
}

TEST_F(ErrorLog, LongTextsAreCut) {
  sys_clear_error_log();
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('A' + i % 26));
  sys_write_error_log(hundred.c_str());
  ErrorLogRecord record = read(0);
  // 79 characters and the terminator fill the 80-byte field.
  EXPECT_EQ(std::string(record.text), hundred.substr(0, 79));
  // A null text still takes a slot and is stored as an empty string.
  sys_write_error_log(nullptr);
  EXPECT_STREQ(read(1).text, "");
}

TEST_F(ErrorLog, WalkingFromTheNewest) {
  sys_clear_error_log();
  for (int i = 0; i < 13; ++i) sys_write_error_log(numbered("r", i).c_str());
  // Newest is record 12 in slot 2; walking visits 12, 11, ... 3.
  int slot = -1;
  // Slots 2, 1 and 0 give records 12, 11 and 10; then the walk wraps to slot 9 for record 9 and
  // goes down to slot 3 for record 3.
  for (int expected = 12; expected >= 3; --expected) {
    int previous;
    ErrorLogRecord record = read(slot, &previous);
    EXPECT_EQ(std::string(record.text), numbered("r", expected));
    slot = previous;
  }
  EXPECT_EQ(slot, 2) << "the walk comes round to the newest again";
  int previous;
  read(0, &previous);
  EXPECT_EQ(previous, 9);
  // 99 is out of range and reads the newest record, in slot 2, so the previous slot is 1.
  read(99, &previous);
  EXPECT_EQ(previous, 1);
}

TEST_F(ErrorLog, ClearedLogReadsEmpty) {
  for (int i = 0; i < 5; ++i) sys_write_error_log("something");
  sys_clear_error_log();
  EXPECT_EQ(index_word(), -1);
  // Slots can be read by number whatever the index says, so clearing has to zero the records as
  // well.
  for (int slot = 0; slot < kErrorLog.records; ++slot) {
    ErrorLogRecord record = read(slot);
    EXPECT_EQ(record.task_id, 0);
    EXPECT_STREQ(record.text, "");
    EXPECT_EQ(record.time, 0u);
    EXPECT_EQ(record.sequence, 0u);
  }
  int previous;
  read(-1, &previous);  // empty log: slot 0
  EXPECT_EQ(previous, 9);
}

TEST_F(ErrorLog, DefaultSourcesWithoutTheTaskLayer) {
  test_seams() = {};
  sys_clear_error_log();
  sys_write_error_log("a");
  sys_log_error("b");
  ErrorLogRecord a = read(0);
  ErrorLogRecord b = read(1);
  EXPECT_EQ(a.task_id, -1);
  // Only the difference is compared, so the test does not depend on where the default counter
  // starts.
  EXPECT_EQ(b.sequence, a.sequence + 1);
  EXPECT_GT(b.time, 1600000000u);
}

TEST_F(ErrorLog, ConcurrentWritersTakeDistinctSlots) {
  sys_clear_error_log();
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) sys_write_error_log("busy");
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<u32> sequences;
  for (int slot = 0; slot < kErrorLog.records; ++slot) sequences.insert(read(slot).sequence);
  std::set<u32> newest;
  // 100 writes are numbered 0 to 99, so the slots must hold 90 to 99. Two writers sharing a slot
  // would leave an older number behind.
  for (u32 s = kThreads * kEach - kErrorLog.records; s < kThreads * kEach; ++s) newest.insert(s);
  EXPECT_EQ(sequences, newest) << "the ten slots must hold the ten newest records";
  // The index must also end on the record numbered 99, so slot order and sequence order have to
  // agree under contention.
  EXPECT_EQ(read(-1).sequence, static_cast<u32>(kThreads * kEach - 1));
}

TEST_F(ErrorLog, PanicLog) {
  EXPECT_EQ(sys_panic_log_base(), 240);
  u32 record[kPanicLog.record_words];
  // Fresh memory: index 0 is slot 0.
  EXPECT_EQ(sys_read_panic_log(record, -1), 9);
  // Slot 3 is filled by hand with 100, 101 and so on, and the index is then pointed at it.
  for (int w = 0; w < kPanicLog.record_words; ++w) {
    env_write_sram_word(kPanicLog.first_record + kPanicLog.record_words * 3 + w, 100 + w);
  }
  env_write_sram_word(kPanicLog.index_word, 3);
  EXPECT_EQ(sys_read_panic_log(record, -1), 2);
  for (int w = 0; w < kPanicLog.record_words; ++w) EXPECT_EQ(record[w], static_cast<u32>(100 + w));
  EXPECT_EQ(sys_read_panic_log(record, 10), 2);
  sys_clear_panic_log();
  EXPECT_EQ(env_read_sram_word(kPanicLog.index_word), 0xffffffffu);
  EXPECT_EQ(sys_read_panic_log(record, -1), 9);
  EXPECT_EQ(record[0], 0u);
}

}  // namespace
