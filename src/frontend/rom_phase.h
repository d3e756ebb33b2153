// The ROM phase: the game named on the command line, else the ROM selection screen (the records of
// the ROM databases, or loose ROM files through the file dialog), loaded into the emulated memory.
#pragma once

#include <string>

#include "emu/rom_db.h"

class QString;
class QWidget;

namespace frontend {

enum class RomPhaseResult { Loaded, Quit, Failed };

// The game file dialog: chip files of any numbered or board-position set and ZIP archives first;
// merged images (.bi1 and the like) through the second filter.
inline constexpr char kRomDialogTitle[] = "Select Game Binary or ZIP File";
inline constexpr char kRomDialogFilter[] = "All ZV5 Files (*.0?? *.u?? *.zip);;All files (*)";

// With a path: loads it (Failed with a message when it cannot). Without: the selection screen, until
// a game loads (Loaded) or the user quits (Quit; also when OpenGL cannot be had, after a message).
RomPhaseResult select_and_load_game(const std::string& rom_path, QWidget* parent);

// The file dialog of the browse key: 1 when the chosen set loaded; a refused set is reported.
int browse_for_game(QWidget* parent);
// Where that dialog opens: the folder of the last file chosen in it (kept in the host's settings),
// else the user's home.
inline constexpr char kLastRomFolderKey[] = "RomPhase/LastFolder";
QString browse_start_folder();

// The ROM databases' settings: group "RomDatabases" of the host's settings, keys "Key" (32
// hexadecimal digits) and "Folders" (a list; "FOLDER/*" for every folder inside FOLDER). Defaults
// where a key is absent; an unusable key is reported and the default used.
emu::RomDbSettings rom_db_settings();

}  // namespace frontend
