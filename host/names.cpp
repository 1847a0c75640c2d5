#include "host/names.h"

#include "host/ascii.h"
#include "host/io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zk::host {

namespace {

// For each of names, the first directory entry, in byte order, that matches it apart from
// ASCII case: its name, empty when there is none, or the errno of a directory that could not be
// read. One pass over the directory, however many names.
struct Variant {
    std::string name;
    Errno cause;
};
// The same for the directory opened as d; nullptr when its open failed, errno saying why.
std::vector<Variant> caseVariantsOf(DIR* d, const std::vector<std::string_view>& names) {
    std::vector<Variant> best(names.size());
    // A directory that is not there holds no variant; whatever is done with a name next
    // fails by itself.
    if (d == nullptr) {
        const Errno cause{errno == ENOENT || errno == ENOTDIR ? 0 : errno};
        for (Variant& v : best) v.cause = cause;
        return best;
    }
    Errno cause;
    for (;;) {
        errno = 0;
        const dirent* entry = systemCalls().readdir(d);
        if (entry == nullptr) {
            cause = Errno{errno};
            break;
        }
        const std::string_view candidate(entry->d_name);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (equalsIgnoringAsciiCase(candidate, names[i]) &&
                (best[i].name.empty() || candidate < best[i].name))
                best[i].name = std::string(candidate);
        }
    }
    ::closedir(d);
    if (cause.value != 0)
        for (Variant& v : best) v = Variant{{}, cause};
    return best;
}

std::vector<Variant> caseVariantsIn(const std::string& dir,
                                    const std::vector<std::string_view>& names) {
    return caseVariantsOf(::opendir(dir.empty() ? "." : dir.c_str()), names);
}

Variant caseVariantIn(const std::string& dir, std::string_view name) {
    return caseVariantsIn(dir, {name}).front();
}

bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int driveIndex(char letter) {
    const auto c = asciiLower(static_cast<unsigned char>(letter));
    return (c >= 'a' && c <= 'z') ? c - 'a' : -1;
}

// A host directory as the drive map keeps it: no trailing "/" but for the root itself.
std::string normalisedRoot(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// The rest of hostDir below root, or nullopt when it does not lie under root. Only an
// absolute path lies under one: an unknown directory (empty, when the current directory
// has been removed) lies under none.
std::optional<std::string_view> below(std::string_view hostDir, const std::string& root) {
    if (hostDir.empty() || hostDir.front() != '/') return std::nullopt;
    if (root == "/") return hostDir.substr(1);
    if (hostDir.size() < root.size() || hostDir.compare(0, root.size(), root) != 0)
        return std::nullopt;
    const std::string_view rest = hostDir.substr(root.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest.empty() ? rest : rest.substr(1);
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

HostPathParts splitHostPath(std::string_view hostPath) {
    const auto slash = hostPath.find_last_of('/');
    if (slash == std::string_view::npos) return {{}, std::string(hostPath)};
    return {std::string(hostPath.substr(0, slash + 1)), std::string(hostPath.substr(slash + 1))};
}

std::string joinHostPath(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

bool holdsNul(std::string_view name) {
    return name.find('\0') != std::string_view::npos;
}

std::string directoryOf(const std::string& hostPath) {
    std::string dir = splitHostPath(hostPath).dir;
    if (dir.empty()) return ".";
    if (dir.size() > 1) dir.pop_back();
    return dir;
}

bool directoryOfExists(const std::string& hostPath) {
    if (holdsNul(hostPath)) return false;
    struct stat st {};
    // A removed directory is still there for a descriptor that holds it (the current
    // directory), but with no link left to it.
    return systemCalls().stat(directoryOf(hostPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_nlink > 0;
}

bool isShortDosName(std::string_view name) {
    constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
    auto valid = [&](std::string_view part, std::size_t longest) {
        if (part.empty() || part.size() > longest) return false;
        for (const char c : part) {
            const auto b = static_cast<unsigned char>(c);
            if (!isAsciiLetter(b) && !(b >= '0' && b <= '9') &&
                kMarks.find(c) == std::string_view::npos)
                return false;
        }
        return true;
    };
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return valid(name, 8);
    return valid(name.substr(0, dot), 8) && valid(name.substr(dot + 1), 3);
}

std::optional<std::string> driveValueComplaint(std::string_view name, std::string_view value) {
    if (!value.empty() && value.front() == '/') return std::nullopt;
    return std::string(name) + ": \"" + std::string(value) + "\" is not an absolute host directory";
}

std::optional<std::string> DriveMap::load(char* const* environment) {
    constexpr std::string_view kPrefix = "ZK_DRIVE_";
    std::array<std::string, 26> roots;
    for (char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != kPrefix.size() + 1 || entry.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        const char letter = entry[kPrefix.size()];
        if (letter < 'A' || letter > 'Z') continue;
        const std::string_view value = entry.substr(eq + 1);
        if (auto complaint = driveValueComplaint(entry.substr(0, eq), value)) return complaint;
        roots[static_cast<std::size_t>(letter - 'A')] = normalisedRoot(std::string(value));
    }
    roots_ = roots;
    return std::nullopt;
}

void DriveMap::map(char letter, const std::string& root) {
    const int i = driveIndex(letter);
    if (i >= 0) roots_[static_cast<std::size_t>(i)] = normalisedRoot(root);
}

bool DriveMap::empty() const {
    for (const std::string& r : roots_)
        if (!r.empty()) return false;
    return true;
}

const std::string* DriveMap::root(char letter) const {
    const int i = driveIndex(letter);
    if (i < 0 || roots_[static_cast<std::size_t>(i)].empty()) return nullptr;
    return &roots_[static_cast<std::size_t>(i)];
}

bool DriveMap::maps(std::string_view dosName) const {
    return dosName.size() >= 2 && dosName[1] == ':' && root(dosName[0]) != nullptr;
}

std::string DriveMap::onCurrentDrive(std::string_view dosName,
                                     const std::string& currentDir) const {
    if (dosName.empty() || dosName.front() != '\\' || empty()) return std::string(dosName);
    const std::string current = dosFormOf(currentDir);
    if (current.empty()) return std::string(dosName);
    return current.substr(0, 2) + std::string(dosName);
}

Located DriveMap::hostPathOf(std::string_view typed, const std::string& currentDir) const {
    // A name with a NUL byte is never looked up: it must not stand for a shorter one.
    if (holdsNul(typed)) return {hostName(typed), {}};
    const std::string dosName = onCurrentDrive(typed, currentDir);
    if (!maps(dosName)) return {hostName(dosName), {}};
    const std::string* base = root(dosName[0]);

    // The parts after the drive, with DOS's "." and ".." applied.
    std::vector<std::string_view> parts;
    bool dotted = false;
    std::string_view rest = std::string_view(dosName).substr(2);
    while (!rest.empty()) {
        const auto sep = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty() || part == ".") {
            dotted = dotted || part == ".";
        } else if (part == "..") {
            dotted = true;
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }

    // Spelled exactly as on the host, the whole name costs one look-up.
    std::string exact = *base;
    for (std::string_view part : parts) exact = joinHostPath(exact, part);
    if (!dotted && entryExists(exact)) return {exact, {}};

    std::string path = *base;
    bool present = true; // whether path exists, so that the next part can be looked up in it
    for (std::string_view part : parts) {
        std::string next = joinHostPath(path, part);
        if (present && !entryExists(next)) {
            const Variant variant = caseVariantIn(path, part);
            if (variant.cause.value != 0) return {exact, variant.cause};
            if (!variant.name.empty()) {
                next = joinHostPath(path, variant.name);
            } else {
                present = false; // a part that does not exist yet is used as typed
            }
        }
        path = std::move(next);
    }
    return {path, {}};
}

std::string DriveMap::dosFormOf(const std::string& hostDir) const {
    std::string best;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        if (roots_[i].empty()) continue;
        std::string candidates[2] = {roots_[i], {}};
        if (char* real = ::realpath(roots_[i].c_str(), nullptr)) {
            candidates[1] = real;
            std::free(real);
        }
        for (const std::string& root : candidates) {
            if (root.empty() || (!best.empty() && root.size() <= bestLength)) continue;
            const auto rest = below(hostDir, root);
            if (!rest) continue;
            best = std::string(1, static_cast<char>('A' + i)) + ":\\" + std::string(*rest);
            for (char& c : best)
                if (c == '/') c = '\\';
            bestLength = root.size();
        }
    }
    return best;
}

DriveMap& driveMap() {
    static DriveMap map;
    return map;
}

std::string currentDirectory() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

namespace {

// A DOS name with the current drive before it when it starts with "\" and the current
// directory lies under a mapped directory (asked for only then).
std::string onCurrentDrive(std::string_view dosName) {
    const bool fromRoot = !dosName.empty() && dosName.front() == '\\' && !driveMap().empty();
    return driveMap().onCurrentDrive(dosName, fromRoot ? currentDirectory() : std::string());
}

} // namespace

Located hostPath(std::string_view dosName) {
    return driveMap().hostPathOf(onCurrentDrive(dosName), {});
}

std::vector<Located> fixedFilePaths(std::string_view dosDir,
                                    const std::vector<std::string_view>& fixedNames) {
    std::vector<Located> found;
    // The names not there under their own name, all in one host directory.
    std::vector<std::size_t> pending;
    std::vector<std::string_view> pendingNames;
    std::string dir;
    for (const std::string_view fixedName : fixedNames) {
        const std::string joined = onCurrentDrive(joinName(dosDir, fixedName));
        found.push_back(driveMap().hostPathOf(joined, {}));
        const Located& f = found.back();
        if (f.cause.value != 0 || holdsNul(joined)) continue;
        if (driveMap().maps(joined)) continue; // every part was looked up already
        if (entryExists(f.path)) continue;
        dir = splitHostPath(f.path).dir;
        pending.push_back(found.size() - 1);
        pendingNames.push_back(fixedName);
    }
    if (pending.empty()) return found;
    const std::vector<Variant> variants = caseVariantsIn(dir, pendingNames);
    for (std::size_t k = 0; k < pending.size(); ++k) {
        Located& f = found[pending[k]];
        if (variants[k].cause.value != 0)
            f.cause = variants[k].cause;
        else if (!variants[k].name.empty())
            f.path = joinHostPath(dir, variants[k].name);
    }
    return found;
}

Located fixedFileIn(const std::string& hostDir, std::string_view fixedName) {
    const std::string exact = joinHostPath(hostDir, fixedName);
    if (entryExists(exact)) return {exact, {}};
    const Variant variant = caseVariantIn(hostDir, fixedName);
    if (variant.cause.value != 0) return {exact, variant.cause};
    if (!variant.name.empty()) return {joinHostPath(hostDir, variant.name), {}};
    return {exact, {}};
}

CaseVariant caseVariantAt(int dirFd, std::string_view fixedName) {
    // A descriptor of its own on the same directory, which the listing reads and closes.
    const int listed = ruled(
        [&] { return systemCalls().openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    DIR* d = listed < 0 ? nullptr : ruled([&] { return systemCalls().fdopendir(listed); });
    if (d == nullptr && listed >= 0) {
        const int err = errno;
        systemCalls().close(listed);
        errno = err;
    }
    const Variant v = caseVariantsOf(d, {fixedName}).front();
    return {v.name, v.cause};
}

Located fixedFilePath(std::string_view dosDir, std::string_view fixedName) {
    return fixedFilePaths(dosDir, {fixedName}).front();
}

FixedFiles::FixedFiles(std::string dosDir, std::vector<std::string> names)
    : dosDir_(std::move(dosDir)), names_(std::move(names)) {}

Located FixedFiles::path(std::string_view name) {
    const auto at = std::find(names_.begin(), names_.end(), name);
    if (at == names_.end()) return fixedFilePath(dosDir_, name);
    if (found_.empty()) {
        const std::vector<std::string_view> all(names_.begin(), names_.end());
        found_ = fixedFilePaths(dosDir_, all);
    }
    return found_[static_cast<std::size_t>(at - names_.begin())];
}

} // namespace zk::host
