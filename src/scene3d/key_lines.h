// Key lines of scene files: each key record read through the scene reader (so both file forms),
// in two reads (time and value, then the record's extra fields), rotations given as axis and
// angle. A line that converts short keeps zeros in the fields it lacks; a list of lines ends at the
// first line whose time and value can't be read.
#pragma once

#include "scene3d/ase_reader.h"
#include <type_traits>

#include "scene3d/key_track.h"

namespace scene3d {

// One key line into a record. False when its time and value could not be read.
bool ReadKeyLine(AseReader& r, FloatKey* k);
bool ReadKeyLine(AseReader& r, Point3Key* k);
bool ReadKeyLine(AseReader& r, RotKey* k);
bool ReadKeyLine(AseReader& r, ScaleKey* k);
bool ReadKeyLine(AseReader& r, FloatTCBKey* k);
bool ReadKeyLine(AseReader& r, Point3TCBKey* k);
bool ReadKeyLine(AseReader& r, RotTCBKey* k);
bool ReadKeyLine(AseReader& r, ScaleTCBKey* k);
bool ReadKeyLine(AseReader& r, FloatTCB2Key* k);
bool ReadKeyLine(AseReader& r, Point3TCB2Key* k);
bool ReadKeyLine(AseReader& r, ScaleTCB2Key* k);
bool ReadKeyLine(AseReader& r, RotTCB2Key* k);
bool ReadKeyLine(AseReader& r, FloatBezierKey* k);
bool ReadKeyLine(AseReader& r, Point3BezierKey* k);
bool ReadKeyLine(AseReader& r, ScaleBezierKey* k);
bool ReadKeyLine(AseReader& r, RotBezier2Key* k);

// Rotation samples are each relative to the key before: the stored key is the product of the
// previous key and the line's rotation, kept in the previous key's hemisphere.
Quat AccumulateRotation(const KeyTrack<RotKey>& track, const Quat& relative);

// Reads one line and inserts it; returns the key count. `relative` for rotation samples.
template <class Key>
int ReadKey(AseReader& r, KeyTrack<Key>& track, bool relative = false) {
  Key k{};
  ReadKeyLine(r, &k);
  if constexpr (std::is_same_v<Key, RotKey>)
    if (relative) k.value = AccumulateRotation(track, k.value);
  return track.Insert(k);
}

// Reads up to `count` lines (nothing when count <= 0), inserting each.
template <class Key>
void ReadKeys(AseReader& r, KeyTrack<Key>& track, i32 count, bool relative = false) {
  for (i32 i = 0; i < count && !r.stopped() && !r.at_end(); ++i) {
    Key k{};
    if (!ReadKeyLine(r, &k)) return;
    if constexpr (std::is_same_v<Key, RotKey>)
      if (relative) k.value = AccumulateRotation(track, k.value);
    track.Insert(k);
  }
}

// The out-of-range line: the rule before the first key, then after the last.
template <class Key>
void ReadOutOfRange(AseReader& r, KeyTrack<Key>& track) {
  r.scan<"%d %d">(&track.ortBefore, &track.ortAfter);
}

}  // namespace scene3d
