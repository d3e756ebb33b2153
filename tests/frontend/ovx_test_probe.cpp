// Test libraries for the loader: one that records what it found when its entry ran, one without an
// entry (built from this file with OVX_TEST_NO_ENTRY).
#include <cstdlib>
#include <cstring>

#include "frontend/ovx_test_abi.h"

extern "C" {
__attribute__((visibility("default"))) char ovx_test_probe_environment[64];
__attribute__((visibility("default"))) int ovx_test_probe_calls;

#ifndef OVX_TEST_NO_ENTRY
__attribute__((visibility("default"))) void ovx_test_main(void) {
  const char* text = std::getenv(OVX_TEST_ENVIRONMENT);
  std::strncpy(ovx_test_probe_environment, text ? text : "", sizeof ovx_test_probe_environment - 1);
  ++ovx_test_probe_calls;
}
#endif
}
