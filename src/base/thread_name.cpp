#include "base/thread_name.h"

#include <pthread.h>

namespace base {

namespace {
constexpr size_t kMaxName = 15;  // the kernel's limit, without the terminating zero
}

void set_thread_name(std::string_view name) {
  std::string kept(name.substr(0, kMaxName));
  pthread_setname_np(pthread_self(), kept.c_str());
}

std::string thread_name() {
  char name[kMaxName + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace base
