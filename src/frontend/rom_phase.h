// The ROM phase until the ROM selection screen exists: the game named on the command line, else a
// file dialog, loaded into the emulated memory.
#pragma once

#include <string>

class QWidget;

namespace frontend {

enum class RomPhaseResult { Loaded, Quit, Failed };

// The game file dialog: chip files of any numbered or board-position set and ZIP archives first;
// merged images (.bi1 and the like) through the second filter.
inline constexpr char kRomDialogTitle[] = "Select Game Binary or ZIP File";
inline constexpr char kRomDialogFilter[] = "All ZV5 Files (*.0?? *.u?? *.zip);;All files (*)";

// With a path: loads it (Failed with a message when it cannot). Without: asks with a file dialog
// until a game loads or the user cancels (Quit).
RomPhaseResult select_and_load_game(const std::string& rom_path, QWidget* parent);

}  // namespace frontend
