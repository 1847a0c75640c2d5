#include "host/settings.h"

#include "host/ascii.h"
#include "host/dir.h"
#include "host/errors.h"
#include "host/fd.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace zk::host {

namespace {

constexpr std::string_view kRunner = "ZK_DOS_RUNNER";
constexpr std::string_view kDrivePrefix = "ZK_DRIVE_";

bool isDriveName(std::string_view name) {
    return name.size() == kDrivePrefix.size() + 1 &&
           name.substr(0, kDrivePrefix.size()) == kDrivePrefix && name.back() >= 'A' &&
           name.back() <= 'Z';
}

bool isKnownName(std::string_view name) {
    return name == kRunner || isDriveName(name);
}

// A name as a shell would take it: a letter or "_", then letters, digits and "_".
bool isName(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && (i == 0 || c < '0' || c > '9')) return false;
    }
    return true;
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

using Settings = std::map<std::string, HostSetting, std::less<>>;

// Why a settings file may not be used, and whether the words say what to do.
struct Refusal {
    std::string text;
    bool saysWhatToDo = false;
};

// Takes one NAME=VALUE of a known name into the settings; the complaint about its value, if
// any. An empty runner is not given.
std::optional<std::string> take(Settings& settings, std::string_view name, std::string_view value,
                                const std::string& source, unsigned line) {
    if (isDriveName(name)) {
        if (auto complaint = driveValueComplaint(name, value)) return complaint;
    } else if (value.empty()) {
        return std::nullopt;
    }
    settings[std::string(name)] = HostSetting{std::string(name), std::string(value), source, line};
    return std::nullopt;
}

// Why someone other than this user or root could change what st describes, or nothing: the
// runner is a shell command, so the settings must be the user's own, as ssh asks of its own.
// A directory writable by its group is no such way (Debian's /usr/local/etc is root:staff
// 2775, and a user's private group is the user's own); a sticky one of root's (/tmp) is none
// either, since no one else can replace what the user keeps there.
std::optional<Refusal> strangerCanChange(const struct stat& st, const std::string& path) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Refusal{"owned by another user (" + userName(st.st_uid) + "); " + ownerAdvice(path),
                       true};
    const bool directory = S_ISDIR(st.st_mode);
    if ((st.st_mode & S_IWOTH) != 0 && !(directory && st.st_uid == 0 && (st.st_mode & S_ISVTX)))
        return Refusal{"writable by others (chmod o-w " + path + ")", true};
    if (!directory && (st.st_mode & S_IWGRP) != 0)
        return Refusal{"writable by group (chmod g-w " + path + ")", true};
    return std::nullopt;
}

// The one wording of a settings file larger than kMostSettingsBytes.
std::string tooLarge() {
    return "larger than 64 KiB";
}

// Why a settings file that is there may not be used, or nothing.
std::optional<Refusal> refusalOf(const struct stat& st, const std::string& path) {
    if (S_ISDIR(st.st_mode)) return Refusal{std::strerror(EISDIR)};
    if (!S_ISREG(st.st_mode)) return Refusal{causeText(notRegularRefusal())};
    if (auto refusal = strangerCanChange(st, path)) return refusal;
    if (static_cast<std::uintmax_t>(st.st_size) > kMostSettingsBytes) return Refusal{tooLarge()};
    return std::nullopt;
}

// The complaint about the first directory on the way to a settings file, from "/", that
// someone other than this user or root could change, or nothing. The way is the one the
// kernel takes, links resolved.
std::optional<Refusal> refusalOfTheWayTo(const std::string& path) {
    char* resolved = ::realpath(directoryOf(path).c_str(), nullptr);
    if (resolved == nullptr) return Refusal{path + ": " + std::strerror(errno)};
    const std::string dir = resolved;
    std::free(resolved);
    std::vector<std::string> way{"/"};
    for (std::size_t slash = 0; dir.size() > 1 && slash != std::string::npos;) {
        slash = dir.find('/', slash + 1);
        way.push_back(dir.substr(0, slash));
    }
    for (const std::string& step : way) {
        struct stat st {};
        if (systemCalls().stat(step.c_str(), &st) != 0)
            return Refusal{step + ": " + std::strerror(errno)};
        if (auto refusal = strangerCanChange(st, step))
            return Refusal{step + ": " + refusal->text + ", on the way to " + path, true};
    }
    return std::nullopt;
}

// The bytes of a settings file; nothing when it is not there; the complaint when it may not
// be used or cannot be read.
std::optional<Refusal> readSettingsFile(const std::string& path, std::string& bytes) {
    // Opened as openRegular opens a file: looked at first and opened without blocking, so that
    // a pipe or a device in the file's place cannot hold the start.
    struct stat st {};
    RegularOpened opened =
        openRegular(path, O_RDONLY, static_cast<off_t>(kMostSettingsBytes), st, OnBreak::GoOn);
    if (!opened.fd && opened.failed == RegularStep::Look) {
        // Only a file that is there and cannot be read is refused; one that cannot even be
        // looked up (a home directory others may not enter) is not there for this user. A
        // link of another user in its place is refused whatever it leads to, as its open
        // refuses it.
        const bool there = refusedForWhatItIs(opened.cause);
        const Errno link =
            linkRefusal(path, there ? std::optional<uid_t>(st.st_uid) : std::nullopt);
        if (link.value != 0) return Refusal{path + ": " + causeText(link)};
        if (!there) return std::nullopt;
    } else if (!opened.fd && !refusedForWhatItIs(opened.cause)) {
        return Refusal{path + ": " + causeText(opened.cause)};
    }
    // What is there and is no settings file is told in the order refusalOf tells it.
    if (auto refusal = refusalOf(st, path))
        return Refusal{path + ": " + refusal->text, refusal->saysWhatToDo};
    if (auto refusal = refusalOfTheWayTo(path)) return refusal;
    Contents read = readToEnd(opened.fd.get(), kMostSettingsBytes, OnBreak::GoOn);
    // A file that grows while it is read is no settings file either.
    if (read.cause.value == EFBIG) return Refusal{path + ": " + tooLarge()};
    if (read.cause.value != 0) return Refusal{path + ": " + causeText(read.cause)};
    bytes = std::move(read.bytes);
    return std::nullopt;
}

// The first control byte (0 to 31 or 127) of a value, or nothing.
std::optional<unsigned char> controlByteIn(std::string_view value) {
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) return b;
    }
    return std::nullopt;
}

std::optional<Refusal> takeFile(Settings& settings, const std::string& path) {
    std::string bytes;
    if (auto refusal = readSettingsFile(path, bytes)) return refusal;
    std::string_view rest(bytes);
    for (unsigned number = 1; !rest.empty(); ++number) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (isBlank(line) || line.front() == '#') continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const auto eq = line.find('=');
        const std::string_view name = line.substr(0, eq);
        // A NUL byte could never reach the runner's environment whole.
        if (eq == std::string_view::npos || !isName(name) ||
            line.find('\0') != std::string_view::npos)
            return Refusal{where + "not NAME=VALUE"};
        if (!isKnownName(name))
            return Refusal{where + "unknown setting '" + std::string(name) + "'"};
        const std::string_view value = line.substr(eq + 1);
        // As --set refuses one: a terminal or a log would act on it, and the shell too.
        if (const auto control = controlByteIn(value)) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*control));
            return Refusal{where + std::string(name) + ": control character " + code +
                           " in the value"};
        }
        if (auto complaint = take(settings, name, value, path, number))
            return Refusal{where + *complaint};
    }
    return std::nullopt;
}

std::string directoryAbove(std::string_view path) {
    std::string dir = directoryOf(std::string(path));
    return directoryOf(dir);
}

struct ProgramSettings {
    std::vector<HostSetting> inForce;
    std::vector<std::string> filesRead;
    std::string refusedFile;
};

ProgramSettings& programSettings() {
    static ProgramSettings settings;
    return settings;
}

// The path of the running program, as the kernel knows it.
std::string runningProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

std::string configurationDirectoryFor(std::string_view programPath) {
    const std::string prefix = directoryAbove(programPath);
    if (prefix == "/usr" || prefix == "/") return "/etc/zelkarn";
    return joinHostPath(prefix, "etc/zelkarn");
}

std::vector<std::string> settingsFiles(std::string_view programPath, const char* xdgConfigHome,
                                       const char* home) {
    std::vector<std::string> files;
    if (!programPath.empty())
        files.push_back(joinHostPath(configurationDirectoryFor(programPath), "host.conf"));
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
        files.push_back(joinHostPath(xdgConfigHome, "zelkarn/host.conf"));
    else if (home != nullptr && home[0] != '\0')
        files.push_back(joinHostPath(home, ".config/zelkarn/host.conf"));
    return files;
}

LoadedSettings loadHostSettings(const std::vector<std::string>& files, char* const* environment) {
    LoadedSettings loaded;
    loaded.filesRead = files;
    Settings settings;
    for (const std::string& file : files) {
        // A file is taken whole or not at all.
        Settings withFile = settings;
        if (auto refusal = takeFile(withFile, file)) {
            if (!loaded.complaint) {
                loaded.complaint = SettingsComplaint{SettingsComplaint::About::File,
                                                     std::move(refusal->text),
                                                     {},
                                                     refusal->saysWhatToDo};
                loaded.refusedFile = file;
            }
            continue;
        }
        settings = std::move(withFile);
    }
    for (char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos || !isKnownName(entry.substr(0, eq))) continue;
        auto complaint = take(settings, entry.substr(0, eq), entry.substr(eq + 1),
                              std::string(kEnvironmentSource), 0);
        if (complaint && !loaded.complaint)
            loaded.complaint =
                SettingsComplaint{SettingsComplaint::About::Environment, std::move(*complaint),
                                  std::string(entry.substr(0, eq))};
    }
    for (auto& [name, setting] : settings) loaded.inForce.push_back(std::move(setting));
    return loaded;
}

std::optional<SettingsComplaint> takeHostSettings(char* const* environment) {
    LoadedSettings loaded = loadHostSettings(
        settingsFiles(runningProgramPath(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")),
        environment);
    programSettings().filesRead = loaded.filesRead;
    programSettings().refusedFile = loaded.refusedFile;
    // Every drive value in force was checked as it was taken.
    for (const HostSetting& s : loaded.inForce)
        if (isDriveName(s.name)) driveMap().map(s.name.back(), s.value);
    programSettings().inForce = std::move(loaded.inForce);
    return loaded.complaint;
}

const std::vector<HostSetting>& hostSettings() {
    return programSettings().inForce;
}

const std::string* hostSetting(std::string_view name) {
    for (const HostSetting& s : programSettings().inForce)
        if (s.name == name) return &s.value;
    return nullptr;
}

std::string sourceOf(std::string_view name) {
    for (const HostSetting& s : programSettings().inForce) {
        if (s.name != name || s.source == kEnvironmentSource) continue;
        return s.source + ":" + std::to_string(s.line);
    }
    return "the environment";
}

std::string settingsFilesText() {
    const std::vector<std::string>& files = programSettings().filesRead;
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) text += i + 1 == files.size() ? " or " : ", ";
        text += files[i];
    }
    return text;
}

std::string notFoundText(std::string_view name) {
    const ProgramSettings& settings = programSettings();
    std::string text = "no " + std::string(name) + " in the environment";
    if (!settings.filesRead.empty())
        text += (settings.filesRead.size() == 1 ? " or " : ", ") + settingsFilesText();
    if (!settings.refusedFile.empty()) text += "; " + settings.refusedFile + " was refused";
    return text;
}

std::optional<std::string> unmappedDriveOf(std::string_view dosName) {
    if (dosName.size() < 2 || dosName[1] != ':') return std::nullopt;
    const auto letter = asciiUpper(static_cast<unsigned char>(dosName[0]));
    if (letter < 'A' || letter > 'Z' || driveMap().root(static_cast<char>(letter)) != nullptr)
        return std::nullopt;
    const std::string drive(1, static_cast<char>(letter));
    return "drive " + drive + ": is not mapped (" +
           notFoundText(std::string(kDrivePrefix) + drive) + ")";
}

} // namespace zk::host
