/*
 * Formats messages into a fixed buffer and passes them, one at a time under a lock, to the
 * installed sink or to stderr.
 */
#include "base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>

namespace base {
namespace {
std::mutex g_log_mutex;
LogSink g_sink;
}  // namespace

void debug_output(std::string_view text) {
  std::lock_guard lock(g_log_mutex);
  if (g_sink) {
    // Runs with the lock held, so a sink must not call back into this log.
    g_sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

void output_formatted(const char* format, va_list args) {
  char buffer[1024];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text needed: a text of 1500 characters is sent as its
  // first 1023.
  size_t len = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  debug_output(std::string_view(buffer, len));
}

std::atomic<bool>& detail() {
  // The environment is read once, at the first use; set_debug_detail then overrides it.
  static std::atomic<bool> on{[] {
    const char* level = std::getenv("ZV5_LOG");
    return level && std::strcmp(level, "debug") == 0;
  }()};
  return on;
}

}  // namespace

void debug_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  output_formatted(format, args);
  va_end(args);
}

void debug_detail_printf(const char* format, ...) {
  if (!detail().load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  output_formatted(format, args);
  va_end(args);
}

void set_debug_detail(bool on) { detail() = on; }

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(g_log_mutex);
  LogSink old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

}  // namespace base
