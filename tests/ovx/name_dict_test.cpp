/*
 * Fills dictionaries with generated names, builds them and looks every name up again, together
 * with near-misses that may return only a name that was really added. The work follows the order a
 * dictionary asks for: create with a fixed capacity, add, build once, find, free. Each added value
 * is the address of the name's own string, so a hit proves which record was reached. The smaller
 * tests pin the single-entry case, the result codes and the largest capacity.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "ovx/res/name_dict.h"

namespace {

using namespace ovx;

// Names the way resource files have them: upper case, digits and underscores, up to 31 characters.
std::vector<std::string> make_names(int n, unsigned seed) {
  // A fixed seed gives the same names on each run, so a failure can be repeated with the size
  // alone.
  std::mt19937 rng(seed);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::set<std::string> seen;
  std::vector<std::string> names;
  while (int(names.size()) < n) {
    std::string s;
    int len = 1 + int(rng() % 31);
    for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    // The set drops repeats, because dict_add answers a second equal name with kDictDuplicate and
    // the tests expect kDictOk.
    if (seen.insert(s).second) names.push_back(s);
  }
  return names;
}

// Keeps the strings beside the dictionary that holds their addresses. The names vector must not
// grow or shrink after the first dict_add, or the stored pointers would dangle. The destructor
// body runs before the members are destroyed, so the dictionary goes first.
struct Built {
  NameDict* dict;
  std::vector<std::string> names;
  ~Built() { dict_free(dict); }
};

TEST(NameDict, EveryNameIsFoundAndNoOtherForDictionariesOf1To5000Names) {
  std::vector<int> sizes;
  for (int n = 1; n <= 300; ++n) sizes.push_back(n);
  // Sizes at, just below and just above powers of two.
  for (int n : {511, 512, 513, 1000, 1023, 1024, 1025, 2047, 2048, 2049, 3000, 4095, 4096, 4097, 5000}) sizes.push_back(n);
  std::set<u32> salts;
  for (int n : sizes) {
    Built b{dict_create(n), make_names(n, unsigned(n))};
    ASSERT_NE(b.dict, nullptr);
    for (int i = 0; i < n; ++i) ASSERT_EQ(dict_add(b.dict, b.names[size_t(i)].data(), u32(b.names[size_t(i)].size()), &b.names[size_t(i)]), kDictOk);
    ASSERT_EQ(dict_build(b.dict), kDictOk) << n << " names";
    salts.insert(dict_salt(b.dict));
    // Every name maps to its own record.
    std::set<int> positions;
    // Enumeration starts from -1 and ends at -1; the set would fall short of n if a position came
    // twice.
    for (int p = dict_next(b.dict, -1, nullptr, nullptr); p != -1; p = dict_next(b.dict, p, nullptr, nullptr)) positions.insert(p);
    EXPECT_EQ(int(positions.size()), n) << "enumeration visits each name once";
    for (const std::string& name : b.names)
      ASSERT_EQ(dict_find(b.dict, name.data(), u32(name.size())), &name) << n << " names: " << name;
    // Absent names and near-misses: one character changed, cut short, lengthened, other case.
    for (const std::string& name : b.names) {
      std::string near = name;
      // A name already ending in Q gets R, so the changed name differs from its source.
      near.back() = near.back() == 'Q' ? 'R' : 'Q';
      std::string lower = name;
      for (char& c : lower) c = char(std::tolower(c));
      for (const std::string& miss : {near, name + "X", name.substr(0, name.size() - 1), lower}) {
        void* v = dict_find(b.dict, miss.data(), u32(miss.size()));
        // A near-miss can itself be an added name: with "A" and "Q" both present, "A" turns into
        // "Q". The stored string is therefore compared, not the pointer with null.
        if (v) {
          EXPECT_EQ(*static_cast<std::string*>(v), miss) << "only a name that was added is found";
        }
      }
    }
  }
  EXPECT_GT(salts.size(), 1u) << "the salt search moved off its first salt for some dictionaries";
}

TEST(NameDict, OneEntryIsComparedDirectly) {
  NameDict* d = dict_create(1);
  int value = 5;
  ASSERT_EQ(dict_add(d, "SYSTEM", 6, &value), kDictOk);
  ASSERT_EQ(dict_build(d), kDictOk);
  EXPECT_EQ(dict_find(d, "SYSTEM", 6), &value);
  // The same length with one other letter, then a shorter prefix, so both length and characters
  // must count.
  EXPECT_EQ(dict_find(d, "SYSTEn", 6), nullptr);
  EXPECT_EQ(dict_find(d, "SYSTE", 5), nullptr);
  dict_free(d);
}

TEST(NameDict, ResultCodes) {
  EXPECT_EQ(dict_create(0), nullptr);
  EXPECT_EQ(dict_create(kDictMaxEntries + 1), nullptr);
  NameDict* d = dict_create(2);
  int v;
  EXPECT_EQ(dict_build(d), kDictEmpty);
  EXPECT_EQ(dict_add(d, nullptr, 3, &v), kDictBadName);
  EXPECT_EQ(dict_add(d, "A", 0, &v), kDictBadName);
  EXPECT_EQ(dict_add(d, "abc", 3, &v), kDictOk);
  EXPECT_EQ(dict_add(d, "ABC", 3, &v), kDictOk) << "names differing in case are different keys";
  EXPECT_EQ(dict_add(d, "XYZ", 3, &v), kDictFull);
  EXPECT_EQ(dict_build(d), kDictOk);
  EXPECT_EQ(dict_build(d), kDictAlreadyBuilt);
  EXPECT_EQ(dict_add(d, "Q", 1, &v), kDictBuilt);
  EXPECT_EQ(dict_free(d), 0);
  NameDict* e = dict_create(3);
  EXPECT_EQ(dict_add(e, "SAME", 4, &v), kDictOk);
  EXPECT_EQ(dict_add(e, "SAME", 4, &v), kDictDuplicate) << "a second object of one name is dropped, not the kind";
  dict_free(e);
  EXPECT_EQ(dict_free(nullptr), -1);
}

TEST(NameDict, FullCapacityOf65536Names) {
  const int n = kDictMaxEntries;
  Built b{dict_create(n), make_names(n, 7)};
  for (auto& s : b.names) ASSERT_EQ(dict_add(b.dict, s.data(), u32(s.size()), &s), kDictOk);
  ASSERT_EQ(dict_add(b.dict, "ONE_MORE_NAME", 13, nullptr), kDictFull);
  ASSERT_EQ(dict_build(b.dict), kDictOk);
  for (auto& s : b.names) ASSERT_EQ(dict_find(b.dict, s.data(), u32(s.size())), &s);
}

}  // namespace
