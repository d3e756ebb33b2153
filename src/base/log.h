// Debug output: what the original platform sent to the debugger goes to stderr here, or to a sink
// the front end or a test installs.
#pragma once

#include <functional>
#include <string_view>

namespace base {

using LogSink = std::function<void(std::string_view)>;

// Sends one piece of text to the debug output as it stands (no prefix, no newline added).
void debug_output(std::string_view text);

// printf-style convenience for host-side messages; never pass text from the game as the format.
void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; an empty function restores stderr. Returns the previous sink.
LogSink set_log_sink(LogSink sink);

}  // namespace base
