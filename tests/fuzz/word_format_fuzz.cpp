// The game's format strings and argument words: any format, any words, bounded output.
#include <cstring>
#include <string>
#include <vector>

#include "platform/word_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: dialect and buffer size; then up to 16 argument words; the rest is the format.
  const auto dialect = (data[0] & 1) ? platform::FormatDialect::kSystem : platform::FormatDialect::kStandard;
  const size_t buffer_size = data[0] >> 1;
  ++data, --size;
  std::vector<u32> words;
  while (size >= 4 && words.size() < 16) {
    u32 w;
    std::memcpy(&w, data, 4);
    words.push_back(w);
    data += 4, size -= 4;
  }
  const std::string format(reinterpret_cast<const char*>(data), size);
  std::vector<char> out(buffer_size + 1, '\x7f');
  const size_t n = platform::format_to_buffer(dialect, out.data(), buffer_size, format.c_str(),
                                              words.data(), words.size());
  if (buffer_size > 0 && (n >= buffer_size || out[n] != '\0')) __builtin_trap();
  if (out[buffer_size] != '\x7f') __builtin_trap();  // one past the buffer is never written
  return 0;
}
