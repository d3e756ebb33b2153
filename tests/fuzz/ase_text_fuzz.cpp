// ASE text scene files of any content through the reader, the recording handler set and the
// engine's scene keys.
#include "ase_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_scene_file(data, size, scene3d::SceneFileForm::Text);
  return 0;
}
