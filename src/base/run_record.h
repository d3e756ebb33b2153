// The records a module keeps for one run of the machine. The machine's stop puts each back as the
// program started it, so a second run in the same process starts from a clean record; tests ask
// whether each one is as new.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace base {

struct RunRecord {
  const char* name;
  void (*renew)();
  bool (*is_new)();
};
using RunRecords = std::vector<RunRecord>;

// Puts a record back as freshly made, in place: records hold locks and atomics, which cannot be
// assigned. The storage is cleared first, padding too, so that is_new can compare bytes. Nothing
// may use the record meanwhile (the run's tasks have ended).
template <class T>
void renew(T& record) {
  std::destroy_at(&record);
  std::memset(static_cast<void*>(&record), 0, sizeof(T));
  std::construct_at(&record);
}

// Whether the record is byte for byte what renew makes of it. The new one is made at the record's
// own address (empty strings and maps point into themselves) and the record is put back after.
template <class T>
bool is_new(T& record) {
  auto saved = std::make_unique<unsigned char[]>(sizeof(T));
  std::memcpy(saved.get(), static_cast<const void*>(&record), sizeof(T));
  std::memset(static_cast<void*>(&record), 0, sizeof(T));
  std::construct_at(&record);
  bool same = std::memcmp(saved.get(), static_cast<const void*>(&record), sizeof(T)) == 0;
  std::destroy_at(&record);
  std::memcpy(static_cast<void*>(&record), saved.get(), sizeof(T));
  return same;
}

template <auto& record>
RunRecord run_record(const char* name) {
  return {name, [] { renew(record); }, [] { return is_new(record); }};
}

// A record that holds blocks of the run in the guest heap, which renewing would only forget:
// `release` gives them back first.
template <auto& record, void (*release)()>
RunRecord run_record(const char* name) {
  return {name, [] { release(); renew(record); }, [] { return is_new(record); }};
}

// The names of the records that are not as new.
inline std::vector<std::string> records_not_new(const RunRecords& records) {
  std::vector<std::string> names;
  for (const RunRecord& r : records) {
    if (!r.is_new()) names.emplace_back(r.name);
  }
  return names;
}

}  // namespace base
