// The system-call rows of the scene system and the display manager. Objects the game passes are
// taken only when they are live objects of a loaded file or temporaries this library made; any
// other pointer is refused before a field of it is read.
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "base/guest_memory.h"
#include "emu/interfaces.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/reel.h"
#include "ovx/scene/scene_private.h"
#include "ovx/scene/scene.h"
#include "ovx/media/player.h"

namespace ovx {
namespace {

// Temporaries are known to the resource library from their making to their destruction, so every
// row that takes an object finds them, as it finds the movies `_loadobject` made.
void remember(const ResObj* o) { res_adopt_object(o); }

// Null and any pointer the resource library does not know as live both come back as null, so
// callers need one test. Liveness is looked up from the pointer value alone, before a field is
// read.
ResObj* object_arg(ResObj* o) { return o && res_object_live(o) ? o : nullptr; }

// Checks liveness first and the tag second, because the tag may be read only once the object is
// known to be live. A live object of another type gives null as well: a motion passed where an
// image is wanted counts as no image.
template <class T>
T* typed_arg(T* o, u32 tag) {
  ResObj* r = object_arg(reinterpret_cast<ResObj*>(o));
  return r && r->tag == tag ? o : nullptr;
}

// The object is required and its refusal gives -1, but the motions are optional: one that fails
// its check goes on as null and the scene is still added.
i32 row_addscene(ResObj* o, i32 x, i32 y, MotionObj* m1, MotionObj* m2, i32 priority) {
  if (!object_arg(o)) return -1;
  return _addscene(o, x, y, typed_arg(m1, kTagMotion), typed_arg(m2, kTagMotion), priority);
}

i32 row_setscenemotion(i32 id, MotionObj* m1, MotionObj* m2) {
  return _setscenemotion(id, typed_arg(m1, kTagMotion), typed_arg(m2, kTagMotion));
}

// Bounds the name reads of both _findscene and _getlayoutarea, so a name without a terminator
// cannot keep the read going.
constexpr size_t kMaxObjectName = 256;

// The name is read as far as guest memory goes, never past it.
i32 row_findscene(i32 after, const char* name, i32 type, i32* root) {
  if (!name) return -1;
  // The library gets a host copy of the name, which lives until the call returns. The pointer is
  // turned back into a guest address because the bounded read works on those.
  const std::string text = guest::read_string(guest::to_guest(name), kMaxObjectName);
  return _findscene(after, text.c_str(), type, root);
}

// The new motion must be remembered before the game sees it: typed_arg would otherwise turn it
// into null when the game passes it to _addscene or _setsceneentry.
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

// Both the containing object and the entry must pass the check, else -1 and nothing is changed.
// The motion may fail it and then counts as none.
i32 row_setsceneentry(ResObj* object, i32 index, ResObj* entry, MotionObj* motion, i32 x, i32 y, i32 repeat_zoom,
                      u32 mode, u32 blend, i32 priority) {
  object = object_arg(object);
  entry = object_arg(entry);
  if (!object || !entry) return -1;
  return _setsceneentry(object, index, entry, typed_arg(motion, kTagMotion), x, y, repeat_zoom, mode, blend, priority);
}

// Answers 0 on every path, so the game cannot tell from the result whether the object went or was
// kept.
i32 row_destroyobject(ResObj* object) {
  if (!object || !res_object_adopted(object)) return 0;
  // Kept when a scene still shows it: then it stays known. (A movie of `_loadobject` is not a
  // temporary: `_destroyobject` leaves it.)
  if (_destroyobject(object) == 1) res_forget_object(object);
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

// An image that fails the check needs no test here, as _addtransition answers -1 for null. Its own
// tag test reads the object, so the live check has to come before it.
i32 row_addtransition(ImageObj* image, i32 x, i32 y, i32 kind, i32 variant, i32 duration) {
  return _addtransition(typed_arg(image, kTagImage), x, y, kind, variant, duration);
}

i32 row_replaceimageDM(i32 handle, ImageObj* image) { return _replaceimageDM(handle, typed_arg(image, kTagImage)); }
i32 row_setitemclipDM(i32 handle, const Rect* r) { return _setitemclipDM(handle, r); }
i32 row_getitemclipDM(i32 handle, Rect* r) { return _getitemclipDM(handle, r); }

// Reads the registers itself because the second argument is a game function that has to be wrapped
// before the library can call it. The name carries the scene id, "sceneevent 12" for scene 12;
// even the longest i32 needs only 23 of the 32 bytes with its terminator.
u32 sc_setsceneevent(emu::Sh4Context* ctx) {
  const i32 id = i32(emu::get_reg_param(ctx, 4));
  char name[32];
  std::snprintf(name, sizeof name, "sceneevent %d", id);
  emu::GameCallbackThunk callback = emu::get_callback_param(ctx, 5, name);
  return u32(_setsceneevent(id, callback, emu::get_reg_param(ctx, 6)));
}

// ---- Reels ----------------------------------------------------------------------------------------

i32 row_getlayoutarea(const char* name, i32* x, i32* y, i32* width, i32* height) {
  if (!name) return -1;
  const std::string text = guest::read_string(guest::to_guest(name), kMaxObjectName);
  return _getlayoutarea(text.c_str(), x, y, width, height);
}

// The reel interface's entries read the game's words: objects are taken only when live, lists and
// out-parameters only where guest memory is.
using emu::NativeCall;
using A = emu::NativeArg;
using R = emu::NativeResult;
// The longest list taken from the game, both for the sizes of _createreelmotion and for the images
// of _attachreelstrip.
constexpr i32 kMaxReelList = 4096;

// A zero word is the game's null and is kept as null, not translated into the host address of
// guest address 0. Other words are translated and then pass the same live and tag checks as a
// direct pointer.
template <class T>
T* object_word(u32 word, u32 tag) {
  return typed_arg(static_cast<T*>(word ? guest::host_ptr(word) : nullptr), tag);
}
// Argument words are unsigned, so the cast restores the sign: 0xFFFFFFFF is -1.
i32 int_word(const NativeCall& c, int i) { return i32(c.word[i]); }
// The way back for results: a null from the library reaches the game as 0.
u32 guest_of(const void* p) { return p ? guest::to_guest(p) : 0; }

u32 e_createreel(NativeCall& c) {
  ReelObj* r = _createreel(object_word<MotionObj>(c.word[0], kTagMotion), int_word(c, 1), c.word[2], c.word[3]);
  remember(reinterpret_cast<ResObj*>(r));
  return guest_of(r);
}
u32 e_setreelentry(NativeCall& c) {
  return u32(_setreelentry(object_word<ReelObj>(c.word[0], kTagReel), object_word<ImageObj>(c.word[1], kTagImage),
                           int_word(c, 2), int_word(c, 3), int_word(c, 4)));
}
u32 e_createreelmotion(NativeCall& c) {
  const i32 count = int_word(c, 1);
  // The count is checked before the list is touched because it sets the range asked of guest
  // memory; -1 cast to u32 would ask for 4294967295 entries.
  if (count < 1 || count > kMaxReelList || !c.word[0]) return 0;
  const i32* sizes = guest::host_as<i32>(c.word[0], u32(count));
  MotionObj* m = _createreelmotion(sizes, count, int_word(c, 2));
  remember(reinterpret_cast<ResObj*>(m));
  return guest_of(m);
}
u32 e_getreelsinfo(NativeCall& c) {
  // The library fills a local array with room for every scene slot, and only the n ids found are
  // copied out, so the game's array needs room for just those. With a zero address nothing is
  // copied and the count is still returned.
  i32 ids[kSceneSlots];
  const i32 n = _getreelsinfo(int_word(c, 0), ids);
  if (n > 0 && c.word[1]) std::memcpy(guest::host_as<i32>(c.word[1], u32(n)), ids, sizeof(i32) * size_t(n));
  return u32(n);
}
u32 e_getreelpos(NativeCall& c) {
  Rect r{};
  const i32 n = _getreelpos(int_word(c, 0), &r);
  // The game's rectangle is written only on a positive answer; otherwise it keeps its old
  // contents.
  if (n > 0 && c.word[1]) guest::store(c.word[1], r);
  return u32(n);
}
u32 e_setreelstop(NativeCall& c) { return u32(_setreelstop(int_word(c, 0), int_word(c, 1))); }
u32 e_showreel(NativeCall& c) { return u32(_showreel(int_word(c, 0), int_word(c, 1))); }
u32 e_attachreelstrip(NativeCall& c) {
  const i32 id = int_word(c, 0);
  if (id == 0) return guest_of(_attachreelstrip(0, nullptr));  // the error-log line
  if (!c.word[1]) return 0;
  std::vector<ImageObj*> images;
  // Walks the list of four-byte guest addresses up to its zero word. The images are gathered
  // first, so one bad entry refuses the whole strip before the reel is touched.
  for (u32 at = c.word[1];; at += 4) {
    const u32 word = guest::load<u32>(at);
    if (!word) break;
    ImageObj* image = object_word<ImageObj>(word, kTagImage);
    // The size is tested before the push: 4096 images pass and one more is refused, which also
    // ends the walk through a list with no zero word.
    if (!image || images.size() >= size_t(kMaxReelList)) return 0;
    images.push_back(image);
  }
  return scene::attach_strip(id, c.word[1], images);
}
u32 e_attachreelsound(NativeCall& c) {
  SoundObj* sound = nullptr;
  // A zero word passes on as a null sound, while a nonzero word that is no live sound is refused
  // here, so a bad pointer is not mistaken for the null request.
  if (c.word[1] && !(sound = object_word<SoundObj>(c.word[1], kTagSound))) return 0;
  return guest_of(_attachreelsound(int_word(c, 0), sound, int_word(c, 2)));
}
u32 e_attachreelmotion(NativeCall& c) {
  return guest_of(_attachreelmotion(int_word(c, 0), object_word<MotionObj>(c.word[1], kTagMotion)));
}

// Each signature must agree with the words its entry reads: _setreelentry declares five arguments
// and reads words 0 to 4. Entries declared with a Ptr result answer a guest address, or 0.
const emu::NativeRow kReelSlots[kReelInterfaceSlots] = {
    {"_createreel", emu::NativeSignature(R::Ptr, {A::Ptr, A::Int, A::Int, A::Int}), e_createreel},
    {"_setreelentry", emu::NativeSignature(R::Int, {A::Ptr, A::Ptr, A::Int, A::Int, A::Int}), e_setreelentry},
    {"_createreelmotion", emu::NativeSignature(R::Ptr, {A::Ptr, A::Int, A::Int}), e_createreelmotion},
    {"_getreelsinfo", emu::NativeSignature(R::Int, {A::Int, A::Ptr}), e_getreelsinfo},
    {"_getreelpos", emu::NativeSignature(R::Int, {A::Int, A::Ptr}), e_getreelpos},
    {"_setreelstop", emu::NativeSignature(R::Int, {A::Int, A::Int}), e_setreelstop},
    {"_showreel", emu::NativeSignature(R::Int, {A::Int, A::Int}), e_showreel},
    {"_attachreelstrip", emu::NativeSignature(R::Ptr, {A::Int, A::Ptr}), e_attachreelstrip},
    {"_attachreelsound", emu::NativeSignature(R::Ptr, {A::Int, A::Ptr, A::Int}), e_attachreelsound},
    {"_attachreelmotion", emu::NativeSignature(R::Ptr, {A::Int, A::Ptr}), e_attachreelmotion},
};

// Nothing in the library hands the table to a game; games find it by name. It is made in guest
// memory when a game of the run first asks, anew for each run.
emu::InterfaceRecord g_reel_interface(kReelSlots, "ReelInterface", 1);

}  // namespace

// Calls that take objects or names are bound to their row_ functions; binding _addscene itself,
// for example, would skip the live-object check.
void install_scene_syscalls() {
  using namespace emu;
  // (The window rows are the resource module's.)
  syscall_install(row::_initscenesystem, by_rule<&_initscenesystem>);
  syscall_install(row::_addscene, by_rule<&row_addscene>);
  syscall_install(row::_controlscene, by_rule<&_controlscene>);
  syscall_install(row::_setsceneproperty, by_rule<&_setsceneproperty>);
  syscall_install(row::_waitDMrefresh, by_rule<&_waitDMrefresh>);
  syscall_install(row::_setscenemotion, by_rule<&row_setscenemotion>);
  // Installed without by_rule, as this handler takes the processor context and fetches its own
  // arguments.
  syscall_install(row::_setsceneevent, sc_setsceneevent);
  syscall_install(row::_getscenestate, by_rule<&_getscenestate>);
  syscall_install(row::_addtransition, by_rule<&row_addtransition>);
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
  syscall_install(row::_getlayoutarea, by_rule<&row_getlayoutarea>);
}

}  // namespace ovx
