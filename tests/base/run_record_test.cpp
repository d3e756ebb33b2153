#include "base/run_record.h"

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

}  // namespace
