/*
 * Holds the library's single seam record, built on first use.
 */
#include "ovx/test_seams.h"

namespace ovx {

TestSeams& test_seams() {
  static TestSeams seams;
  return seams;
}

}  // namespace ovx
