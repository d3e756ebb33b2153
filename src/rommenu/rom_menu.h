// The ROM selection screen: the list of the ROM databases' records drawn with OpenGL into a 640 x 480
// frame, the keys that move through it, and the ROM phase that ends with a loaded game or a quit.
// No toolkit here: the front end shows the frame in a window and passes its keys on; tests drive the
// keys directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emu/rom_db.h"
#include "video/gl/gl_context.h"

namespace rommenu {

constexpr int kMenuWidth = 640;
constexpr int kMenuHeight = 480;
constexpr int kListReach = 5;  // records shown above and below the selected one

// Key codes of the tables (the keyboard's virtual-key numbering; the front end maps its keys to it).
enum Key : int {
  kKeyReturn = 0x0D,
  kKeyEscape = 0x1B,
  kKeySpace = 0x20,
  kKeyPageUp = 0x21,
  kKeyPageDown = 0x22,
  kKeyUp = 0x26,
  kKeyDown = 0x28,
  kKeyB = 0x42,
};

// The phase's result code.
enum Result : int { kChoosing = 0, kLoadSelected = -1, kQuit = -2, kLoadedFromFiles = -3 };

// What the screen asks of the front end.
struct RomMenuHooks {
  // Browse for loose ROM files and load them (the file dialog); 1 when a set was loaded.
  std::function<int()> browse;
  // Tell the user something (a record that does not load).
  std::function<void(const std::string& text)> message;
};

// One text the last frame drew: position of its baseline's start, colour 0xRRGGBBAA.
struct MenuText {
  int x;
  int y;
  uint32_t rgba;
  std::string text;
};

inline constexpr const char* kMenuTitle = "ROM Selection";
inline constexpr const char* kMenuTitleEmpty = "ZV5 Emulator";

// ROM phase: lists the databases (emu::find_rom_databases) and makes the window. False with the
// reason when OpenGL cannot be had.
bool rom_phase_begin(const emu::RomDbSettings& settings, RomMenuHooks hooks, std::string* error);
// One frame: the keys of the frame, loading the record when one was chosen (a record that does not
// load is reported and the screen stays), drawing and reading the frame back. The result code.
int rom_phase_frame();
// Destroys the window (textures, glyph lists, context) and frees the list; the result code stays.
void rom_phase_end();

// The window's messages.
void rom_menu_key_down(int key);
void rom_menu_key_up(int key);
void rom_menu_activate();  // clears every key table
void rom_menu_close();     // the close box: quit

// Parts of a frame, in its order (rom_phase_frame runs them).
void rom_menu_input();
void draw_rom_menu();
void rom_menu_end_frame();  // clears the keys pressed in this frame

// The last frame and what it showed.
const gl::Frame& rom_menu_frame();
const std::vector<MenuText>& rom_menu_texts();
const std::string& rom_menu_title();
int rom_menu_selected();
int rom_menu_result();

// The label of a base index (1-8); empty for an index without one.
std::string base_label(int base_index);

}  // namespace rommenu
