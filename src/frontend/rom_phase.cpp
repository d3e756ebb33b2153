#include "frontend/rom_phase.h"

#include <QFileDialog>

#include "emu/rom_loader.h"
#include "frontend/gui.h"

namespace frontend {

RomPhaseResult select_and_load_game(const std::string& rom_path, QWidget* parent) {
  if (!rom_path.empty()) {
    std::string error;
    if (emu::load_game_path(rom_path, &error)) return RomPhaseResult::Loaded;
    show_message(kAppTitle, error);
    return RomPhaseResult::Failed;
  }
  for (;;) {
    QString path = QFileDialog::getOpenFileName(parent, kRomDialogTitle, QString(), kRomDialogFilter);
    if (path.isEmpty()) return RomPhaseResult::Quit;
    std::string error;
    if (emu::load_game_path(path.toStdString(), &error)) return RomPhaseResult::Loaded;
    show_message(kAppTitle, error);
  }
}

}  // namespace frontend
