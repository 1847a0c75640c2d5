// The locale's character set, as both the console and the cause line on standard error
// need to know it.
#pragma once

#include <string_view>

namespace zk::host {

// Takes the character type of the environment's locale (setlocale(LC_CTYPE, "")). A locale
// that is not installed (LANG=en_US.UTF-8 sent by an SSH client to a host that has only
// C.UTF-8) leaves the C library in the "C" locale; its name still tells the character set.
void takeLocale();

// Whether the locale's character set is UTF-8: nl_langinfo(CODESET) once takeLocale has taken
// the locale; when setlocale failed, what localeNameIsUtf8 says of the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty.
bool localeIsUtf8();

// Whether a locale name names UTF-8: it holds "UTF-8" or "UTF8" in any case.
bool localeNameIsUtf8(std::string_view name);

// The locale name the environment gives for the character type: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty (empty when none is).
std::string_view environmentLocaleName();

} // namespace zk::host
