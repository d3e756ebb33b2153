#include "base/run_record.h"

#include "base/guest_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace {

// A record of the kinds the modules keep: a lock, atomics, a text, containers, a plain array.
struct Sample {
  std::mutex mutex;
  std::atomic<int> handle{-1};
  std::atomic<const char*> hook{nullptr};
  std::string text = "warn.txt";
  std::unordered_map<std::string, unsigned> counts;
  std::set<std::string> keys;
  char bytes[5] = {};
  bool flag = true;
};
Sample g_sample;

TEST(RunRecord, ARecordIsNewUntilARunChangesItAndAgainOnceRenewed) {
  const base::RunRecords records = {base::run_record<g_sample>("sample")};
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a handle", [] { g_sample.handle = 3; }},
      {"a hook", [] { g_sample.hook = "set"; }},
      {"a longer text", [] { g_sample.text = "a path longer than the short-string buffer"; }},
      {"a text one letter longer", [] { g_sample.text.push_back('x'); }},
      {"a count added then removed: the table kept its buckets", [] {
         g_sample.counts["line"] = 1;
         g_sample.counts.clear();
       }},
      {"a key", [] { g_sample.keys.insert("once"); }},
      {"a byte", [] { g_sample.bytes[4] = 1; }},
      {"a flag", [] { g_sample.flag = false; }},
  };
  EXPECT_EQ(base::records_not_new(records), std::vector<std::string>{}) << "as the program started it";
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(base::records_not_new(records), std::vector<std::string>{"sample"}) << c.name;
    EXPECT_EQ(base::records_not_new(records), std::vector<std::string>{"sample"}) << c.name << ": asking changed nothing";
    { std::lock_guard lock(g_sample.mutex); }
    records[0].renew();
    EXPECT_EQ(base::records_not_new(records), std::vector<std::string>{}) << c.name << ": renewed";
    EXPECT_EQ(g_sample.text, "warn.txt") << c.name;
    EXPECT_TRUE(g_sample.counts.empty() && g_sample.keys.empty()) << c.name;
  }
  // The record is still a working one after it was compared and renewed.
  g_sample.counts["after"] = 2;
  g_sample.keys.insert("after");
  std::lock_guard lock(g_sample.mutex);
  EXPECT_EQ(g_sample.counts.at("after"), 2u);
}

// A record holding a buffer the run handed to the game: the renew gives the buffer back to the
// guest heap, so a run that is renewed takes no guest memory with it.
struct WithBuffer {
  int* words = nullptr;
};
WithBuffer g_with_buffer;
void release_buffer() { guest::heap_free(g_with_buffer.words); }

TEST(RunRecord, ARecordThatHoldsAGuestBufferGivesItBackWhenRenewed) {
  const base::RunRecords records = {base::run_record<g_with_buffer, release_buffer>("with a buffer")};
  const size_t blocks = guest::heap_blocks_in_use(), bytes = guest::heap_bytes_in_use();
  for (int run = 1; run <= 2; ++run) {
    g_with_buffer.words = guest::heap_new_zeroed<int>(100);
    ASSERT_NE(g_with_buffer.words, nullptr);
    EXPECT_EQ(base::records_not_new(records), std::vector<std::string>{"with a buffer"}) << "run " << run;
    records[0].renew();
    EXPECT_EQ(base::records_not_new(records), std::vector<std::string>{}) << "run " << run;
    EXPECT_EQ(guest::heap_blocks_in_use(), blocks) << "run " << run;
    EXPECT_EQ(guest::heap_bytes_in_use(), bytes) << "run " << run;
  }
  records[0].renew();  // nothing held: nothing to give back
  EXPECT_EQ(guest::heap_blocks_in_use(), blocks);
}

}  // namespace
