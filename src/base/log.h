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

// Detail for whoever debugs the host (resources as they load, files a game asks for and does not
// have, memory left at shut-down): dropped unless detail is on (ZV5_LOG=debug in the environment,
// or set_debug_detail), then sent like debug_printf.
void debug_detail_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_debug_detail(bool on);

// Replaces the sink; an empty function restores stderr. Returns the previous sink.
LogSink set_log_sink(LogSink sink);

}  // namespace base
