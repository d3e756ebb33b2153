// The host status flags and the meters packet's note/ticket status bits: the host link and its
// packets are not built yet, so the flags the fault code sets are only kept here, where the host
// application layer will read them.
#include <atomic>

#include "control/flt_private.h"

namespace control {
namespace {

constexpr int kFlagBits = 32;
std::atomic<u32> g_flags{0};
std::atomic<u32> g_bac_status{0};

u32 mask(int bit) { return bit >= 0 && bit < kFlagBits ? 1u << bit : 0; }

}  // namespace

void com_set_status_flag(int flag) { g_flags |= mask(flag); }
void com_reset_status_flag(int flag) { g_flags &= ~mask(flag); }
bool com_status_flag(int flag) { return (g_flags.load() & mask(flag)) != 0; }
void com_clear_status_flags() {
  g_flags = 0;
  g_bac_status = 0;
}
void bac_set_status(int bit) { g_bac_status |= mask(bit); }
void bac_reset_status(int bit) { g_bac_status &= ~mask(bit); }
bool bac_status(int bit) { return (g_bac_status.load() & mask(bit)) != 0; }

}  // namespace control
