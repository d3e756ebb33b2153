/*
 * Forwards the drivers' requests to the port last installed, held in one atomic pointer. Each
 * wrapper reads that pointer once into a local, so a change on another thread cannot fall between
 * the null test and the call. The port is not copied and must outlive its use.
 */
#include "video/kernel_port.h"

#include "video/driver.h"

#include <atomic>

namespace video {
namespace {
std::atomic<const KernelPort*> g_port{nullptr};
}

void set_kernel_port(const KernelPort* port) { g_port = port; }
const KernelPort* kernel_port() { return g_port; }

const FontAccess* font_access() {
  const KernelPort* p = g_port;
  return p ? p->fonts : nullptr;
}

std::optional<i32> setting_int(const char* name) {
  const KernelPort* p = g_port;
  return p ? p->setting_int(name) : std::nullopt;
}

bool setting_set_int(const char* name, i32 value) {
  const KernelPort* p = g_port;
  return p && p->setting_set_int(name, value);
}

void* alloc_pixels(i32 bytes) {
  const KernelPort* p = g_port;
  return p ? p->alloc_pixels(bytes) : nullptr;
}

u32 flyback_period() {
  const KernelPort* p = g_port;
  return p ? p->flyback_period() : 0;
}

}  // namespace video
