// Names the calling thread for debuggers and `top -H`. Linux keeps 15 bytes of a thread's name, so a
// longer name keeps its first 15 characters.
#pragma once

#include <string>
#include <string_view>

namespace base {

void set_thread_name(std::string_view name);
// The calling thread's name as the system keeps it ("" when it cannot be read).
std::string thread_name();

}  // namespace base
