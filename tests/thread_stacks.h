// Where every thread of this process stands, from gdb: what a wait that ran out was waiting on,
// when the failure came on a machine nobody can look at any more. Each thread is one line of the
// host's own frames (the library and standard-library frames between them left out), and threads
// that stand in the same place share a line.
#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace thread_stacks_detail {

// "name file:line" of a gdb frame line when it is the host's own code; "" for any other frame.
inline std::string own_frame(std::string line) {
  for (size_t at; (at = line.find("(anonymous namespace)::")) != std::string::npos;) line.erase(at, 23);
  size_t start = line.find_first_not_of(' ', line.find(' '));  // past "#N", padded to the frames' width
  if (start == std::string::npos) return "";
  if (const size_t in = line.find(" in ", start); line.compare(start, 2, "0x") == 0 && in != std::string::npos) start = in + 4;
  // The name without its arguments, which a build with symbols only prints as types.
  std::string name = line.substr(start, line.find(" (", start) - start);
  if (const size_t open = name.find('('); open != std::string::npos && !name.starts_with("operator()")) name.erase(open);
  std::string file;
  if (const size_t at = line.rfind(" at "); at != std::string::npos) file = line.substr(at + 4);
  const bool own_file = file.starts_with("../src/") || file.starts_with("../tests/");  // from a build folder in the tree
  bool own_name = false;
  for (const char* space : {"gos::", "control::", "emu::", "platform::", "ovx::", "video::", "e3d::", "screens::",
                            "frontend::", "machine::", "base::", "guest::", "scene3d::", "rommenu::"})
    own_name = own_name || name.find(space) != std::string::npos;
  if (name.starts_with("std::") || (!own_file && !own_name)) return "";
  if (const size_t slash = file.rfind('/'); slash != std::string::npos) file.erase(0, slash + 1);
  return file.empty() ? name : name + " " + file;
}

}  // namespace thread_stacks_detail

inline std::string thread_stacks() {
  // gdb runs as this process's child, which may not trace its parent unless the parent allows it.
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  // Into a file: this process is stopped while gdb prints, and could not read a pipe that fills.
  std::error_code ec;
  std::string path = (std::filesystem::temp_directory_path(ec) / "zv5-stacks-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return "the threads: no file for gdb's report\n";
  ::close(fd);
  const std::string command = "gdb -p " + std::to_string(::getpid()) + " -batch -nx -q -ex 'thread apply all bt 40' > '" +
                              path + "' 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(path);
  ::unlink(path.c_str());

  std::map<std::string, std::vector<std::string>> threads_at;  // frames -> the threads there
  std::vector<std::string> order;
  constexpr int kFramesShown = 12;  // innermost first: where it waits, and what it was doing
  std::string name, frames;
  int shown = 0;
  auto flush = [&] {
    if (name.empty()) return;
    if (frames.empty()) frames = "(no frame of the host's own)";
    if (threads_at[frames].empty()) order.push_back(frames);
    threads_at[frames].push_back(name);
    name.clear();
    frames.clear();
    shown = 0;
  };
  std::string first_line;  // what gdb said when it found no thread (not installed, not allowed to attach)
  for (std::string line; std::getline(in, line);) {
    if (first_line.empty()) first_line = line;
    if (line.starts_with("Thread ")) {
      flush();
      const size_t open = line.find('"'), close = line.rfind('"');
      name = open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : line;
    } else if (line.starts_with("#") && !name.empty()) {
      const std::string frame = thread_stacks_detail::own_frame(line);
      if (frame.empty() || ++shown > kFramesShown + 1) continue;
      frames += frames.empty() ? "" : " < ";
      frames += shown > kFramesShown ? "..." : frame;
    }
  }
  flush();
  std::ostringstream text;
  text << "the threads (gdb status " << status << "), innermost frame first:\n";
  if (order.empty()) text << first_line << "\n";
  for (const std::string& at : order) {
    const std::vector<std::string>& names = threads_at[at];
    for (size_t i = 0; i < names.size() && i < 4; ++i) text << (i ? ", " : "") << names[i];
    if (names.size() > 4) text << " and " << names.size() - 4 << " more";
    text << ": " << at << "\n";
  }
  return text.str();
}
