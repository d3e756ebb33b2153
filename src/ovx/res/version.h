// Market and language: the version block of the platform file, and the one selection of each.
#pragma once

#include "base/types.h"

namespace ovx {

i32 _setmarket(u32 code);
i32 _setlanguage(u32 code, i32 index);
u32 _getlanguage(i32 index, char* text_out);
i32 _getlanguagecount();
const char* _getcurrencystring(i32 which);
u32 _strtocode(u32 value);

}  // namespace ovx
