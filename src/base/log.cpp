#include "base/log.h"

#include <cstdarg>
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
    g_sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void debug_printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  debug_output(std::string_view(buffer, len));
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(g_log_mutex);
  LogSink old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

}  // namespace base
