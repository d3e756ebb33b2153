// Media slots: the OVX files that are loaded (16 slots; the market file and the platform file are
// loaded first and stay), the background load of further files one at a time, lookups of objects
// by name and type across every loaded file, and the small accessors the game reads objects with.
#pragma once

#include "base/types.h"
#include "ovx/res/version.h"
#include "video/driver.h"

namespace ovx {

struct ImageObj;
struct ResObj;
struct AnimObj;
struct PaletteObj;

constexpr int kMediaSlots = 16;
constexpr int kMaxMediaName = 127;
constexpr i32 kLoadTaskStack = 0x6000;

// Called as (slot or -1, user) when a background load ends.
using MediaDoneCallback = u32 (*)(u32 slot, u32 user, u32, u32);

// Start-up and shut-down of the module's state (shut-down frees every object).
void res_init();
void res_shutdown();

int _loadresourcedata();
int _loadmediafile(const char* name, MediaDoneCallback done, u32 user);
int _unloadmediafile(i32 slot);
// Before a slot is unloaded the scene system is asked whether a scene still uses its objects:
// then the slot stays loaded (freeing it would leave the scene reading freed records). A test's
// report (test_seams.h) has this shape: non-zero when the slot is in use.
using SlotUseReport = int (*)(int slot);
// Loads a file into the first free slot now, on the calling task: the slot or -1.
int load_file_into_slot(const char* name);

ResObj* _getobjecthandle(const char* name, i32 type);
i32 _getnextobject(i32 handle, i32 type, char* name_out);
AnimObj* _loadobject(const char* file_name);
i32 _unloadobject(ResObj* object);
i32 _getposition(const char* name, i32* x, i32* y, i32* third);
// A new 32-bit system-memory DC with the pixels of an image loaded from a media slot, decoded again
// from its data in the slot's file (what the CPU draws from where the image's own DCs are driver
// surfaces); null for a box, an image of no slot loaded now, or a failed decode.
video::DC* image_memory_dc(const ImageObj* image);
// An image left undecoded by its load (entry flag 0x10) gets its DCs when first shown: made by its
// screen selection (0 screen 1, 2 screen 2, 3 both, screen 1 only on a one-screen system); false
// when the selection has no screen or a decode fails (nothing is then kept).
bool image_make_dcs(ImageObj* image);
// Deletes both DCs of an image and clears them.
void image_delete_dcs(ImageObj* image);
i32 _getbasepriority(ResObj* object, i32* out);
i32 _getobjectarea(ResObj* object, i32* rectangle);
const char* _getstring(const char* name);
i32 isMultiLangString(const char* text);
i32 _getsoundtype(ResObj* object);
i32 _getsoundtimelength(ResObj* object);
const u8* _getimagedata(const char* name, i32 decoder);
const u8* _getblob(const char* name, i32* size);
const u8* _getmediabase(const u8* address);
// The loaded file image that holds `address`: its start and size; false when no slot holds it.
bool res_file_image(const u8* address, const u8** start, u64* size);
u32 _getpaletteentry(const PaletteObj* palette, i32 n);

// True when `object` is a live object of this library: one registered in a loaded slot (or the
// version block), a constructed string, or one the game loaded or made (below).
bool res_object_live(const ResObj* object);
// Objects outside the slots that the game holds as handles: movies from `_loadobject` and the
// temporaries the scene system makes. They count as live from adoption until they are forgotten.
void res_adopt_object(const ResObj* object);
void res_forget_object(const ResObj* object);
bool res_object_adopted(const ResObj* object);

// State other parts of the library read.
int res_help_scene_count();
bool res_sequencer_sounds();
int res_fixed_slots();
bool res_slot_loaded(int slot);

// Installs the system-call rows this library serves.
int install_res_syscalls();

}  // namespace ovx
