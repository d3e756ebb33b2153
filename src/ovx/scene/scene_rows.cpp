// The system-call rows of the scene system and the display manager. Objects the game passes are
// taken only when they are live objects of a loaded file or temporaries this library made; any
// other pointer is refused before a field of it is read.
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/guest_memory.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/scene.h"

namespace ovx {
namespace {

std::mutex g_temp_mutex;
std::unordered_set<const ResObj*> g_temporaries;

void remember(const ResObj* o) {
  if (!o) return;
  std::lock_guard g(g_temp_mutex);
  g_temporaries.insert(o);
}

ResObj* object_arg(ResObj* o) {
  if (!o) return nullptr;
  if (res_object_live(o)) return o;
  std::lock_guard g(g_temp_mutex);
  return g_temporaries.count(o) ? o : nullptr;
}

template <class T>
T* typed_arg(T* o, u32 tag) {
  ResObj* r = object_arg(reinterpret_cast<ResObj*>(o));
  return r && r->tag == tag ? o : nullptr;
}

i32 row_addscene(ResObj* o, i32 x, i32 y, MotionObj* m1, MotionObj* m2, i32 priority) {
  if (!object_arg(o)) return -1;
  return _addscene(o, x, y, typed_arg(m1, kTagMotion), typed_arg(m2, kTagMotion), priority);
}

i32 row_setscenemotion(i32 id, MotionObj* m1, MotionObj* m2) {
  return _setscenemotion(id, typed_arg(m1, kTagMotion), typed_arg(m2, kTagMotion));
}

constexpr size_t kMaxObjectName = 256;

// The name is read as far as guest memory goes, never past it.
i32 row_findscene(i32 after, const char* name, i32 type, i32* root) {
  if (!name) return -1;
  const std::string text = guest::read_string(guest::to_guest(name), kMaxObjectName);
  return _findscene(after, text.c_str(), type, root);
}

MotionObj* row_createmotion(i32 x0, i32 y0, i32 x1, i32 y1, i32 duration, i32 steps, i32 repeat, i32* total) {
  MotionObj* m = _createmotion(x0, y0, x1, y1, duration, steps, repeat, total);
  remember(reinterpret_cast<ResObj*>(m));
  return m;
}

ResObj* row_createscene(i32 count, i32 repeat, ResObj* alternate, i32 kind) {
  ResObj* o = _createscene(count, repeat, object_arg(alternate), kind);
  remember(o);
  return o;
}

i32 row_setsceneentry(ResObj* object, i32 index, ResObj* entry, MotionObj* motion, i32 x, i32 y, i32 repeat_zoom,
                      u32 mode, u32 blend, i32 priority) {
  object = object_arg(object);
  entry = object_arg(entry);
  if (!object || !entry) return -1;
  return _setsceneentry(object, index, entry, typed_arg(motion, kTagMotion), x, y, repeat_zoom, mode, blend, priority);
}

i32 row_destroyobject(ResObj* object) {
  {
    std::lock_guard g(g_temp_mutex);
    if (!object || !g_temporaries.count(object)) return 0;
  }
  // Kept when a scene still shows it: then it stays known.
  if (_destroyobject(object) == 1) {
    std::lock_guard g(g_temp_mutex);
    g_temporaries.erase(object);
  }
  return 0;
}

ResObj* row_createbox(i32 w, i32 h, u32 colour) {
  ResObj* o = _createbox(w, h, colour);
  remember(o);
  return o;
}

i32 row_addasitemDM(ImageObj* image, i32 x, i32 y, u32 mode, u32 blend, i32 priority) {
  return _addasitemDM(typed_arg(image, kTagImage), x, y, mode, blend, priority);
}

i32 row_replaceimageDM(i32 handle, ImageObj* image) { return _replaceimageDM(handle, typed_arg(image, kTagImage)); }
i32 row_setitemclipDM(i32 handle, const Rect* r) { return _setitemclipDM(handle, r); }
i32 row_getitemclipDM(i32 handle, Rect* r) { return _getitemclipDM(handle, r); }

u32 sc_setsceneevent(emu::Sh4Context* ctx) {
  const i32 id = i32(emu::get_reg_param(ctx, 4));
  char name[32];
  std::snprintf(name, sizeof name, "sceneevent %d", id);
  emu::GameCallbackThunk callback = emu::get_callback_param(ctx, 5, name);
  return u32(_setsceneevent(id, callback, emu::get_reg_param(ctx, 6)));
}

}  // namespace

void install_scene_syscalls() {
  using namespace emu;
  // Unloading a file asks the scenes whether they still show its objects. (The window rows are the
  // resource module's.)
  set_slot_use_report([](int slot) { _checkmediainuse(slot); });
  syscall_install(row::_initscenesystem, by_rule<&_initscenesystem>);
  syscall_install(row::_addscene, by_rule<&row_addscene>);
  syscall_install(row::_controlscene, by_rule<&_controlscene>);
  syscall_install(row::_setsceneproperty, by_rule<&_setsceneproperty>);
  syscall_install(row::_waitDMrefresh, by_rule<&_waitDMrefresh>);
  syscall_install(row::_setscenemotion, by_rule<&row_setscenemotion>);
  syscall_install(row::_setsceneevent, sc_setsceneevent);
  syscall_install(row::_getscenestate, by_rule<&_getscenestate>);
  syscall_install(row::_findscene, by_rule<&row_findscene>);
  syscall_install(row::_createmotion, by_rule<&row_createmotion>);
  syscall_install(row::_createscene, by_rule<&row_createscene>);
  syscall_install(row::_setsceneentry, by_rule<&row_setsceneentry>);
  syscall_install(row::_destroyobject, by_rule<&row_destroyobject>);
  syscall_install(row::_createbox, by_rule<&row_createbox>);
  syscall_install(row::_addasitemDM, by_rule<&row_addasitemDM>);
  syscall_install(row::_setitempositionDM, by_rule<&_setitempositionDM>);
  syscall_install(row::_setitempriorityDM, by_rule<&_setitempriorityDM>);
  syscall_install(row::_replaceimageDM, by_rule<&row_replaceimageDM>);
  syscall_install(row::_invalidateitemDM, by_rule<&_invalidateitemDM>);
  syscall_install(row::_lockDM, by_rule<&_lockDM>);
  syscall_install(row::_unlockDM, by_rule<&_unlockDM>);
  syscall_install(row::_setstartprioDM, by_rule<&_setstartprioDM>);
  syscall_install(row::_removeitemDM, by_rule<&_removeitemDM>);
  syscall_install(row::_setitemclipDM, by_rule<&row_setitemclipDM>);
  syscall_install(row::_getitemclipDM, by_rule<&row_getitemclipDM>);
}

}  // namespace ovx
