/*
 * Runs the screen on which a ROM record is chosen: it draws the list, the details and a thumbnail
 * with OpenGL and turns key codes into a result. rom_phase_begin finds the databases and creates
 * the window, rom_phase_frame handles input, loading and drawing for one frame, and rom_phase_end
 * releases what both hold. Key events only mark arrays in the shared MenuState; rom_menu_input
 * reads them in the next frame, whose end clears the latched presses. Drawing goes through a text
 * list rebuilt for each picture.
 */
#include "rommenu/rom_menu.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace rommenu {
namespace {

// A character's bitmap in the terms glBitmap takes; make_font_lists passes the fields on
// unchanged.
struct FontGlyph {
  int width;
  int height;
  int xorig;
  int yorig;
  int advance;
  int offset;  // into kFontBits
};

#include "rom_menu_font.inc"

constexpr int kGlyphCount = static_cast<int>(std::size(kFontGlyphs));

// Colours are packed as red, green, blue, alpha from the top byte down, the order draw_text
// unpacks: kYellow is 255, 255, 0, 255.
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kYellow = 0xFFFF00FF;
constexpr uint32_t kGrey = 0x7F7F7FFF;
constexpr uint32_t kCyan = 0x00FFFFFF;
constexpr uint32_t kRed = 0xFF0000FF;

// Text positions of the screen (baselines, y grows downwards).
constexpr int kListCentreY = 140;
constexpr int kListStep = 20;
// Must be at least kListStep * kListReach, or lay_out_texts would take the square root of a
// negative number.
constexpr int kListRadius = 110;  // the list's lines lie on an arc of this radius
constexpr int kLabelX = 285, kColonX = 380, kValueX = 400;
constexpr int kDetailY = 355, kDetailStep = 20;
constexpr int kThumbLeft = 10, kThumbTop = 320;
// The screen without records: the searched folders, one a line.
constexpr int kSearchedTitleY = 170, kSearchedStep = 15, kSearchedLines = 5, kSearchedChars = 76;

// Labels of the base indexes 1-8; index 6 has none.
constexpr const char* kBaseLabels[8] = {"Base 1 board", "Base 2 board", "Base 3 board", "Base 4 board",
                                        "Base 5 board", nullptr,        "Base 7 board", "Base 8 board"};

// Everything the menu keeps between calls. rom_phase_begin resets it by assigning a fresh value,
// so a new member needs a default that suits the start of a phase.
struct MenuState {
  std::unique_ptr<gl::GlContext> gl;
  GLuint font_base = 0;
  RomMenuHooks hooks;
  std::array<u8, emu::kRc4KeySize> key{};
  int selected = 0;
  int total = 0;
  int result = kChoosing;
  std::array<bool, 256> held{};
  std::array<bool, 256> pressed{};  // latched: a key pressed and released within one frame still counts
  std::array<u8, 256> ring{};  // key codes as they came (kept, not read)
  // Being a u8 it wraps from 255 to 0, which keeps it inside the 256-entry ring without a test.
  u8 ring_at = 0;
  bool title_changed = false;
  std::string title = kMenuTitle;
  std::vector<std::string> searched;  // the folders looked in for databases, as the user knows them
  std::vector<MenuText> texts;
  gl::Frame frame;
};

MenuState& state() {
  static MenuState s;
  return s;
}

// Key codes index the 256-entry arrays directly, so the handlers drop all others first.
bool valid_key(int key) { return key >= 0 && key < 256; }

// Both values travel as long long, so fmt must use %lld. A format with one conversion ignores b.
// Results are cut at 63 characters.
std::string format(const char* fmt, long long a, long long b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

// A path too long for a line keeps its end, where the folder's own name is.
std::string fit_line(const std::string& text, size_t chars) {
  if (text.size() <= chars) return text;
  // With a limit of 76, an 80-character path becomes "..." and its last 73 characters. chars must
  // be at least 3, or the subtraction would wrap.
  return "..." + text.substr(text.size() - (chars - 3));
}

void add_text(int x, int y, uint32_t rgba, std::string text) {
  state().texts.push_back(MenuText{x, y, rgba, std::move(text)});
}

void make_font_lists() {
  MenuState& s = state();
  s.font_base = glGenLists(kGlyphCount);
  // The glyph rows are packed to whole bytes; GL's default alignment of 4 would skip bytes between
  // them.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int c = 0; c < kGlyphCount; ++c) {
    const FontGlyph& g = kFontGlyphs[c];
    // The list number is the base plus the character code, which lets draw_text pass a string's
    // bytes as list numbers. Compiling copies the bitmap into the list.
    glNewList(s.font_base + c, GL_COMPILE);
    glBitmap(g.width, g.height, static_cast<float>(g.xorig), static_cast<float>(g.yorig),
             static_cast<float>(g.advance), 0, &kFontBits[g.offset]);
    glEndList();
  }
}

void draw_text(const MenuText& t) {
  // The colour must come before glRasterPos2i, which captures the current colour for the bitmaps
  // that follow.
  glColor4ub(t.rgba >> 24, (t.rgba >> 16) & 0xFF, (t.rgba >> 8) & 0xFF, t.rgba & 0xFF);
  glRasterPos2i(t.x, t.y);
  glListBase(state().font_base);
  glCallLists(static_cast<GLsizei>(t.text.size()), GL_UNSIGNED_BYTE, t.text.data());
}

// The record's thumbnail as a texture, made on first use.
GLuint get_thumbnail_texture(emu::RomDbRecord& record) {
  // -1 marks a record without a texture. The id lives in the record, so delete_textures has to run
  // before the records are freed.
  if (record.texture != -1) return static_cast<GLuint>(record.texture);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // GL's default minifying filter expects mipmaps; with this single level the texture would count
  // as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, emu::kRomDbThumbWidth, emu::kRomDbThumbHeight, 0, GL_BGRA,
               GL_UNSIGNED_BYTE, record.header.thumbnail);
  record.texture = static_cast<i32>(texture);
  return texture;
}

void draw_thumbnail(emu::RomDbRecord& record) {
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, get_thumbnail_texture(record));
  // The texture is multiplied by the current colour, so without white the last text's colour would
  // tint the picture.
  glColor4ub(255, 255, 255, 255);
  const int right = kThumbLeft + emu::kRomDbThumbWidth, bottom = kThumbTop + emu::kRomDbThumbHeight;
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2i(kThumbLeft, kThumbTop);
  glTexCoord2f(1, 0);
  glVertex2i(right, kThumbTop);
  glTexCoord2f(1, 1);
  glVertex2i(right, bottom);
  glTexCoord2f(0, 1);
  glVertex2i(kThumbLeft, bottom);
  glEnd();
  // Left on, texturing would also apply to the glyph bitmaps of the next frame.
  glDisable(GL_TEXTURE_2D);
}

// Needs the menu's context current and the records still in place. Resetting to -1 makes a later
// draw create a new texture instead of using a deleted id.
void delete_textures() {
  for (int i = 0; i < emu::rom_db_count(); ++i) {
    emu::RomDbRecord* record = emu::rom_db_record(i);
    if (record->texture == -1) continue;
    GLuint texture = static_cast<GLuint>(record->texture);
    glDeleteTextures(1, &texture);
    record->texture = -1;
  }
}

// The texts of a frame, in drawing order.
void lay_out_texts() {
  MenuState& s = state();
  s.texts.clear();
  const int n = s.total;
  if (n == 0) {
    if (!s.title_changed) {
      s.title = kMenuTitleEmpty;
      s.title_changed = true;
    }
    // Where to put a database, and the only two keys that act here.
    add_text(10, kSearchedTitleY, kYellow, "No ROM databases (gamedb00.bin to gamedb99.bin) were found in:");
    const int shown = std::min<int>(int(s.searched.size()), kSearchedLines);
    for (int i = 0; i < shown; ++i) {
      // The last line gives way to a count when the folders don't fit: with seven, four are listed
      // and the fifth line says "... and 3 more folders". Exactly five are all listed.
      bool last_line = i == kSearchedLines - 1 && int(s.searched.size()) > kSearchedLines;
      std::string line = last_line ? format("... and %lld more folders", int(s.searched.size()) - i)
                                   : fit_line(s.searched[i], kSearchedChars);
      add_text(20, kSearchedTitleY + kSearchedStep * (i + 1), kWhite, line);
    }
    add_text(10, 270, kYellow, "Press B to browse for game ROM images");
    add_text(10, 285, kYellow, "Press Escape to quit");
    return;
  }
  add_text(10, 20, kWhite, format("%lld ROMs available", n));
  add_text(10, 270, kYellow, "Use Arrows to scroll up and down");
  add_text(10, 285, kYellow, "Use PgUp and PgDown arrows to scroll fast");
  add_text(10, 300, kYellow, "Enter or Spacebar to Select, or B to browse for ROMs");
  for (int i = -kListReach; i <= kListReach; ++i) {
    const emu::RomDbRecord* record = emu::rom_db_record(s.selected + i);
    // A neighbour without a record leaves its line empty, so the selected entry keeps the centre.
    if (!record) continue;
    int y = kListCentreY + kListStep * i;
    // Follows the circle: the selected line (i = 0) starts at 20 + 110 = 130, and for i = 1 the
    // root of 12100 - 400 is 108, giving 128.
    int x = 20 + static_cast<int>(std::sqrt(double(kListRadius * kListRadius - (kListStep * i) * (kListStep * i))));
    if (i == 0) {
      // A grey copy one pixel off serves as a shadow. It must be added first, because later texts
      // are drawn over earlier ones.
      add_text(x - 1, y + 1, kGrey, record->header.list_text);
      add_text(x, y, kYellow, record->header.list_text);
    } else {
      add_text(x, y, kGrey, record->header.list_text);
    }
  }
  const emu::RomDbRecord* record = emu::rom_db_record(s.selected);
  if (!record) {
    add_text(20, 120, kRed, "No ROM databases found!");
    add_text(20, 140, kRed, "Press B to browse for ROMs");
    add_text(20, 160, kRed, "ROMs can be located in the current directory, or on a CD drive");
    return;
  }
  const emu::RomDbRecordHeader& h = record->header;
  // Runs parallel to labels; a new row needs an entry in both and a larger loop bound.
  const std::string values[] = {h.title, h.jurisdiction, h.engineer, h.approved,
                                format("%08lld %08lld", static_cast<i32>(h.number), static_cast<i32>(h.base_value))};
  const char* labels[] = {"ROM Title", "Jurisdiction", "Engineer", "Approved", "Base"};
  for (int k = 0; k < 5; ++k) {
    int y = kDetailY + kDetailStep * k;
    add_text(kLabelX, y, kCyan, labels[k]);
    add_text(kColonX, y, kCyan, ":");
    add_text(kValueX, y, kWhite, values[k]);
  }
  // The millions give the board and the last four digits the control number: 3001234 shows "Base 3
  // board" and "Control 1234". Index 6 has no label, so 6000000 shows "Unknown base 0006".
  int base_index = static_cast<int>(h.base_value / 1000000);
  std::string label = base_label(base_index);
  add_text(kValueX, 455, kWhite, label.empty() ? format("Unknown base %04lld", base_index) : label);
  add_text(kValueX, 475, kWhite, format("Control %04lld", h.base_value % 10000));
}

void destroy_window() {
  MenuState& s = state();
  if (!s.gl) return;
  // GL objects can be deleted only while their context is current, so textures and lists go before
  // the context itself.
  s.gl->make_current();
  delete_textures();
  if (s.font_base) glDeleteLists(s.font_base, kGlyphCount);
  s.font_base = 0;
  s.gl.reset();
}

bool create_rom_menu_window(std::string* error) {
  MenuState& s = state();
  s.gl = gl::GlContext::create(kMenuWidth, kMenuHeight, error);
  if (!s.gl) return false;
  s.title = kMenuTitle;
  s.title_changed = false;
  make_font_lists();
  glShadeModel(GL_SMOOTH);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1);
  glEnable(GL_DEPTH_TEST);
  // All texts lie at the same depth. "Less or equal" lets a later one cover an earlier one, which
  // the yellow text over its shadow relies on.
  glDepthFunc(GL_LEQUAL);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom and top are swapped so that y grows downwards from the top-left corner, as the layout
  // constants assume.
  glOrtho(0, kMenuWidth, kMenuHeight, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  return true;
}

}  // namespace

std::string base_label(int base_index) {
  if (base_index < 1 || base_index > 8 || !kBaseLabels[base_index - 1]) return "";
  return kBaseLabels[base_index - 1];
}

bool rom_phase_begin(const emu::RomDbSettings& settings, RomMenuHooks hooks, std::string* error) {
  // Ends an earlier phase first, while its records and context still exist; the reset below would
  // lose the font and texture ids.
  rom_phase_end();
  MenuState& s = state();
  s = MenuState{};
  s.hooks = std::move(hooks);
  s.key = settings.key;
  std::error_code ec;
  // The error-code form doesn't throw when the current folder can't be determined; "." is then
  // listed instead.
  std::filesystem::path here = std::filesystem::current_path(ec);
  s.searched.push_back(ec ? std::string(".") : here.string());
  s.searched.insert(s.searched.end(), settings.folders.begin(), settings.folders.end());
  emu::find_rom_databases(settings);
  s.total = emu::rom_db_count();
  s.result = kChoosing;
  if (!create_rom_menu_window(error)) {
    // A failed start keeps no records, so the caller has nothing to release.
    emu::free_database_list();
    return false;
  }
  return true;
}

// Returns kChoosing while the screen goes on. After a successful load the result stays
// kLoadSelected, so a further call would load the record again.
int rom_phase_frame() {
  MenuState& s = state();
  if (s.result == kChoosing) rom_menu_input();
  // Runs in the same frame as the key press. A failed load returns to kChoosing, so the screen is
  // still drawn below.
  if (s.result == kLoadSelected) {
    std::string error;
    if (!emu::load_database_record(s.selected, s.key, &error)) {
      // The screen stays: another record, the file dialog or quitting are still there.
      if (s.hooks.message) s.hooks.message("The ROM could not be loaded:\n" + error);
      s.result = kChoosing;
    }
  }
  if (s.result == kChoosing && s.gl) {
    draw_rom_menu();
    s.gl->read_frame(&s.frame);
  }
  rom_menu_end_frame();
  return s.result;
}

void rom_phase_end() {
  // The window goes first, because delete_textures finds the texture ids in the records.
  destroy_window();
  emu::free_database_list();
}

void rom_menu_key_down(int key) {
  MenuState& s = state();
  if (!valid_key(key)) return;
  s.held[key] = true;
  s.pressed[key] = true;
  s.ring[s.ring_at++] = static_cast<u8>(key);
}

void rom_menu_key_up(int key) {
  MenuState& s = state();
  if (!valid_key(key)) return;
  // The press stays latched until the frame has seen it: a quick tap between two frames counts.
  s.held[key] = false;
}

// Forgets all keys, so one whose release never arrived doesn't go on scrolling.
void rom_menu_activate() {
  MenuState& s = state();
  s.held.fill(false);
  s.pressed.fill(false);
  s.ring.fill(0);
}

// The next rom_phase_frame sees the result and skips input and drawing.
void rom_menu_close() { state().result = kQuit; }

void rom_menu_input() {
  MenuState& s = state();
  // This is -1 without records; the outer max in the moves below then holds the selection at 0.
  const int last = s.total - 1;
  // Held keys move one record per frame (and a tap between two frames one record).
  auto down = [&](int key) { return s.held[key] || s.pressed[key]; };
  if (down(kKeyPageUp)) s.selected = std::max(s.selected - 1, 0);
  else if (down(kKeyPageDown)) s.selected = std::max(std::min(s.selected + 1, last), 0);
  // The arrows look only at the latched press, so holding one down doesn't scroll by itself as the
  // page keys do.
  if (s.pressed[kKeyUp]) s.selected = std::max(s.selected - 1, 0);
  else if (s.pressed[kKeyDown]) s.selected = std::max(std::min(s.selected + 1, last), 0);
  // Without records there is nothing to load, so both keys do nothing.
  if (s.total > 0 && (s.pressed[kKeySpace] || s.pressed[kKeyReturn])) s.result = kLoadSelected;
  if (s.pressed[kKeyB] && s.hooks.browse && s.hooks.browse() == 1) s.result = kLoadedFromFiles;
  // Tested last, so Escape wins over a selection or a browse made in the same frame.
  if (s.pressed[kKeyEscape]) s.result = kQuit;
}

void draw_rom_menu() {
  MenuState& s = state();
  if (!s.gl) return;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  lay_out_texts();
  for (const MenuText& t : s.texts) draw_text(t);
  if (emu::RomDbRecord* record = emu::rom_db_record(s.selected); record && s.total > 0) draw_thumbnail(*record);
  glFlush();
}

void rom_menu_end_frame() { state().pressed.fill(false); }

// These references show the shared state itself, so a later frame or rom_phase_begin changes what
// the caller sees. Copy what must last.
const gl::Frame& rom_menu_frame() { return state().frame; }
const std::vector<MenuText>& rom_menu_texts() { return state().texts; }
const std::string& rom_menu_title() { return state().title; }
int rom_menu_selected() { return state().selected; }
int rom_menu_result() { return state().result; }

}  // namespace rommenu
