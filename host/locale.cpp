/*
 * Answers whether the locale's character set is UTF-8, asking the C library after a successful
 * setlocale and judging by the locale's name after a failed one; takeLocale leaves that choice in
 * fallback, so it must run before localeIsUtf8.
 */
#include "host/locale.h"

#include "host/ascii.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

namespace zk::host {

namespace {

// The character set decided from the locale's name, when setlocale could not take it.
enum class Fallback { None, Utf8, Other };
Fallback fallback = Fallback::None;

} // namespace

std::string_view environmentLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

void takeLocale() {
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        fallback = Fallback::None;
        return;
    }
    fallback = localeNameIsUtf8(environmentLocaleName()) ? Fallback::Utf8 : Fallback::Other;
}

bool localeNameIsUtf8(std::string_view name) {
    for (std::string_view marker : {std::string_view("UTF-8"), std::string_view("UTF8")}) {
        // The sum avoids name.size() - marker.size(), which would wrap for a name shorter than the
        // marker: "C" gives 0 + 5 <= 1, so no pass is made.
        for (std::size_t at = 0; at + marker.size() <= name.size(); ++at)
            if (equalsIgnoringAsciiCase(name.substr(at, marker.size()), marker)) return true;
    }
    return false;
}

bool localeIsUtf8() {
    if (fallback != Fallback::None) return fallback == Fallback::Utf8;
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

} // namespace zk::host
