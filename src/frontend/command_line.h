// The host's command line: "INI driver [screens]" with the defaults the platform expects, plus
// options of this host (--rom, --help). Also the single-instance lock.
#pragma once

#include <string>
#include <vector>

namespace frontend {

struct CommandLine {
  std::string ini = "game.ini";
  std::string driver = "OPENGL";
  int screens = 0;   // 2 asks for a second screen
  std::string rom;   // --rom: start this game without the file dialog
  bool help = false;
  std::string error;  // a usage error; empty when the line is good
  std::string text;   // the positional arguments as given, for app_get_command_line
};

// The video drivers a command line may name.
inline constexpr const char* kVideoDrivers[] = {"OPENGL", "SOFTWARE", "QVB1LC"};
bool is_video_driver(const std::string& name);

CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text(const std::string& program);

// A bare file name is taken from the current folder.
std::string resolve_ini_path(const std::string& ini);
// The INI file must exist; nothing is created in its place.
bool ini_file_exists(const std::string& path);
std::string missing_ini_message(const std::string& path);
std::string lock_error_message(const std::string& folder, const std::string& reason);
// Whether Qt has somewhere to show windows: an X or Wayland display, or a platform chosen by hand.
bool display_available();

// One host per machine folder: an flock held on the folder itself until the process ends (or this
// object goes). The descriptor is not inherited by programs the host starts.
class SingleInstance {
 public:
  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();
  // False when another holder has the folder's lock, or when the folder cannot be locked: then
  // `reason` (when given) says why; it is empty when another instance holds the lock.
  bool acquire(const std::string& folder, std::string* reason = nullptr);

 private:
  int fd_ = -1;
};

// The machine folder (the current folder, where the machine's memory images are kept), whose lock
// keeps a second host off it.
std::string machine_folder();
inline constexpr const char* kSingleInstanceMessage = "Only single instance of the Game is permited!";

}  // namespace frontend
