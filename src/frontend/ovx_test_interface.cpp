/*
 * Keeps a table of 50 named slots through which a test library loads, shows, changes and removes
 * OVX resources, and starts that library. Calls arrive through a constant table of three
 * functions, and ovxtest_command sends each command number to a helper. The helpers look a slot up
 * by name and type, act on its scene, and record the state that ovxtest_replay later sends again.
 * start_test_library publishes the table's address in the environment, loads the library, empties
 * the slots and then runs the entry on its own task. The slot table has no lock here.
 */
#include "frontend/ovx_test_interface.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx/scene/scene.h"
#include "platform/env.h"
#include "platform/gos.h"

namespace frontend {
namespace {

// Lookup types of _getobjecthandle the commands treat apart.
constexpr i32 kTypeImage = 1, kTypeFont = 3, kTypePosition = 5, kTypeSound = 7, kTypeMotion = 9;
constexpr i32 kStateRemove = 3, kStateTransition = 6;
constexpr i32 kReplayPauseMs = 300;
// The string a font is shown with: format byte 140, colour A -1, colour B 0x8000054F.
constexpr u32 kStringFlags = 140;
constexpr u32 kStringColourA = 0xffffffffu, kStringColourB = 0x8000054fu;
constexpr size_t kMaxLibraryName = 260;
// Also stands for an INI without the setting: start_test_library stays quiet when a library of
// this name has no file.
constexpr const char* kDefaultLibrary = "OvxTestLib";

std::array<OvxTestSlot, kOvxTestSlots> g_slots{};

bool is_free(const OvxTestSlot& s) { return s.name[0] == '\0'; }

// The emptied name is what frees the slot; the -1 in scene also makes ovxtest_replay stop here.
void free_slot(OvxTestSlot& s) {
  s.type = s.scene = s.state = -1;
  s.resource = nullptr;
  s.name.fill('\0');
}

void reset_slots() {
  for (OvxTestSlot& s : g_slots) free_slot(s);
}

// Gives the index of the first slot in use with this name and type, or -1. A name of 32 characters
// or more matches nothing, since a stored name holds at most 31.
i32 find_slot(const char* name, i32 type) {
  if (!name) return -1;
  for (int i = 0; i < kOvxTestSlots; ++i) {
    const OvxTestSlot& s = g_slots[size_t(i)];
    if (!is_free(s) && s.type == type && std::strncmp(s.name.data(), name, s.name.size()) == 0 &&
        std::strlen(name) < s.name.size())
      return i;
  }
  return -1;
}

// Takes the lowest free slot and returns false when all 50 are in use. Duplicates are not refused;
// find_slot then gives the one with the lower index. The name must not be empty, or the slot would
// still count as free.
bool add_slot(const char* name, i32 type, ovx::ResObj* resource, i32 scene, i32 state) {
  for (OvxTestSlot& s : g_slots) {
    if (!is_free(s)) continue;
    s.type = type;
    s.scene = scene;
    s.state = state;
    s.resource = resource;
    s.name.fill('\0');
    // Copies at most 31 characters; the zero fill above supplies the terminator.
    std::strncpy(s.name.data(), name, s.name.size() - 1);
    return true;
  }
  return false;
}

ovx::MotionObj* motion_named(const char* name) {
  return name && *name ? reinterpret_cast<ovx::MotionObj*>(ovx::_getobjecthandle(name, kTypeMotion)) : nullptr;
}

// Looks the resource up, puts it in a scene where its type has one, and records both in a slot.
// Returns 0, or -1 on failure.
i32 load(const char* name, i32 type, OvxTestParameters* p) {
  if (!name || !*name || !p) return -1;
  // Written into the caller's own parameters, so the default is visible there after the call.
  if (p->speed <= 0) p->speed = kOvxTestDefaultSpeed;
  ovx::ResObj* resource = ovx::_getobjecthandle(name, type);
  if (!resource) return -1;
  i32 scene = -1;
  switch (type) {
    // A position is recorded with scene -1 and adds nothing to the display.
    case kTypePosition: return add_slot(name, type, resource, -1, 0) ? 0 : -1;
    case kTypeFont: {
      if (!p->name1) return -1;
      // A font is shown through a string made from name1. The string goes into the scene, while
      // the slot keeps the font as its resource.
      ovx::StringObj* text = ovx::_createstring(p->name1, kStringFlags, reinterpret_cast<ovx::FontObj*>(resource),
                                                kStringColourA, kStringColourB, nullptr, nullptr, 0);
      if (!text) return -1;
      scene = ovx::_addscene(&text->head, p->x, p->y, nullptr, nullptr, p->speed);
      break;
    }
    case kTypeSound: scene = ovx::_addscene(resource, 0, 0, nullptr, nullptr, p->speed); break;
    case 1: case 2: case 4: case 6: case 8:
      scene = ovx::_addscene(resource, p->x, p->y, motion_named(p->name1), motion_named(p->name2), p->speed);
      break;
    default: break;  // motions, versions, palettes, blobs and reels are kept without a scene
  }
  // Zero is a failed _addscene; the -1 of types kept without a scene passes on to add_slot.
  if (scene == 0) return -1;
  return add_slot(name, type, resource, scene, 0) ? 0 : -1;
}

// A null name removes everything, whatever the type; otherwise the one slot found is removed and
// the result of its scene call returned.
i32 remove(const char* name, i32 type) {
  if (!name) {
    for (const OvxTestSlot& s : g_slots)
      if (!is_free(s) && s.scene > 0) ovx::_controlscene(s.scene, kStateRemove);
    reset_slots();
    return 0;
  }
  const i32 n = find_slot(name, type);
  if (n < 0) return -1;
  OvxTestSlot& s = g_slots[size_t(n)];
  const i32 result = ovx::_controlscene(s.scene, kStateRemove);
  // The slot is freed whatever _controlscene answered, so the name can be loaded again.
  free_slot(s);
  return result;
}

// Starts a transition from an image already loaded. The transition gets a second slot with the
// image's name, type and resource but its own scene, so two slots then share one resource.
i32 create_area(const char* name, i32 type, const OvxTestParameters* p) {
  const i32 n = find_slot(name, type);
  if (n < 0 || !p || p->transition < 0 || p->last < 0) return -1;
  const OvxTestSlot& s = g_slots[size_t(n)];
  if (s.type != kTypeImage) return -1;  // a transition takes an image
  const i32 scene = ovx::_addtransition(reinterpret_cast<ovx::ImageObj*>(s.resource), p->x, p->y, p->transition,
                                        p->argument, p->last);
  if (scene == 0 || scene == -1) return -1;
  if (!add_slot(name, type, s.resource, scene, kStateTransition)) return -1;
  ovx::_controlscene(scene, kStateTransition);
  return 0;
}

// Removal goes through remove() so that the slot is freed along with the scene. Other states are
// recorded even when the call reports failure, and ovxtest_replay sends what is recorded.
i32 set_state(const char* name, i32 type, i32 state) {
  if (state == kStateRemove) return remove(name, type);
  const i32 n = find_slot(name, type);
  if (n < 0) return -1;
  OvxTestSlot& s = g_slots[size_t(n)];
  const i32 result = ovx::_controlscene(s.scene, state);
  s.state = state;
  return result;
}

i32 call_next_object(i32 previous, i32 type, char* name) { return ovxtest_next_object(previous, type, name); }
void call_replay() { ovxtest_replay(); }
i32 call_command(i32 command, const char* name, i32 type, i32 a, i32 b, OvxTestParameters* p) {
  return ovxtest_command(command, name, type, a, b, p);
}

// Needs static storage: a library receives its address as text and may use it as long as the
// process runs.
constexpr OvxTestInterface kInterface = {call_next_object, call_replay, call_command};

}  // namespace

const OvxTestInterface& ovx_test_interface() { return kInterface; }
const std::array<OvxTestSlot, kOvxTestSlots>& ovx_test_slots() { return g_slots; }
// Differs from reset_slots, which leaves scene -1: here scene is 0, so ovxtest_replay does not
// stop at these slots.
void ovx_test_clear() { g_slots = {}; }

i32 ovxtest_next_object(i32 previous, i32 type, char* name) {
  if (!name) return -1;
  return ovx::_getnextobject(previous, type, name);
}

void ovxtest_replay() {
  for (const OvxTestSlot& s : g_slots) {
    if (s.scene == -1) return;
    ovx::_controlscene(s.scene, s.state);
    ovx::ovx_sleepms(kReplayPauseMs);
  }
}

// What a and b mean depends on the command: 4 takes the new state from a, 5 passes both on as a
// scene property, and the others ignore them.
i32 ovxtest_command(i32 command, const char* name, i32 type, i32 a, i32 b, OvxTestParameters* parameters) {
  switch (command) {
    case 0: reset_slots(); return -1;
    case 1: return load(name, type, parameters);
    case 2: return remove(name, type);
    case 3: return create_area(name, type, parameters);
    case 4: return set_state(name, type, a);
    case 5: {
      const i32 n = find_slot(name, type);
      return n < 0 ? -1 : ovx::_setsceneproperty(g_slots[size_t(n)].scene, a, b);
    }
    default: return -1;
  }
}

std::optional<std::string> test_library_name(const std::string& ini_path) {
  // An absent key gives the default name, while a key present but empty gives nothing, which turns
  // the test library off.
  std::string value = platform::env_ini_general_value(ini_path, "OvxTestLib").value_or(kDefaultLibrary);
  if (value.empty()) return std::nullopt;
  if (value.size() > kMaxLibraryName) value.resize(kMaxLibraryName);
  return value;
}

std::string start_test_library(const std::string& ini_path) {
  const std::optional<std::string> name = test_library_name(ini_path);
  if (!name) return {};
  // Only the named file: a bare name is not looked for along the system's library path.
  std::string path = *name + ".so";
  if (path.find('/') == std::string::npos) path = "./" + path;
  // An INI that says nothing of a test library does not want one: the default name is looked for
  // quietly.
  if (*name == kDefaultLibrary && access(path.c_str(), F_OK) != 0) {
    base::debug_detail_printf("No OVX test library %s\n", path.c_str());
    return {};
  }
  // Two hexadecimal digits for each byte of a pointer and the terminator: 17 characters for an
  // 8-byte pointer.
  char address[2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof address, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&kInterface));
  // Set before dlopen, so code that runs while the library loads can already read it.
  setenv(OVX_TEST_ENVIRONMENT, address, 1);
  // RTLD_NOW makes unresolved symbols fail here, where the reason can be returned, and not later
  // inside the task.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return "The OVX test library " + path + " is not loaded: " + (why ? why : "unknown error");
  }
  auto entry = reinterpret_cast<OvxTestMain>(dlsym(library, OVX_TEST_MAIN_SYMBOL));
  if (!entry) {
    dlclose(library);
    return "The OVX test library " + path + " has no entry " OVX_TEST_MAIN_SYMBOL "()";
  }
  // The library stays loaded for the rest of the process: a task the machine's stop could not end
  // in time may still be inside its code.
  ovx_test_clear();
  // The entry is captured by value because this function can return while the task is still
  // running.
  const gos::gos_pid task = gos::gos_create([entry] { entry(); }, "ovx_test");
  if (task < 0 || gos::gos_resume(task) < 0) return "The OVX test library " + path + " gets no task";
  return {};
}

}  // namespace frontend
