/*
 * Gives each of n names its own position in 0..n-1, so a lookup computes one position and compares
 * one record. dict_add collects records in arrival order; dict_build tries salts, hands each
 * salt's hashes to a Placement, and on success moves every record to its computed position.
 * dict_find repeats the same hash and table steps, so the two must change together. The scramble
 * pointer marks the built state: until it is set, names can be added and are searched one by one;
 * afterwards the set of names is fixed.
 */
#include "ovx/res/name_dict.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ovx {

constexpr u32 kDictMagic = 0xdeadbeef;
constexpr u32 kGoldenRatio = 0x9e3779b9;
// A tab value is one byte and indexes the scramble table directly, so 256 entries cover every
// value it can hold.
constexpr int kScrambleSize = 256;
constexpr int kScrambleRounds = 20;

// A null name marks an unused record: dict_next skips it, and dict_build takes it as a position
// not yet filled.
struct DictRecord {
  const char* name = nullptr;
  u32 length = 0;
  void* value = nullptr;
};

struct NameDict {
  u32 magic = kDictMagic;
  // While filling, entries already holds `capacity` records and only the first `count` are set; a
  // build trims it so that capacity, count and the vector's size agree.
  int capacity = 0;
  int count = 0;
  u32 salt = 0;
  u32 table_size = 0;
  u32 shift = 0;
  std::unique_ptr<u16[]> scramble;  // present once built
  std::unique_ptr<u8[]> tab;
  std::vector<DictRecord> entries;
  std::unordered_set<std::string_view> names;  // while filling: refuses a name added twice
};

namespace {

bool valid(const NameDict* d) { return d && d->magic == kDictMagic; }

inline void mix(u32& a, u32& b, u32& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

// Exact only for a power of two, where the trailing zeros are the exponent: 8 gives 3.
u32 log2_of(u32 power) { return u32(std::countr_zero(power)); }

// With 5 names the table size is 8: low is the bottom 2 bits of the hash (0..3) and high its top 3
// bits (0..7). high selects the tab value shared by its whole group, and low separates the names
// within that group.
struct Parts {
  u32 low;
  u32 high;
};

// One salt's attempt at placing every name: the tab value of each high part, or false.
class Placement {
 public:
  Placement(const std::vector<Parts>& parts, const u16* scramble, u32 table_size, u32 count)
      : parts_(parts), scramble_(scramble), t_(table_size), n_(count),
        tab_choices_(std::min<u32>(table_size, kScrambleSize)), groups_(table_size), tab_(table_size, 0),
        owner_(count, -1) {}

  bool run() {
    for (u32 i = 0; i < parts_.size(); ++i) groups_[parts_[i].high].push_back(i);
    // Two names with both parts equal can never be told apart under this salt.
    for (auto& g : groups_) {
      if (g.size() < 2) continue;
      std::vector<u32> lows;
      for (u32 i : g) lows.push_back(parts_[i].low);
      std::sort(lows.begin(), lows.end());
      if (std::adjacent_find(lows.begin(), lows.end()) != lows.end()) return false;
    }
    // Large groups first (fewest choices fit them), then pairs; single names last, by matching.
    std::vector<u32> order;
    for (u32 h = 0; h < t_; ++h)
      if (groups_[h].size() >= 2) order.push_back(h);
    // Groups of six or more rank 0, five ranks 1, down to pairs at 4. Singles must wait until
    // these are done, because they can only be moved among positions that no larger group has
    // fixed.
    auto rank = [&](u32 h) { size_t s = groups_[h].size(); return s > 5 ? 0 : int(6 - s); };
    std::stable_sort(order.begin(), order.end(), [&](u32 x, u32 y) { return rank(x) < rank(y); });
    for (u32 h : order)
      if (!place_group(h)) return false;
    for (u32 h = 0; h < t_; ++h)
      if (groups_[h].size() == 1 && !place_single(h)) return false;
    return true;
  }

  const std::vector<u8>& tab() const { return tab_; }

 private:
  u32 position(u32 tab_value, u32 name) const { return scramble_[tab_value] ^ parts_[name].low; }

  // Takes the first tab value that puts the whole group on free positions. The members cannot
  // collide with each other, since run() has checked that their low parts differ and all are XORed
  // with the same scramble value. Nothing is undone on failure: the whole salt is given up.
  bool place_group(u32 h) {
    for (u32 t = 0; t < tab_choices_; ++t) {
      bool fits = true;
      for (u32 i : groups_[h]) {
        u32 p = position(t, i);
        // Positions run up to the table size less one, which can exceed the name count: with 5
        // names, 5 to 7 are outside.
        if (p >= n_ || owner_[p] != -1) { fits = false; break; }
      }
      if (!fits) continue;
      tab_[h] = u8(t);
      for (u32 i : groups_[h]) owner_[position(t, i)] = -2;  // fixed: never moved
      return true;
    }
    return false;
  }

  // A single name goes to a free position it can reach; failing that, a breadth-first search for
  // a chain of single names that can each move to another of their positions, ending at a free one.
  bool place_single(u32 h) {
    const u32 name = groups_[h][0];
    // The search's marks are reset through the queue afterwards, so each search costs what it visits.
    if (seen_.empty()) {
      seen_.assign(n_, 0);
      from_position_.assign(n_, -1);
      via_tab_.assign(n_, 0);
    }
    queue_.clear();
    auto visit = [&](u32 p, int from, u32 t) {
      seen_[p] = 1;
      from_position_[p] = from;
      via_tab_[p] = t;
      queue_.push_back(p);
    };
    // The search starts from every position the new name can reach; -1 as origin marks the end of
    // the walk back.
    for (u32 t = 0; t < tab_choices_; ++t) {
      u32 p = position(t, name);
      if (p < n_ && !seen_[p] && owner_[p] != -2) visit(p, -1, t);
    }
    bool placed = false;
    for (size_t qi = 0; qi < queue_.size() && !placed; ++qi) {
      u32 p = queue_[qi];
      if (owner_[p] == -1) {
        // Walk the chain back: each occupant moves one step along it.
        u32 cur = p;
        while (true) {
          // The occupant of `prev` has to be read before the next turn overwrites it, so the chain
          // is walked from the free end. If h wants position 3, held by group 7, and group 7 can
          // reach free position 5, then 5 goes to group 7 first and 3 to h after it.
          int prev = from_position_[cur];
          u32 mover_group = prev < 0 ? h : u32(owner_[prev]);
          tab_[mover_group] = u8(via_tab_[cur]);
          owner_[cur] = int(mover_group);
          if (prev < 0) break;
          cur = u32(prev);
        }
        placed = true;
        break;
      }
      // Occupied by a single name: try moving it to another of its positions.
      u32 occupant = groups_[u32(owner_[p])][0];
      for (u32 t = 0; t < tab_choices_; ++t) {
        u32 q = position(t, occupant);
        if (q < n_ && !seen_[q] && owner_[q] != -2) visit(q, int(p), t);
      }
    }
    for (u32 p : queue_) seen_[p] = 0;
    return placed;
  }

  const std::vector<Parts>& parts_;
  const u16* scramble_;
  u32 t_, n_, tab_choices_;
  std::vector<std::vector<u32>> groups_;
  std::vector<u8> tab_;
  std::vector<int> owner_;  // position -> group placed there, -2 for a position of a larger group
  std::vector<u8> seen_;
  std::vector<int> from_position_;  // position -> the position whose occupant moves there
  std::vector<u32> via_tab_;
  std::vector<u32> queue_;
};

}  // namespace

u32 dict_hash(const void* name, u32 length, u32 salt) {
  const u8* k = static_cast<const u8*>(name);
  u32 a = kGoldenRatio, b = kGoldenRatio, c = salt;
  u32 len = length;
  auto word = [](const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; };
  while (len >= 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  // The full length is added, not the remainder: a 13-byte name runs the loop once, adds 13 here
  // and leaves one byte for the switch.
  c += length;
  switch (len) {  // the low byte of c holds the length
    case 11: c += u32(k[10]) << 24; [[fallthrough]];
    case 10: c += u32(k[9]) << 16; [[fallthrough]];
    case 9: c += u32(k[8]) << 8; [[fallthrough]];
    case 8: b += u32(k[7]) << 24; [[fallthrough]];
    case 7: b += u32(k[6]) << 16; [[fallthrough]];
    case 6: b += u32(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += u32(k[3]) << 24; [[fallthrough]];
    case 3: a += u32(k[2]) << 16; [[fallthrough]];
    case 2: a += u32(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  mix(a, b, c);
  return c;
}

NameDict* dict_create(int n) {
  if (n < 1 || n > kDictMaxEntries) return nullptr;
  auto* d = new (std::nothrow) NameDict;
  if (!d) return nullptr;
  d->capacity = n;
  d->entries.resize(size_t(n));
  return d;
}

// Names are compared by their bytes, so spellings that differ in case are separate entries. The
// set holds views of the caller's text, just as the records do.
int dict_add(NameDict* d, const char* name, u32 length, void* value) {
  if (!name || length == 0) return kDictBadName;
  if (!valid(d)) return kDictInvalid;
  if (d->scramble) return kDictBuilt;
  if (d->count >= d->capacity) return kDictFull;
  if (!d->names.insert(std::string_view(name, length)).second) return kDictDuplicate;
  d->entries[size_t(d->count++)] = {name, length, value};
  return kDictOk;
}

// The dictionary is changed only once a placement has succeeded, so after kDictNoSalt or
// kDictNoMemory it is still unbuilt and dict_find goes on searching it one by one.
int dict_build(NameDict* d) {
  if (!valid(d)) return kDictInvalid;
  if (d->scramble) return kDictAlreadyBuilt;
  if (d->count == 0) return kDictEmpty;
  const u32 n = u32(d->count);
  std::unique_ptr<u16[]> scramble(new (std::nothrow) u16[kScrambleSize]);
  if (!scramble) return kDictNoMemory;
  if (n == 1) {
    // One name needs no hashing: the lookup compares it directly.
    d->entries.resize(1);
    d->capacity = 1;
    d->names.clear();
    // The zeros are not used for hashing; the table's presence alone marks the dictionary as
    // built.
    std::fill_n(scramble.get(), kScrambleSize, 0);
    d->scramble = std::move(scramble);
    return kDictOk;
  }
  const u32 t = std::max<u32>(2, std::bit_ceil(n));
  const u32 l = log2_of(t);
  const u32 half = t / 2;
  for (u32 i = 0; i < kScrambleSize; ++i) {
    u32 h = i;
    for (int r = 0; r < kScrambleRounds; ++r) {
      // Masking before each right shift keeps h below t, at most 65535, so it fits the u16. Zero
      // stays zero through all rounds, so scramble[0] is 0 and tab value 0 leaves a name at its
      // low part.
      h = (t - 1) & (h + (h << (l / 2 + 1)));
      h ^= h >> (l / 3 + 1);
      h = (t - 1) & (h + (h << (l / 4 + 1)));
      h ^= h >> (l / 5 + 1);
    }
    scramble[i] = u16(h);
  }
  std::vector<Parts> parts(n);
  // Salts count down from the maximum and stop at 1, which leaves 0 free to mean that no salt was
  // chosen.
  for (u32 salt = kDictMaxSalt; salt >= 1; --salt) {
    for (u32 i = 0; i < n; ++i) {
      u32 h = dict_hash(d->entries[i].name, d->entries[i].length, salt);
      parts[i] = {h & (half - 1), h >> (32 - l)};
    }
    Placement placement(parts, scramble.get(), t, n);
    if (!placement.run()) continue;
    const auto& tab_values = placement.tab();
    std::unique_ptr<u8[]> tab(new (std::nothrow) u8[t]);
    if (!tab) return kDictNoMemory;
    std::copy(tab_values.begin(), tab_values.end(), tab.get());
    std::vector<DictRecord> placed(n);
    for (u32 i = 0; i < n; ++i) {
      // Uses the formula of Placement::position and of dict_find. Storing each record at its
      // result is what lets a lookup index entries directly.
      u32 p = scramble[tab[parts[i].high]] ^ parts[i].low;
      if (p >= n || placed[p].name) return kDictCollision;
      placed[p] = d->entries[i];
    }
    d->entries = std::move(placed);
    d->capacity = int(n);
    d->salt = salt;
    d->table_size = t;
    d->shift = 32 - l;
    d->tab = std::move(tab);
    d->scramble = std::move(scramble);
    d->names.clear();
    return kDictOk;
  }
  return kDictNoSalt;
}

void* dict_find(const NameDict* d, const char* name, u32 length) {
  if (!valid(d) || !name || length == 0) return nullptr;
  const DictRecord* r = nullptr;
  if (!d->scramble) {
    // Not built yet: a plain search, so a loader can resolve names while it fills.
    for (int i = 0; i < d->count; ++i) {
      const DictRecord& e = d->entries[size_t(i)];
      if (e.length == length && std::memcmp(e.name, name, length) == 0) return e.value;
    }
    return nullptr;
  }
  if (d->count == 1) {
    r = &d->entries[0];
  } else {
    u32 h = dict_hash(name, length, d->salt);
    u32 p = d->scramble[d->tab[h >> d->shift]] ^ (h & (d->table_size / 2 - 1));
    // A name that was never added can hash past the last record, as the table size is rounded up
    // to a power of two.
    if (p >= u32(d->count)) return nullptr;
    r = &d->entries[p];
  }
  // An unknown name may also land on a real record, so the stored bytes decide. Testing the length
  // first keeps memcmp within the stored name.
  if (r->name && r->length == length && std::memcmp(r->name, name, length) == 0) return r->value;
  return nullptr;
}

int dict_next(const NameDict* d, int position, const char** name, u32* length, void** value) {
  if (!valid(d)) return -1;
  int start = position < 0 ? 0 : position;
  // The order is arrival order before a build and position order after it, so a position must not
  // be carried across dict_build.
  for (int i = start; i < int(d->entries.size()); ++i) {
    const DictRecord& e = d->entries[size_t(i)];
    if (!e.name) continue;
    if (name) *name = e.name;
    if (length) *length = e.length;
    if (value) *value = e.value;
    return i + 1;
  }
  return -1;
}

int dict_free(NameDict* d) {
  if (!valid(d)) return -1;
  d->magic = 0;
  delete d;
  return 0;
}

u32 dict_salt(const NameDict* d) { return valid(d) ? d->salt : 0; }

}  // namespace ovx
