/*
 * Hands out one shared TestSeams record, built on first use.
 */
#include "platform/test_seams.h"

namespace platform {

TestSeams& test_seams() {
  static TestSeams seams;
  return seams;
}

}  // namespace platform
