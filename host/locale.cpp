#include "host/locale.h"

#include <cstring>
#include <langinfo.h>

namespace zk::host {

bool localeIsUtf8() {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

} // namespace zk::host
