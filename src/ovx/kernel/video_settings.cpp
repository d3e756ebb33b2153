// The video kernel's settings are properties, and its counters performance variables.
#include "ovx/kernel/video_settings.h"

#include <cstring>

#include "ovx/kernel/perf.h"
#include "ovx/kernel/prop.h"

namespace ovx {

std::optional<i32> setting_int(const char* name) {
  const Prop* p = PropFind(name);
  // The type is tested first because PropGetInt answers -1 on any error, which a caller could not
  // tell from a stored -1.
  if (!p || PropGetType(p) != PROP_INT) return std::nullopt;
  return PropGetInt(p, 0);
}

bool setting_set_int(const char* name, i32 value) {
  Prop* p = PropFind(name);
  return p && PropSetInt(p, value, 0) == 0;
}

void setting_define(const char* name, i32 value) {
  Prop* p = PropFind(name);
  // An existing record is reused, since PropFind returns the first of a name and a duplicate would
  // never be read. A property of another type keeps its value, and a failed creation leaves the
  // name undefined; neither is reported.
  if (!p) p = PropCreate(name, PROP_INT, 0, 1);
  if (p) PropSetInt(p, value, 0);
}

void publish_watched_counter(const u32* counter, const char* name, u32 total, int percent) {
  PerfWatchVar(counter, name, PERF_INT32, "", static_cast<i32>(total), PERF_WARN_BELOW, percent);
}

std::optional<u32> published_counter(const std::string& name) {
  for (i32 n = 0; n < PerfGetVarCount(); ++n) {
    const PerfVar* var = PerfGetVar(n);
    i32 value;
    if (var && name == var->name && perf_read_var(*var, &value)) return static_cast<u32>(value);
  }
  return std::nullopt;
}

}  // namespace ovx
