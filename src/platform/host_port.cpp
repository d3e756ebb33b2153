/*
 * Holds the current record behind an atomic pointer; setting null falls back to an empty one.
 */
#include "platform/host_port.h"

#include <atomic>

namespace platform {
namespace {

const HostPort kStandIn{};
std::atomic<const HostPort*> g_port{&kStandIn};

}  // namespace

void set_host_port(const HostPort* port) { g_port = port ? port : &kStandIn; }
const HostPort& host_port() { return *g_port.load(); }

}  // namespace platform
