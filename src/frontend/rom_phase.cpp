/*
 * Gets a game into memory, either from a given path or through the ROM selection screen. Without a
 * path, select_and_load_game starts the selection phase and drives it from a timer in a local
 * event loop, one frame per tick, until the result is no longer kChoosing. The file dialog is
 * reached through the browse hook and runs inside such a frame, so ticks arriving meanwhile must
 * be ignored.
 */
#include "frontend/rom_phase.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include "base/log.h"
#include "emu/rom_loader.h"
#include "frontend/gui.h"
#include "frontend/rom_menu_window.h"
#include "rommenu/rom_menu.h"

namespace frontend {
namespace {

constexpr int kFrameMs = 16;  // about one display refresh

}  // namespace

QString browse_start_folder() {
  // A remembered folder that no longer exists falls back to the home folder.
  QString last = QSettings("zv5host", "zv5host").value(kLastRomFolderKey).toString();
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  return QDir::homePath();
}

int browse_for_game(QWidget* parent) {
  // It chooses a file and changes none: no file goes or is renamed from here.
  QFileDialog dialog(parent, kRomDialogTitle, browse_start_folder(), kRomDialogFilter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
  const QString path = dialog.selectedFiles().first();
  // Stored before loading, so the folder is remembered even when the chosen file is refused.
  QSettings("zv5host", "zv5host").setValue(kLastRomFolderKey, QFileInfo(path).absolutePath());
  std::string error;
  if (emu::load_game_path(path.toStdString(), &error)) return 1;
  show_message(kAppTitle, error);
  return 0;
}

emu::RomDbSettings rom_db_settings() {
  emu::RomDbSettings settings = emu::rom_db_default_settings();
  QSettings stored("zv5host", "zv5host");
  stored.beginGroup("RomDatabases");
  if (stored.contains("Key")) {
    std::string key = stored.value("Key").toString().toStdString();
    if (!emu::parse_rc4_key(key, &settings.key)) {
      show_message(kAppTitle, "The ROM database key in " + stored.fileName().toStdString() +
                                  " is not 32 hexadecimal digits; the default key is used.");
    }
  }
  if (stored.contains("Folders")) {
    // A stored list replaces the default folders instead of adding to them; a list with nothing
    // but empty entries leaves no folders.
    settings.folders.clear();
    for (const QString& folder : stored.value("Folders").toStringList()) {
      if (!folder.isEmpty()) settings.folders.push_back(folder.toStdString());
    }
  }
  return settings;
}

RomPhaseResult select_and_load_game(const std::string& rom_path, QWidget* parent) {
  if (!rom_path.empty()) {
    std::string error;
    if (emu::load_game_path(rom_path, &error)) return RomPhaseResult::Loaded;
    show_message(kAppTitle, error);
    return RomPhaseResult::Failed;
  }

  RomMenuWindow window(parent);
  rommenu::RomMenuHooks hooks;
  hooks.browse = [&window] {
    int loaded = browse_for_game(&window);
    window.activateWindow();  // back to the list's keys without a click
    return loaded;
  };
  hooks.message = [](const std::string& text) { show_message(kAppTitle, text); };
  std::string error;
  // When the phase cannot begin, the function leaves without calling rom_phase_end.
  if (!rommenu::rom_phase_begin(rom_db_settings(), hooks, &error)) {
    show_message("Error", error);
    return RomPhaseResult::Quit;
  }

  base::debug_printf("zv5host: ROM selection, %d records\n", emu::rom_db_count());

  QEventLoop loop;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(kFrameMs);
  bool in_frame = false;  // the file dialog runs its own loop inside a frame
  int result = rommenu::kChoosing;
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    // Ticks delivered by the dialog's own loop end here; otherwise rom_phase_frame would be
    // entered again before its outer call returned.
    if (in_frame) return;
    in_frame = true;
    result = rommenu::rom_phase_frame();
    in_frame = false;
    if (result != rommenu::kChoosing) {
      loop.quit();
      return;
    }
    window.show_frame(rommenu::rom_menu_frame(), QString::fromStdString(rommenu::rom_menu_title()));
  });
  // The first frame runs before the window is shown, so the window opens with a picture.
  result = rommenu::rom_phase_frame();
  window.show_frame(rommenu::rom_menu_frame(), QString::fromStdString(rommenu::rom_menu_title()));
  window.show();
  window.activateWindow();
  // A result already decided by the first frame skips the loop, since no tick would come to quit
  // it.
  if (result == rommenu::kChoosing) {
    timer.start();
    loop.exec();
  }
  timer.stop();
  window.hide();
  rommenu::rom_phase_end();
  // Anything other than kQuit that ends the loop counts as a loaded game.
  return result == rommenu::kQuit ? RomPhaseResult::Quit : RomPhaseResult::Loaded;
}

}  // namespace frontend
