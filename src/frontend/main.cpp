// zv5host: the host's entry.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "frontend/command_line.h"
#include "frontend/gui.h"
#include "frontend/main_dialog.h"
#include "frontend/rom_phase.h"
#include "platform/frontend_services.h"

int main(int argc, char** argv) {
  // --help works without a display.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(frontend::usage_text(argv[0]).c_str(), stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);  // takes its own options (-platform ...) out of argv
  app.setQuitOnLastWindowClosed(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  frontend::CommandLine cl = frontend::parse_command_line(args);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "%s\n%s", cl.error.c_str(), frontend::usage_text(argv[0]).c_str());
    return 2;
  }

  frontend::SingleInstance instance;
  if (!instance.acquire(frontend::default_lock_path())) {
    frontend::show_message(frontend::kAppTitle, frontend::kSingleInstanceMessage);
    return 1;
  }
  std::string ini = frontend::resolve_ini_path(cl.ini);
  if (!frontend::ini_file_exists(ini)) {
    frontend::show_message(frontend::kAppTitle, frontend::missing_ini_message(ini));
    return 1;
  }
  frontend::set_command_line(cl.text);

  frontend::MainDialogConfig config;
  config.ini_path = ini;
  config.driver = cl.driver;
  config.screens = cl.screens;
  // The platform start and stop go here when they land:
  //   config.seam.start_platform = [](const std::string& ini, const std::string& driver) { return GosInit(ini, driver); };
  //   config.seam.stop_platform = [] { GosTerimate(); };
  //   config.seam.install_panic_hook = [](frontend::PanicHandler h) { gos_set_panic_hook(std::move(h)); };
  config.seam = frontend::stand_in_platform();
  bool rom_failed = false;
  config.select_game = [&](QWidget* parent) {
    auto result = frontend::select_and_load_game(cl.rom, parent);
    rom_failed = result == frontend::RomPhaseResult::Failed;
    return result == frontend::RomPhaseResult::Loaded;
  };

  frontend::MainDialog dialog(std::move(config));
  QObject::connect(&dialog, &frontend::MainDialog::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  if (!dialog.start()) return rom_failed ? 1 : 0;
  return app.exec();
}
