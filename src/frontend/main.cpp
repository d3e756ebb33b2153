// zv5host: the host's entry.
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "frontend/command_line.h"
#include "frontend/gui.h"
#include "frontend/main_dialog.h"
#include "frontend/rom_phase.h"
#include "platform/frontend_services.h"
#include "platform/gos_start.h"

namespace {

// SIGINT and SIGTERM close the dialog the orderly way, through a pipe the event loop watches.
int g_signal_pipe[2] = {-1, -1};

// Runs in signal context, where little more than write() is allowed, so the Qt work waits for the
// event loop. The write end does not block: with the pipe full the byte is dropped, which loses
// nothing, as the bytes already waiting wake the notifier.
void on_signal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

void close_on_signals(frontend::MainDialog* dialog) {
  // The pipe has to exist before the handlers are installed. If it can't be made, both signals
  // keep the action they had.
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, dialog);
  QObject::connect(notifier, &QSocketNotifier::activated, dialog, [dialog] {
    char buf[16];
    // Empties the pipe, since leftover bytes would fire the notifier again. The read that finds
    // nothing returns -1 instead of blocking, and several signals in quick succession end in one
    // shutdown() call.
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    dialog->shutdown();
  });
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // --help works without a display.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(frontend::usage_text(argv[0]).c_str(), stdout);
      return 0;
    }
  }
  // Qt aborts without a display: say what is missing and how to run without one instead.
  bool platform_argument = false;
  for (int i = 1; i < argc; ++i) platform_argument |= !std::strcmp(argv[i], "-platform");
  if (!platform_argument && !frontend::display_available()) {
    std::fprintf(stderr, "zv5host: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                         "To run without a window: QT_QPA_PLATFORM=offscreen %s ...\n", argv[0]);
    return 1;
  }
  QApplication app(argc, argv);  // takes its own options (-platform ...) out of argv
  // The dialog's closed signal ends the program, not the last window to vanish: the ROM phase's
  // windows can close before the dialog is first shown.
  app.setQuitOnLastWindowClosed(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  frontend::CommandLine cl = frontend::parse_command_line(args);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "%s\n%s", cl.error.c_str(), frontend::usage_text(argv[0]).c_str());
    return 2;
  }

  // Declared before the dialog and so destroyed after it, when ~MainDialog has finished with the
  // platform.
  frontend::SingleInstance instance;
  std::string lock_problem;
  const std::string folder = frontend::machine_folder();
  if (!instance.acquire(folder, &lock_problem)) {
    frontend::show_message(frontend::kAppTitle,
                           lock_problem.empty() ? frontend::kSingleInstanceMessage
                                                : frontend::lock_error_message(folder, lock_problem));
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
  config.seam = frontend::real_platform(platform::kStartSettleMs);
  // select_game returns false both for a failed load and for a user who quits; this flag keeps the
  // two apart for the exit code.
  bool rom_failed = false;
  config.select_game = [&](QWidget* parent) {
    auto result = frontend::select_and_load_game(cl.rom, parent);
    rom_failed = result == frontend::RomPhaseResult::Failed;
    return result == frontend::RomPhaseResult::Loaded;
  };

  frontend::MainDialog dialog(std::move(config));
  // Comes before start(), whose ROM phase can already be asked to shut down.
  close_on_signals(&dialog);
  // One line for scripts that wait for the host to be up.
  QObject::connect(&dialog, &frontend::MainDialog::platformStarted, [](const QString& error) {
    if (error.isEmpty()) std::fprintf(stderr, "zv5host: running\n");
  });
  // Queued, so that quit runs from the event loop after end_run() has returned.
  QObject::connect(&dialog, &frontend::MainDialog::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  // A failed load gives 1, a desktop too small gives 1 through exit_code(), and quitting the game
  // selection gives 0.
  if (!dialog.start()) return rom_failed ? 1 : dialog.exit_code();
  return app.exec();
}
