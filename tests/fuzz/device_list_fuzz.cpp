// The device list file, the hopper file, the machine's INI file and the names of media files a game asks for: any
// text gives masks of one byte, cleaned lines within their length, INI values without blanks at their ends or a
// comment, and names outside the game's folder refused.
#include <cctype>
#include <sstream>
#include <string>

#include "platform/env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream lines(text);
  while (auto line = platform::env_read_line(lines)) {
    if (line->size() > platform::kDeviceListLineLength) __builtin_trap();
    if (line->find_first_of(";\r\n") != std::string::npos) __builtin_trap();
    if (!line->empty() && (line->front() == ' ' || line->front() == '\t')) __builtin_trap();
  }

  std::istringstream file(text);
  platform::env_parse_device_list(file);
  for (int device : {27, 40, 41, 42, 43, 44, 0, -1, 45}) {
    const int types = platform::env_get_device_types(device), flags = platform::env_get_device_flags(device);
    if (types < 0 || types > 0xFF || flags < 0 || flags > 0xFF) __builtin_trap();
  }
  std::istringstream hopper(text);
  if (auto coins = platform::env_parse_hopper_file(hopper); coins && *coins > platform::kMaxHopperCoins) __builtin_trap();
  std::istringstream unsettled(text);
  if (auto coins = platform::env_parse_hopper_file(unsettled, "Unsettled="); coins && *coins > platform::kMaxHopperCoins)
    __builtin_trap();

  for (const char* key : {"WriteBackImages", "OvxTestLib", ""}) {
    std::istringstream ini(text);
    if (auto value = platform::env_parse_ini_general(ini, key)) {
      if (value->find(';') != std::string::npos || value->size() > text.size()) __builtin_trap();
      if (!value->empty() && (std::isspace(static_cast<unsigned char>(value->front())) ||
                              std::isspace(static_cast<unsigned char>(value->back()))))
        __builtin_trap();
    }
  }

  std::istringstream nothing("");
  platform::env_parse_device_list(nothing);  // as a file without lines: nothing kept
  if (platform::env_get_market_id() != 0 || platform::env_get_device_types(40) != 0) __builtin_trap();

  // The same text as a media file name, looked up below a folder that does not exist: refused or
  // not found, never a file elsewhere.
  platform::env_set_directory("/nonexistent/zv5-fuzz");
  i32 length = 1;
  if (platform::env_find_media_file(text.c_str(), &length) || length != 0) __builtin_trap();
  platform::env_set_directory("");
  return 0;
}
