#include "emu/warn_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/gos.h"

namespace emu {
namespace {

constexpr unsigned kRepeatsWrittenInFull = 3;

std::mutex g_mutex;
std::string g_path = "warn.txt";
bool g_first_line = true;
std::unordered_map<std::string, unsigned> g_repeats;
std::set<std::string> g_once_keys;

bool is_power_of_two(unsigned n) { return n && !(n & (n - 1)); }

void write_line(const std::string& line) {
  gos::uprint_text(line + "\n");
  FILE* f = std::fopen(g_path.c_str(), "a+");
  if (!f) return;  // the first-line flag stays set: the header goes with the first line written
  if (g_first_line) {
    std::time_t now = std::time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    std::fprintf(f, "\n\nprogram started %s\n", when);
    g_first_line = false;
  }
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

}  // namespace

void warn_log(const std::string& text) {
  std::lock_guard lock(g_mutex);
  unsigned n = ++g_repeats[text];
  if (n <= kRepeatsWrittenInFull) {
    write_line(text);
  } else if (is_power_of_two(n)) {
    write_line(text + " (repeated " + std::to_string(n) + " times)");
  }
}

void warn_logf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  warn_log(buffer);
}

void warn_log_once(const char* key, const std::string& text) {
  {
    std::lock_guard lock(g_mutex);
    if (!g_once_keys.insert(key).second) return;
  }
  warn_log(text);
}

void warn_log_set_path(const std::string& path) {
  std::lock_guard lock(g_mutex);
  g_path = path;
}

void warn_log_reset() {
  std::lock_guard lock(g_mutex);
  g_first_line = true;
  g_repeats.clear();
  g_once_keys.clear();
}

}  // namespace emu
