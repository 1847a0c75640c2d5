// The host settings: the drive map (ZK_DRIVE_A to ZK_DRIVE_Z) and the DOS runner
// (ZK_DOS_RUNNER). The environment is a fragile home for them (sudo, su - and systemd units
// drop it), so they are also read from host.conf files: the install's configuration
// directory, then the user's, then the environment, each setting from the last that gives it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk::host {

// The source of a setting that came from the environment.
inline constexpr std::string_view kEnvironmentSource = "environment";

// A setting in force and where it came from.
struct HostSetting {
    std::string name;   // ZK_DOS_RUNNER, ZK_DRIVE_C
    std::string value;  // never empty
    std::string source; // the settings file's path, or kEnvironmentSource
    unsigned line = 0;  // the file's line; 0 for the environment
};

// The configuration directory of the prefix a program runs from: the prefix is the directory
// above the one that holds the program; /etc/zelkarn for /usr (and for /), otherwise
// <prefix>/etc/zelkarn.
std::string configurationDirectoryFor(std::string_view programPath);

// The settings files in the order they are read: host.conf in the configuration directory of
// programPath, then $XDG_CONFIG_HOME/zelkarn/host.conf (an absolute XDG_CONFIG_HOME only),
// else $HOME/.config/zelkarn/host.conf, else none of the user's. Null stands for unset.
std::vector<std::string> settingsFiles(std::string_view programPath, const char* xdgConfigHome,
                                       const char* home);

// The largest settings file read: a few lines of settings are all it holds.
inline constexpr std::size_t kMostSettingsBytes = 64 * 1024;

// A complaint that refuses the start, as a value: its text (what the stderr line says after the
// program's name: "/etc/zelkarn/host.conf:3: not NAME=VALUE"), what it is about, and whether
// the text already says what to do ("writable by group (chmod g-w FILE)").
struct SettingsComplaint {
    enum class About { File, Environment };
    About about;
    std::string text;
    std::string setting = {}; // about the environment: the setting's name
    bool saysWhatToDo = false;
};

// The settings in force, by name, and the complaint that refuses the start, if any.
struct LoadedSettings {
    std::vector<HostSetting> inForce;
    // The first refusal: a file or a value that may not be used. The rest is read all the
    // same (what --check shows); nothing of a refused file is in force.
    std::optional<SettingsComplaint> complaint;
    std::vector<std::string> filesRead; // every settings file looked for, in reading order
    std::string refusedFile;            // the file of the complaint, if it is about a file
};

// Reads the files in order (a missing one is skipped), then the environment (NAME=VALUE
// entries). File lines are NAME=VALUE, blank or "#..."; VALUE is the rest of the line as it
// stands, a final CR dropped. An empty ZK_DOS_RUNNER is not given. A file that another user
// could change (the runner is a shell command: the file and every directory on the way to it,
// as ssh asks of its own), that is larger than kMostSettingsBytes or that cannot be read is
// refused, and so is a line of another form, an unknown name, a value with a control byte or a
// drive that is not an absolute directory: the complaint names the file, and the line where
// there is one ("/etc/zelkarn/host.conf:3: not NAME=VALUE"), and what to do where the cause
// does not say it ("writable by group (chmod g-w FILE)").
LoadedSettings loadHostSettings(const std::vector<std::string>& files, char* const* environment);

// Loads the program's settings at start, from the files found from where the program runs and
// from the environment, and sets the drive map from them. Returns the complaint that refuses
// the start; what the other sources gave is in force all the same, for a check to show.
std::optional<SettingsComplaint> takeHostSettings(char* const* environment);

// The program's settings in force, as taken at start.
const std::vector<HostSetting>& hostSettings();
// The value of a setting in force, or nullptr.
const std::string* hostSetting(std::string_view name);
// Where a setting in force came from, as a message names it: "/etc/zelkarn/host.conf:3", or
// "the environment".
std::string sourceOf(std::string_view name);

// Where a setting that is not in force was looked for, for the message about it: "no
// ZK_DRIVE_C in the environment, /etc/zelkarn/host.conf or /root/.config/zelkarn/host.conf",
// every settings file looked for at start, with "; FILE was refused" after it when one was.
std::string notFoundText(std::string_view name);
// The settings files looked for at start, joined as a message names them: "A or B".
std::string settingsFilesText();
// For a DOS name that starts with a drive letter the drive map does not map, the cause a
// message gives for it: "drive C: is not mapped (no ZK_DRIVE_C in the environment, FILES)";
// nothing for any other name.
std::optional<std::string> unmappedDriveOf(std::string_view dosName);

} // namespace zk::host
