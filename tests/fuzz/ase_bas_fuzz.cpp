// Binary scene token files (.bas) of any content through the reader and the recording handler set.
#include "scene3d/ase_recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asetest::Recorder r;
  if (r.open_memory({data, data + size}, scene3d::SceneFileForm::Binary, nullptr)) r.read_all();
  return 0;
}
