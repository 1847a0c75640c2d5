#include "host/names.h"

#include <dirent.h>
#include <optional>
#include <sys/stat.h>

namespace zk::host {

namespace {

unsigned char asciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(a[i])) !=
            asciiLower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The first directory entry, in byte order, that matches name apart from ASCII case.
std::optional<std::string> caseVariantIn(const std::string& dir, std::string_view name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view candidate(entry->d_name);
        if (equalsIgnoringAsciiCase(candidate, name) && (!best || candidate < *best))
            best = std::string(candidate);
    }
    ::closedir(d);
    return best;
}

} // namespace

std::string hostName(std::string_view dosName) {
    std::string name(dosName);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::string joinName(std::string_view dosDir, std::string_view fileName) {
    std::string joined(dosDir);
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
    joined += fileName;
    return joined;
}

std::string fixedFilePath(std::string_view dosDir, std::string_view fixedName) {
    const std::string path = hostName(joinName(dosDir, fixedName));
    const std::string dir = path.substr(0, path.size() - fixedName.size());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return path;
    if (auto variant = caseVariantIn(dir, fixedName)) return dir + *variant;
    return path;
}

std::string directoryOf(const std::string& hostPath) {
    const auto slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
}

} // namespace zk::host
