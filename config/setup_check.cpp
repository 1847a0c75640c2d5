#include "config/setup_check.h"

#include "config/batch_file.h"
#include "config/config_file.h"
#include "config/failure.h"
#include "config/scripts.h"
#include "config/settings_table.h"
#include "console/charset.h"
#include "console/console.h"
#include "host/ascii.h"
#include "host/dir.h"
#include "host/fd.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"
#include "host/process.h"
#include "host/save.h"
#include "host/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zk::config {

namespace {

// A line of the check as it goes out: no control code reaches a terminal or a log, whatever a
// planted file put into it (its DOS part already shown by shownDos, its host part by
// shownHost; this holds for every byte of the line).
std::string shownCheckLine(const std::string& line) {
    return host::shownPath(line, console::localeIsUtf8());
}

// The lines of the check, and whether any of them is a problem.
struct Findings {
    std::string lines;
    bool problem = false;
    void ok(const std::string& what) { lines += shownCheckLine("ok: " + what) + "\n"; }
    void fault(const std::string& what) {
        lines += shownCheckLine("problem: " + what) + "\n";
        problem = true;
    }
};

using host::userName;

std::string groupName(gid_t gid) {
    if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
    return std::to_string(gid);
}

// Whether this user is in a group, by the effective ids, as file permissions take it.
bool inGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// What a file is, for a line that names one that is not a regular file.
std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "no regular file";
}

// "a FIFO, not a regular file": what is there, and the refusal in the host's one wording.
std::string notRegularKind(mode_t mode) {
    return kindOf(mode) + ", " + host::causeText(host::notRegularRefusal());
}

// A host name in a line, as the cause line shows one: no control code reaches a terminal or
// a log.
std::string shownHost(std::string_view name) {
    return host::shownPath(name, console::localeIsUtf8());
}

// The host path a look-up found; nothing, after a problem line, when a directory on the way
// could not be read for a name that differs only in case.
std::optional<std::string> found(Findings& f, const host::Located& located) {
    if (located.cause.value == 0) return located.path;
    f.fault("the directory of " + shownHost(located.path) + " cannot be searched for its names (" +
            host::causeText(located.cause) + "); give " + userName(::geteuid()) +
            " read permission on it");
    return std::nullopt;
}

// A text of zelkarn.cfg (code page 437) in a line, as the console shows it: under a UTF-8 locale
// code page 437 as UTF-8; otherwise bytes 128 to 159 as "?" too (C1 controls there, 0x9B starts
// a control sequence on the Linux console); control bytes as "?" either way.
std::string shownDos(std::string_view text) {
    const bool utf8 = console::localeIsUtf8();
    if (utf8) return console::lineTextOf(text, utf8);
    std::string shown;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        shown += byte < 32 || byte == 127 || (byte >= 128 && byte < 160) ? '?' : ch;
    }
    return shown;
}

// A text that ends in spaces, between quotes, and how many: "'C:\DOORS\   ' ends in 3 spaces".
std::optional<std::string> endsInSpaces(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    const std::size_t spaces =
        last == std::string_view::npos ? text.size() : text.size() - last - 1;
    if (spaces == 0) return std::nullopt;
    return "'" + shownDos(text) + "' ends in " + std::to_string(spaces) +
           (spaces == 1 ? " space" : " spaces");
}

// Whether a text's bytes read as UTF-8 text, with at least one character beyond ASCII: an
// editor that saves UTF-8 wrote it (code page 437 text rarely reads so).
bool readsAsUtf8(std::string_view text) {
    bool beyondAscii = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        beyondAscii = true;
        i += length;
    }
    return beyondAscii;
}

// What to do about a host setting: "set NAME to WHAT", and where, so that every start of
// zkconfig gets it.
std::string setHostSetting(const std::string& name, const std::string& what) {
    return "set " + name + " to " + what + " in " + shownHost(host::settingsFilesText()) +
           ", or in the environment that starts zkconfig";
}

// A setting that is not in force, and where it was looked for: " (no NAME in the environment,
// FILES)", naming a settings file that was refused too.
std::string notFound(const std::string& name) {
    return " (" + shownHost(host::notFoundText(name)) + ")";
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return host::statusOf(path, st).value == 0 && S_ISDIR(st.st_mode);
}

// Whether this user may do what mode asks of path, by the effective ids, as the open will.
int accessFault(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// Where a host setting came from, as the check names it: " (from the environment)" or
// " (from /etc/zelkarn/host.conf:3)".
std::string sourceOf(std::string_view name) {
    return " (from " + shownHost(host::sourceOf(name)) + ")";
}

// The host settings in force, each with the place it came from.
void checkHostSettings(Findings& f,
                       const std::optional<host::SettingsComplaint>& settingsComplaint) {
    if (settingsComplaint) {
        const host::SettingsComplaint& complaint = *settingsComplaint;
        if (complaint.about == host::SettingsComplaint::About::Environment) {
            f.fault(shownHost(complaint.text) + " (from the environment); " +
                    setHostSetting(complaint.setting, "an absolute host directory"));
        } else if (complaint.saysWhatToDo) {
            f.fault(shownHost(complaint.text));
        } else {
            f.fault(shownHost(complaint.text) + "; correct that settings file");
        }
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string* root = host::driveMap().root(letter);
        if (root == nullptr) continue;
        const std::string name = std::string("ZK_DRIVE_") + letter;
        const std::string setting = name + "=" + shownHost(*root) + sourceOf(name);
        if (isDirectory(*root))
            f.ok(setting);
        else
            f.fault(
                setting + ": no such directory; create it, or " +
                setHostSetting(name, std::string("the host directory of drive ") + letter + ":"));
    }
    if (const auto runner = host::dosRunner())
        f.ok("ZK_DOS_RUNNER=" + shownHost(*runner) + sourceOf("ZK_DOS_RUNNER"));
}

// A zelkarn.cfg from an editor that saves UTF-8, not code page 437: a byte order mark at its
// start, or a setting whose bytes read as UTF-8 text.
void checkCodePage(Findings& f, std::string_view bytes, const ConfigRecord& r) {
    const std::string what = "; an editor that saves UTF-8?); the game reads code page 437: set "
                             "it with zkconfig --set or save it as plain text in code page 437";
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        f.fault("zelkarn.cfg looks like UTF-8 (a byte order mark" + what);
        return;
    }
    const std::pair<const std::string*, const char*> settings[] = {
        {&r.sysopName, "the sysop name"},
        {&r.bbsName, "the BBS name"},
        {&r.gameDir, "the game directory"},
        {&r.bbsDir, "the BBS directory"}};
    for (const auto& [text, name] : settings) {
        if (!readsAsUtf8(*text)) continue;
        f.fault("zelkarn.cfg looks like UTF-8 (" + std::string(name) + " reads as UTF-8 text" +
                what);
        return;
    }
}

// zelkarn.cfg in the current directory, looked up and opened as the load does; the settings,
// when it can be read and holds any.
std::optional<ConfigRecord> checkSettingsFile(Findings& f) {
    const auto located = found(f, host::fixedFilePath("", kConfigFileName));
    if (!located) return std::nullopt;
    const std::string& path = *located;
    const std::string where = shownHost(host::currentDirectory());
    const std::string user = userName(::geteuid());
    struct stat st {};
    if (const int err = host::statusOf(path, st).value; err != 0) {
        if (err == ENOENT)
            f.fault("zelkarn.cfg: not found in " + where +
                    "; start zkconfig in the game directory, or write it with zkconfig --set");
        else if (err == ELOOP)
            f.fault(shownHost(path) + " in " + where +
                    " is a loop of symbolic links; remove them and write the settings file "
                    "with zkconfig --set");
        else
            f.fault("zelkarn.cfg: " + host::causeText(host::Errno{err}) +
                    "; make it readable for " + user);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        f.fault(shownHost(path) + " in " + where + " is " + notRegularKind(st.st_mode) +
                ", so zkconfig ends with code 005; remove it and write the "
                "settings file with zkconfig --set");
        return std::nullopt;
    }
    host::Opened opened = openConfigForReading(stopOnBreak, path);
    if (!opened.fd) {
        f.fault(shownHost(path) + ": " + host::causeText(opened.cause) + "; make it readable for " +
                user);
        return std::nullopt;
    }
    // The five lines are all the load reads; a settings file is a few hundred bytes.
    host::Contents read =
        host::readToEnd(opened.fd.get(), 5 * (kDirMax + 2) + 1024, host::OnBreak::Stop);
    if (read.cause.value != 0 && read.cause.value != EFBIG) {
        f.fault(shownHost(path) + ": " + host::causeText(read.cause) + "; check the disk");
        return std::nullopt;
    }
    const std::string& bytes = read.bytes;
    if (bytes.empty()) {
        f.fault(shownHost(path) +
                " is empty (0 bytes), so no setting is set; set them with C in the menus, or "
                "with zkconfig --set sysop=... bbs=... game_dir=... bbs_dir=...");
        return std::nullopt;
    }
    // The part the load reads: up to the fifth CR, a SUB or the end.
    bool lfOnly = false;
    int lines = 0;
    for (std::size_t i = 0; i < bytes.size() && lines < 5 && bytes[i] != '\x1a'; ++i) {
        if (bytes[i] == '\r') {
            ++lines;
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else if (bytes[i] == '\n') {
            lfOnly = true;
        }
    }
    if (lfOnly)
        f.fault(shownHost(path) +
                ": lines end in LF only, so the whole file reads as one line; convert it to "
                "CR LF line ends (unix2dos zelkarn.cfg) or write it with zkconfig --set");
    else
        f.ok(shownHost(path) + " is read, its lines end in CR LF");
    ConfigRecord record = parseConfig(bytes);
    checkCodePage(f, bytes, record);
    return record;
}

// The settings that are empty: each is a setup not made.
void checkEmptySettings(Findings& f, const ConfigRecord& r) {
    struct Empty {
        const std::string* field;
        const char* what;
        const char* key;
        const char* example;
    };
    const Empty settings[] = {
        {&r.sysopName, "the sysop name is not set", "S", "sysop=NAME"},
        {&r.bbsName, "the BBS name is not set", "B", "bbs=NAME"},
        {&r.gameDir,
         "the game directory is not set, so Q saves zelkarn.cfg in the current directory and P "
         "and R look for the game's programs there",
         "Z", "game_dir=C:\\DOORS\\ZELKARN\\"},
        {&r.bbsDir,
         "the BBS directory is not set, so the door batch file names door.sys without a "
         "directory and ends in the root directory",
         "D", "bbs_dir=C:\\BBS\\"},
    };
    for (const Empty& e : settings)
        if (e.field->empty())
            f.fault(std::string(e.what) + "; set it with C in the menus (" + e.key +
                    "), or with zkconfig --set " + e.example);
}

// A DOS directory of the settings: mapped where it names a drive, an existing host directory,
// and 8.3 names on the way where DOS programs reach it. Its host path when it exists.
std::optional<std::string> checkDirectory(Findings& f, const std::string& label,
                                          const std::string& dir, bool game) {
    const std::string shown = label + " " + (dir.empty() ? "(empty)" : shownDos(dir));
    const bool lettered =
        dir.size() >= 2 && dir[1] == ':' && host::isAsciiLetter(static_cast<unsigned char>(dir[0]));
    if (lettered && !host::driveMap().maps(dir)) {
        const char letter = static_cast<char>(host::asciiUpper(static_cast<unsigned char>(dir[0])));
        const std::string name = std::string("ZK_DRIVE_") + letter;
        f.fault(shown + " is on drive " + letter + ":, which is not mapped" + notFound(name) +
                "; " + setHostSetting(name, std::string("the host directory of ") + letter + ":"));
        return std::nullopt;
    }
    const auto located = found(f, host::hostPath(dir));
    if (!located) return std::nullopt;
    const std::string hostDir = located->empty() ? "." : *located;
    // A directory from the root is on the current DOS drive when there is one.
    const std::string onDrive = host::driveMap().onCurrentDrive(dir, host::currentDirectory());
    if (game && !host::driveMap().maps(onDrive) &&
        hostDir.find_first_not_of('/') == std::string::npos) {
        f.fault(shown + " is the host's root directory; set Z to the game's DOS directory "
                        "(C:\\DOORS\\ZELKARN\\) with its drive mapped, or to its host directory");
        return std::nullopt;
    }
    const std::string letter = game ? "Z" : "D";
    const std::string key = game ? "game_dir" : "bbs_dir";
    struct stat st {};
    const int err = host::statusOf(hostDir, st).value;
    if (err == ELOOP) {
        f.fault(shown + " is " + shownHost(hostDir) +
                " on the host, which is a loop of symbolic links; remove them, or set " + letter +
                " to the " + label + " (zkconfig --set " + key + "=...)");
        return std::nullopt;
    }
    if (const auto spaces = endsInSpaces(dir); spaces && err != 0) {
        // Its tail is seen by no one: "create it" would be wrong advice.
        f.fault(label + " " + *spaces + ", and no host directory has that name; set " + letter +
                " to the " + label + " without them (zkconfig --set " + key + "=...)");
        return std::nullopt;
    }
    if (!isDirectory(hostDir)) {
        f.fault(shown + " is " + shownHost(hostDir) +
                " on the host, which is no directory; create it, or set " + (game ? "Z" : "D") +
                " to the " + label + " (zkconfig --set " + (game ? "game_dir" : "bbs_dir") +
                "=...)");
        return std::nullopt;
    }
    f.ok(shown + " is " + shownHost(hostDir));
    if (host::driveMap().maps(onDrive)) {
        const std::string& root = *host::driveMap().root(onDrive[0]);
        std::string_view rest(hostDir);
        rest.remove_prefix(std::min(rest.size(), root == "/" ? std::size_t{0} : root.size()));
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (part.empty() || host::isShortDosName(part)) continue;
            f.fault(shown + ": DOS programs see " + shownHost(std::string(part)) +
                    " only as a short alias (such as ZELKAR~1); rename " +
                    shownHost(std::string(part)) + " to an 8.3 name");
        }
    }
    return hostDir;
}

// Names joined as a line lists them: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// The game's own files in the game directory, case variants counting. The data files that are
// not there yet are made by zkmaint's first night; the DOS programs come with the game.
void checkGameFiles(Findings& f, const std::string& gameDir, const std::string& hostDir) {
    std::vector<std::string> present, notYet, problems;
    for (const std::string name : {"player.dat", "zkday.dat", "zkedit.exe", "zkreset.exe"}) {
        const auto path = found(f, host::fixedFilePath(gameDir, name));
        if (!path) return;
        const bool data = name.ends_with(".dat");
        const std::string in = " in the game directory " + shownHost(hostDir);
        const std::string remedy = data ? "zkmaint's first night then creates it"
                                        : "install the game's " + name + " there";
        struct stat st {};
        const int err = host::statusOf(*path, st).value;
        if (err == 0 && S_ISREG(st.st_mode)) {
            present.push_back(name);
        } else if (err == ENOENT && data) {
            notYet.push_back(name);
        } else if (err == ENOENT) {
            problems.push_back(name + " is not" + in +
                               "; install the game there, or set Z to the directory that "
                               "holds it");
        } else if (err == ELOOP) {
            problems.push_back(name + in + " is a loop of symbolic links; remove them, and " +
                               remedy);
        } else if (err == 0) {
            problems.push_back(name + in + " is " + notRegularKind(st.st_mode) +
                               "; remove it, and " + remedy);
        } else {
            problems.push_back(name + in + ": " + host::causeText(host::Errno{err}) + "; give " +
                               userName(::geteuid()) + " read permission on it");
        }
    }
    if (!present.empty()) f.ok("the game directory holds " + listed(present));
    if (notYet.size() == 2)
        f.ok("player.dat and zkday.dat are not there yet; zkmaint's first night creates them");
    else if (notYet.size() == 1)
        f.ok(notYet.front() + " is not there yet; zkmaint's first night creates it");
    for (const std::string& problem : problems) f.fault(problem);
}

// What the sysop can do about a zelkarn.cfg this user may not write. A file of the game's user
// (the owner of the game directory) stays that user's: made writable for a group the sysop
// is in, or saved by that user; never a chown that takes it from the game.
// A file of root's in a game directory of another user (left by a run under sudo) is given back
// to the directory's owner and group, which only root can do: never a chown to the sysop.
std::string writeAdvice(const struct stat& st, const struct stat& gameDir, const std::string& shown,
                        bool readOnly) {
    const uid_t me = ::geteuid();
    const uid_t gameOwner = gameDir.st_uid;
    const std::string user = userName(me);
    if (st.st_uid == 0 && gameOwner != 0 && me != 0)
        return "sudo chown " + userName(gameOwner) + ":" + groupName(gameDir.st_gid) + " " + shown +
               (readOnly ? "; sudo chmod u+w " + shown : "");
    if (st.st_uid == me) return "chmod u+w " + shown;
    if (st.st_uid == gameOwner) {
        const std::string owner = userName(st.st_uid);
        if (inGroup(st.st_gid))
            return "make it writable for its group " + groupName(st.st_gid) + " (chmod g+w " +
                   shown + "), or run zkconfig as " + owner;
        return "make it writable for a group " + user + " is in (chgrp " + groupName(::getegid()) +
               " " + shown + "; chmod g+w " + shown + "), or run zkconfig as " + owner;
    }
    return "chown " + user + " " + shown + (readOnly ? "; chmod u+w " + shown : "");
}

// Why a save (Q's, or M's) would be refused at its check step, as a problem line's text with
// what to do, or nothing when the file may be replaced.
std::optional<std::string> saveRefusal(const host::SaveTarget& t, const struct stat& gameDir,
                                       std::string_view command) {
    const host::Errno e = t.refusal;
    if (e.value == 0) return std::nullopt;
    const std::string shown = shownHost(t.refusedPath);
    const std::string user = userName(::geteuid());
    const std::string ends = ", so " + std::string(command) + " ends with code " +
                             reportedCode(dosCodeFor(e, true)) + "; ";
    if (e.foreignLink)
        return shown + " is a symbolic link owned by another user" + ends + "remove it";
    if (e.value == ELOOP) return shown + " is a loop of symbolic links" + ends + "remove them";
    if (e.notRegular) return shown + " is " + notRegularKind(t.status.st_mode) + ends + "remove it";
    if (!t.exists)
        return shown + ": " + host::causeText(e) + ends + "give " + user +
               " search permission on its directory";
    if ((t.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return shown + " is read-only" + ends + writeAdvice(t.status, gameDir, shown, true);
    return shown + " may not be written by " + user + " (" + host::causeText(e) +
           "; it belongs to " + userName(t.status.st_uid) + ")" + ends +
           (e.value == EROFS ? std::string("mount it writable")
                             : writeAdvice(t.status, gameDir, shown, false));
}

// Whether Q can save zelkarn.cfg into the game directory, and M write over the door batch
// file that is there, by this user's rights: the save's own check (the effective ids), and the
// directory asked with faccessat, never with a file.
void checkSaving(Findings& f, const std::string& gameDir, const struct stat& gameDirStatus) {
    const auto located = found(f, host::fixedFilePath(gameDir, kConfigFileName));
    if (!located) return;
    const host::Located batch = host::hostPath(host::joinName(gameDir, "zelkarn.bat"));
    if (batch.cause.value == 0) {
        if (const auto refused = saveRefusal(host::checkSaveTarget(batch.path), gameDirStatus, "M"))
            f.fault(*refused);
    }
    const host::SaveTarget t = host::checkSaveTarget(*located);
    if (const auto refused = saveRefusal(t, gameDirStatus, "Q")) {
        f.fault(*refused);
        return;
    }
    const std::string user = userName(::geteuid());
    const std::string dir = host::directoryOf(t.target);
    if (const int err = accessFault(dir, W_OK | X_OK)) {
        // A directory that refuses a new file while the file itself may be written: Q
        // rewrites the file in place.
        if (t.exists && (err == EACCES || err == EPERM)) {
            f.ok("zelkarn.cfg can be saved in place by " + user + " (the game directory " +
                 shownHost(dir) + " takes no new file)");
            return;
        }
        f.fault("the game directory " + shownHost(dir) + " takes no new file from " + user + " (" +
                std::strerror(err) + "), so Q cannot save zelkarn.cfg; " +
                (err == EROFS ? std::string("mount it writable")
                              : "give " + user + " write permission on it"));
        return;
    }
    f.ok("zelkarn.cfg can be saved in the game directory by " + user);
}

// Root starting the game's DOS programs in a game that belongs to another user: what they
// create (a score file, a log) would belong to root, and the game could not write it.
void checkNotRoot(Findings& f, uid_t gameOwner) {
    if (::geteuid() != 0 || gameOwner == 0) return;
    f.fault("zkconfig runs as root: P and R would start the DOS programs as root, and what they "
            "create would belong to root; run zkconfig as " +
            userName(gameOwner));
}

// The words of a shell command line, split at blanks (quotes are looked at by the caller).
std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// A shell's variable assignment in front of a command: NAME=VALUE.
bool isAssignment(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (!(host::isAsciiLetter(c) || c == '_' || (i > 0 && c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return host::statusOf(path, st).value == 0 && S_ISREG(st.st_mode) &&
           accessFault(path, X_OK) == 0;
}

// The command /bin/sh will run for the runner line: found as it stands or on PATH.
void checkRunner(Findings& f) {
    const auto runner = host::dosRunner();
    if (!runner) {
        f.fault("ZK_DOS_RUNNER is not set" + notFound("ZK_DOS_RUNNER") +
                ", so P and R show Dos error #11; " +
                setHostSetting("ZK_DOS_RUNNER",
                               "the command line that runs a DOS program in the emulator"));
        return;
    }
    const std::string& line = *runner;
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t");
    if (first != last && (line[first] == '\'' || line[first] == '"') && line[last] == line[first]) {
        f.fault("ZK_DOS_RUNNER is one quoted word, which the shell runs as a command of that "
                "whole name; write it without the outer quotes");
        return;
    }
    const std::vector<std::string> words = wordsOf(line);
    std::size_t i = 0;
    while (i < words.size() && isAssignment(words[i])) ++i;
    if (i == words.size()) {
        f.fault("ZK_DOS_RUNNER names no command; " +
                setHostSetting("ZK_DOS_RUNNER",
                               "the command line that runs a DOS program in the emulator"));
        return;
    }
    const std::string& command = words[i];
    const std::string shown = shownHost(command);
    if (command.find_first_of("'\"$`\\") != std::string::npos) {
        f.ok("ZK_DOS_RUNNER's command " + shown + " not checked (it has quotes or $)");
        return;
    }
    if (command.find('/') != std::string::npos) {
        if (isExecutableFile(command))
            f.ok("ZK_DOS_RUNNER's command " + shown + " is an executable file");
        else
            f.fault("ZK_DOS_RUNNER's command " + shown +
                    " is no executable file; install the emulator there, or correct the path");
        return;
    }
    std::string path;
    if (const char* p = std::getenv("PATH")) {
        path = p;
    } else {
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!path.empty()) ::confstr(_CS_PATH, path.data(), path.size());
        if (!path.empty()) path.pop_back();
    }
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate = host::joinHostPath(dir.empty() ? "." : dir, command);
        if (isExecutableFile(candidate)) {
            f.ok("ZK_DOS_RUNNER's command " + shown + " is " + shownHost(candidate));
            return;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    f.fault("ZK_DOS_RUNNER's command " + shown + " is not found on PATH (" + shownHost(path) +
            "); install it, or write its full path in ZK_DOS_RUNNER");
}

// The DOS form of the current directory, which the runner gets as ZK_DOS_CWD.
void checkDosWorkingDirectory(Findings& f) {
    const auto runner = host::dosRunner();
    if (!runner || runner->find("ZK_DOS_CWD") == std::string::npos) return;
    const std::string cwd = host::currentDirectory();
    const std::string dos = host::driveMap().dosFormOf(cwd);
    if (dos.empty()) {
        f.fault("the current directory " + shownHost(cwd) +
                " lies under no mapped drive, so ZK_DOS_CWD is empty for ZK_DOS_RUNNER; start "
                "zkconfig in the game directory on the emulator's drive");
        return;
    }
    std::string_view rest = std::string_view(dos).substr(3);
    bool short83 = true;
    while (!rest.empty()) {
        const auto sep = rest.find('\\');
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty() || host::isShortDosName(part)) continue;
        short83 = false;
        f.fault("the current directory " + shownHost(dos) + " (ZK_DOS_CWD): DOS programs see " +
                shownHost(std::string(part)) +
                " only as a short alias (such as ZELKAR~1); rename " +
                shownHost(std::string(part)) + " to an 8.3 name");
    }
    if (short83) f.ok("the current directory is " + shownHost(dos) + " for the DOS programs");
}

} // namespace

int checkSetup(const std::optional<host::SettingsComplaint>& settingsComplaint) {
    Findings f;
    checkHostSettings(f, settingsComplaint);
    if (const auto record = checkSettingsFile(f)) {
        checkEmptySettings(f, *record);
        // An empty directory is no directory of the setup (not "."): its line above says so.
        const auto game = record->gameDir.empty()
                              ? std::nullopt
                              : checkDirectory(f, "game directory", record->gameDir, true);
        if (!record->bbsDir.empty())
            (void)checkDirectory(f, "BBS directory", record->bbsDir, false);
        struct stat st {};
        if (game && host::statusOf(*game, st).value == 0) {
            checkGameFiles(f, record->gameDir, *game);
            checkSaving(f, record->gameDir, st);
            checkNotRoot(f, st.st_uid);
        }
    }
    checkRunner(f);
    checkDosWorkingDirectory(f);
    if (const int err = host::writeWhole(1, f.lines, host::OnBreak::GoOn).cause.value)
        throw console::OutputFailed{err};
    return f.problem ? kProblemStatus : 0;
}

} // namespace zk::config
