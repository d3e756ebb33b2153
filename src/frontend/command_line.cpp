#include "frontend/command_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace frontend {
namespace {

// Reads an int the way "%d" does: leading white space, a sign, digits; trailing text is ignored.
bool scan_int(const std::string& s, int* out) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  const char* first = s.data() + i;
  if (i < s.size() && s[i] == '+') ++first;
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), *out);
  return ec == std::errc() && end != first;
}

}  // namespace

bool is_video_driver(const std::string& name) {
  for (const char* d : kVideoDrivers)
    if (name == d) return true;
  return false;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--rom" || a.rfind("--rom=", 0) == 0) {
      if (a.size() > 5) cl.rom = a.substr(6);
      else if (i + 1 < args.size()) cl.rom = args[++i];
      if (cl.rom.empty()) cl.error = "--rom needs a path";
    } else if (a.rfind("--", 0) == 0) {
      cl.error = "unknown option " + a;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() > 3) cl.error = "too many arguments";

  for (size_t i = 0; i < positional.size(); ++i) cl.text += (i ? " " : "") + positional[i];
  // An empty INI name counts as no command line at all.
  if (positional.empty() || positional[0].empty()) return cl;
  cl.ini = positional[0];
  if (positional.size() >= 2) cl.driver = positional[1];
  if (cl.error.empty() && !is_video_driver(cl.driver)) {
    cl.error = "unknown video driver \"" + cl.driver + "\"; the drivers are";
    for (size_t i = 0; i < std::size(kVideoDrivers); ++i)
      cl.error += std::string(i == 0 ? " " : i + 1 == std::size(kVideoDrivers) ? " and " : ", ") + kVideoDrivers[i];
  }
  if (positional.size() >= 3 && !scan_int(positional[2], &cl.screens)) cl.screens = 0;
  return cl;
}

std::string usage_text(const std::string& program) {
  return "usage: " + program + " [INI [DRIVER [SCREENS]]] [--rom PATH]\n"
         "  INI      the game's INI file (default game.ini in the current folder); it must exist\n"
         "  DRIVER   the video driver: OPENGL (default), SOFTWARE (drawn by the CPU) or QVB1LC\n"
         "  SCREENS  2 asks for a second screen\n"
         "  --rom PATH  start the ROM set PATH (a chip file or a ZIP archive) at once; without it the\n"
         "              ROM selection screen lists the ROM databases found, and B there browses for\n"
         "              ROM files\n"
         "  --help      this text\n"
         "Without a display (DISPLAY or WAYLAND_DISPLAY) run it headless with QT_QPA_PLATFORM=offscreen.\n";
}

std::string resolve_ini_path(const std::string& ini) {
  return ini.find('/') == std::string::npos ? "./" + ini : ini;
}

bool ini_file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string lock_error_message(const std::string& folder, const std::string& reason) {
  return "The instance lock of the machine folder " + folder + " cannot be used: " + reason + ".";
}

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string missing_ini_message(const std::string& path) { return "The INI file " + path + "\ndoes not exist."; }

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

bool SingleInstance::acquire(const std::string& folder, std::string* reason) {
  if (reason) reason->clear();
  if (fd_ >= 0) return true;
  // The folder's own descriptor: read-only is enough for an flock, so a read-only machine folder
  // (images not written back) can be locked, and nothing is made in the folder for it. Any path to
  // the folder (a link, a bind mount) reaches the same lock.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (reason && errno != EWOULDBLOCK) *reason = std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

std::string machine_folder() {
  // The folder itself, whoever starts the host and from whatever session: two hosts on one folder
  // would each write the machine's EEPROM and static-RAM images over the other's.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? std::string(".") : folder.string();
}

}  // namespace frontend
