#include "frontend/rom_phase.h"

#include <QFileDialog>

#include "emu/rom_loader.h"
#include "frontend/gui.h"

namespace frontend {

RomPhaseResult select_and_load_game(const std::string& rom_path, QWidget* parent) {
  if (!rom_path.empty()) {
    if (emu::load_game_path(rom_path)) return RomPhaseResult::Loaded;
    show_message(kAppTitle, emu::rom_load_error());
    return RomPhaseResult::Failed;
  }
  for (;;) {
    QString path = QFileDialog::getOpenFileName(
        parent, "Choose a game", QString(),
        "ROM sets (*.000 *.u86 *.U86 *.bi1 *.BI1 *.zip *.ZIP);;All files (*)");
    if (path.isEmpty()) return RomPhaseResult::Quit;
    if (emu::load_game_path(path.toStdString())) return RomPhaseResult::Loaded;
    show_message(kAppTitle, emu::rom_load_error());
  }
}

}  // namespace frontend
