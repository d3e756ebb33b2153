#include "base/attention.h"

namespace base {

thread_local std::atomic<bool>* t_attention = nullptr;
namespace {
std::atomic<AttentionHandler> g_handler{nullptr};
}

void set_attention_handler(AttentionHandler handler) { g_handler.store(handler); }

void attend() {
  if (AttentionHandler h = g_handler.load()) h();
}

}  // namespace base
