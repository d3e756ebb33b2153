// Until the property registry and the performance monitor serve these calls, the settings live in
// a small table of their own with the registry's rules (exact names, integers only).
#include "ovx/kernel/video_settings.h"

#include <map>
#include <mutex>

namespace ovx {
namespace {

struct Settings {
  std::mutex mutex;
  std::map<std::string, i32> values;
  std::map<std::string, const u32*> counters;
};

Settings& settings() {
  static Settings s;
  return s;
}

}  // namespace

std::optional<i32> setting_int(const char* name) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  auto it = s.values.find(name);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

bool setting_set_int(const char* name, i32 value) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  auto it = s.values.find(name);
  if (it == s.values.end()) return false;
  it->second = value;
  return true;
}

void setting_define(const char* name, i32 value) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.values[name] = value;
}

void settings_reset() {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.values.clear();
  s.counters.clear();
}

void publish_watched_counter(const u32* counter, const char* name, u32, int) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.counters[name] = counter;
}

std::optional<u32> published_counter(const std::string& name) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  auto it = s.counters.find(name);
  if (it == s.counters.end() || !it->second) return std::nullopt;
  return *it->second;
}

}  // namespace ovx
