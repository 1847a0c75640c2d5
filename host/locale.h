// The locale's character set, as both the console and the cause line on standard error
// need to know it.
#pragma once

namespace zk::host {

// Whether the locale's character set (LC_ALL, LC_CTYPE or LANG, once the program has called
// setlocale) is UTF-8.
bool localeIsUtf8();

} // namespace zk::host
