/*
 * Holds each thread's own attention pointer.
 */
#include "base/attention.h"

namespace base {

// While this is null, poll_attention does nothing.
thread_local Attention* t_attention = nullptr;

}  // namespace base
