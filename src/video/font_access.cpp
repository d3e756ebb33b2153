// The table through which drivers' device text reads the fonts, which the font module installs.
#include <atomic>

#include "video/driver.h"

namespace video {
namespace {
std::atomic<const FontAccess*> g_font_access{nullptr};
}

void set_font_access(const FontAccess* access) { g_font_access.store(access); }
const FontAccess* font_access() { return g_font_access.load(); }

}  // namespace video
