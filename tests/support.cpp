/*
 * Runs the programs under test as child processes and gathers what they print, how they end and
 * which injected faults fired. run() does this for plain processes: it prepares files, pipes,
 * arguments and environment, forks, drains the output and waits. maint(), config(), expectAnswer()
 * and Background go through it. TmuxPane drives a program in a real terminal instead and keeps
 * step with its shell script through small files in the game directory. Around these stand
 * builders of game data and helpers that let a test run by root act as an unprivileged user.
 */
#include "tests/support.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zk::test {

const char* const kMaintPath = ZK_MAINT_PATH;
const char* const kConfigPath = ZK_CONFIG_PATH;
const char* const kShimPath = ZK_SHIM_PATH;

namespace {
// Used as user id and as group id alike.
constexpr uid_t kNobody = 65534;
// Marks a file as untouched: ageFile() sets this time, and wasWritten() looks whether it is still
// there.
constexpr time_t kLongAgo = 946684800; // 2000-01-01
} // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zktest.XXXXXX").string();
    // mkdtemp fills in the X's in place, so path_ can be taken from tmpl only after the call.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0777); // reachable for a test that drops privileges
}

TempDir::~TempDir() {
    // The error_code overloads report failures here instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    // A test may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The mode is changed before the iterator steps on, because that step is what opens the
        // directory. Links are left out since chmod would follow them to a target outside the
        // tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0777);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists what is below dir as name and content, so that two snapshots compare equal when names and
// bytes are the same; modes and times are not part of it. Whatever is not a regular file gets
// "<dir>" as its content.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = std::filesystem::relative(it->path(), dir, ec).string();
        // These are files of the TmuxPane script. Names are relative to dir, so only those at its
        // top are skipped: "sub/status" still counts.
        if (name == ".go" || name == "stty" || name == "status") continue;
        files.emplace_back(name, it->is_regular_file(ec) ? readFile(it->path().string()) : "<dir>");
    }
    // Directories are read in no fixed order, so without sorting two equal trees could differ.
    std::sort(files.begin(), files.end());
    return files;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// lstat does not follow links, so a link whose target is missing exists too.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool waitUntil(int timeoutMs, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the deadline, so that a condition met during the last sleep counts and
    // a timeout of 0 still gets one look. done is called repeatedly and must bear that.
    return done();
}

// Between fork and exec the child still shows the test's own binary under /proc, so this turns
// true only once execve has worked. The link there holds a resolved path, hence canonical() on the
// other side.
bool runsItsProgram(const Process& p) {
    std::error_code ec;
    const auto program = std::filesystem::canonical(p.program, ec);
    if (ec) return false;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(p.pid) + "/exe", ec);
    return !ec && exe == program;
}

char stateOf(pid_t pid) {
    // The state is the first field after the command name in parentheses.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // Searched from the end because the command name may hold a ')' itself: in "7 (a)b) S 1" the
    // last one is followed by a space and then S, at end + 2. A process that is gone gives an
    // empty text and so '\0'.
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '\0';
}

// S is an interruptible sleep, such as waiting for input or a lock. The first check keeps a child
// that has not reached its exec from counting.
bool asleep(const Process& p) {
    return runsItsProgram(p) && stateOf(p.pid) == 'S';
}

std::function<bool(const Process&)> fileAppears(const std::string& path) {
    // path is captured by value, so the condition may outlive the argument it was made from.
    return [path](const Process&) { return exists(path); };
}

void ageFile(const std::string& path) {
    const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// False for a missing file as well as for one that still has the time ageFile() gave it. A file
// that was not aged first counts as written.
bool wasWritten(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec != kLongAgo;
}

// name may have 30 characters at most, as the subtraction is unsigned. "AL" gets 28 blanks.
std::string padded(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

std::string int16(int v) {
    // Low byte first: 300 is 0x012C and gives 2C 01. The braces build the string from exactly two
    // characters, so zero bytes are kept.
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string playerRecord(const std::string& name30, unsigned seed) {
    std::string r(name30);
    // Fills the record up to 450 bytes, given a name30 of exactly 30. The values run from 1 to 251
    // and are never zero, so wiped bytes stand out; with seed 0 the first is 390 % 251 + 1 = 140.
    for (std::size_t i = 30; i < 450; ++i) r += static_cast<char>((i * 13 + seed) % 251 + 1);
    return r;
}

// 34 bytes for a name of 30: the name, then two numbers of two bytes each.
std::string dayRecord(const std::string& name30, int played, int idle) {
    return name30 + int16(played) + int16(idle);
}

std::string wipedPlayer(const std::string& before) {
    const std::string label = "1:" + std::string(13, ' ');
    // The lengths must add up, because two stretches of before are kept at their own offsets. What
    // precedes the first is 90+8+2+8+2+2+6+30+20 = 168 bytes; 180 kept, 16 zeros and four labels
    // of 15 lead to 424, and the last 26 kept bytes end the record at 450. The explicit 6 is
    // needed since the literal holds zero bytes.
    return std::string(90, ' ') + std::string(8, '\0') + "  " + std::string(8, '\0') + "  " +
           std::string(2, '\0') + std::string("\x04\0\x04\0\x01\0", 6) + std::string(30, ' ') +
           std::string(20, '\0') + before.substr(168, 180) + std::string(16, '\0') + label + label +
           label + label + before.substr(424, 26);
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Line ends are dropped and a final newline starts no further line: "a\n\nb\n" gives "a", "" and
// "b", and an empty text gives no lines at all.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaces each marked character by its text in a single pass: what is put in is not searched
// again, and the first of two equal marks wins. With '#' standing for "ab", "x#" becomes "xab".
std::string expanded(const std::string& text,
                     const std::vector<std::pair<char, std::string>>& marks) {
    std::string out;
    for (const char c : text) {
        const auto mark =
            std::find_if(marks.begin(), marks.end(), [c](const auto& m) { return m.first == c; });
        out += mark == marks.end() ? std::string(1, c) : mark->second;
    }
    return out;
}

void writeGame(const std::string& dir, const std::string& players, const std::string& days) {
    writeFile(dir + "/player.dat", players);
    writeFile(dir + "/zkday.dat", days);
}

void writeGame(const std::string& dir,
               const std::function<std::pair<std::string, std::string>(int n)>& slot) {
    std::string players, days;
    // Slots count from 1, so the records of slot n start at n - 1 record lengths in both files.
    // With playerRecord() and dayRecord() that makes files of 10800 and 816 bytes.
    for (int n = 1; n <= 24; ++n) {
        const auto [player, day] = slot(n);
        players += player;
        days += day;
    }
    writeGame(dir, players, days);
}

std::string cfg(const std::string& sysop, const std::string& bbs, const std::string& reserved,
                const std::string& gameDir, const std::string& bbsDir) {
    return sysop + "\r\n" + bbs + "\r\n" + reserved + "\r\n" + gameDir + "\r\n" + bbsDir + "\r\n";
}

HeldLock::HeldLock(const std::string& path, short type, off_t start, off_t length, int command)
    : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    // Zeroed as a whole because the commands for open file description locks demand an l_pid of 0.
    // A length of 0 reaches to the end of the file, however far it grows.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    // If the open failed, fd_ is -1 and fcntl fails too, so this one result covers both. EXPECT
    // reports it and lets the test go on; held_ keeps the outcome.
    held_ = ::fcntl(fd_, command, &lock) == 0;
    EXPECT_TRUE(held_) << path;
}

// Closing the descriptor is what gives the lock up. With fd_ set to -1 a second call does nothing.
void HeldLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
}

bool plantLinkAsNobody(const std::string& target, const std::string& linkPath) {
    // lchown changes the link itself; chown would follow it and give away the target.
    return ::symlink(target.c_str(), linkPath.c_str()) == 0 &&
           ::lchown(linkPath.c_str(), kNobody, kNobody) == 0;
}

bool giveToNobody(const std::string& path) {
    return ::lchown(path.c_str(), kNobody, kNobody) == 0;
}

// Returns void because the ASSERT macros return from the function they stand in. A failure
// therefore ends this function but not the test that called it.
void makeGameDirectoryOfNobody(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0775), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), 0775), 0) << path; // past the umask
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
}

namespace {

// Whether nobody may do what mode asks of path: asked by a child that has become nobody.
bool nobodyMay(const std::string& path, int mode) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setgroups(0, nullptr);
        // The groups go first, since after setuid there is no right left to change them. access()
        // judges by the real user id, which setuid changes as well when root calls it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    // Only exit status 0 is a yes: a failed fork, a failed switch of user (2) and a death by
    // signal all count as no.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Copies of the built programs for runs as nobody, in PREFIX/bin of a directory of their own
// under the temporary directory, which everyone may enter: a build tree in a private home
// directory (root's own, mode 0700) is out of nobody's reach. Made when first needed, once
// per test program, and removed when it ends.
class ReachableCopies {
public:
    ~ReachableCopies() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // path itself when nobody may read and run it, else its copy; empty when no copy can be
    // made.
    std::string of(const std::string& path) {
        // Each path is decided once. A failed copy is remembered as an empty string too and is not
        // tried again.
        if (const auto known = chosen_.find(path); known != chosen_.end()) return known->second;
        std::string use = path;
        if (!nobodyMay(path, R_OK | X_OK)) use = copy(path);
        chosen_[path] = use;
        return use;
    }

private:
    std::string copy(const std::string& path) {
        std::error_code ec;
        // The directory is made with the first copy and shared by later ones. mkdtemp gives it
        // mode 0700, so it has to be opened for others before nobody can pass through.
        if (dir_.empty()) {
            std::string tmpl =
                (std::filesystem::temp_directory_path() / "zkprograms.XXXXXX").string();
            if (::mkdtemp(tmpl.data()) == nullptr) return {};
            dir_ = tmpl;
            std::filesystem::create_directories(dir_ + "/bin", ec);
            ::chmod(dir_.c_str(), 0755);
            ::chmod((dir_ + "/bin").c_str(), 0755);
        }
        // Copies go by file name alone, so the programs handed in must differ in their last path
        // component.
        const std::string to = dir_ + "/bin/" + std::filesystem::path(path).filename().string();
        if (!std::filesystem::copy_file(path, to, std::filesystem::copy_options::overwrite_existing,
                                        ec))
            return {};
        ::chmod(to.c_str(), 0755);
        return to;
    }
    std::string dir_;
    std::map<std::string, std::string> chosen_;
};

ReachableCopies& reachableCopies() {
    // Destroyed when the test program exits, which removes the copies. The forked children leave
    // through _exit or exec, which skip that destructor; a plain exit in a child would delete the
    // copies under the parent.
    static ReachableCopies copies;
    return copies;
}

} // namespace

std::string reachableByNobody(const std::string& program) {
    // Without root there is no change of user, so the program is used where it is.
    if (::geteuid() != 0) return program;
    return reachableCopies().of(program);
}

bool permissionsApply() {
    // Root is let through by file permissions, so a run with asNobody switches to nobody,
    // who runs copies of the built programs where the build tree is out of reach. Any other
    // user meets the permissions as it is.
    static const bool can = [] {
        if (::geteuid() != 0) return true;
        for (const char* program : {kMaintPath, kConfigPath}) {
            const std::string reachable = reachableByNobody(program);
            // The chosen path is asked about again, because a copy can succeed and still not be
            // executable for nobody.
            if (reachable.empty() || !nobodyMay(reachable, X_OK)) return false;
        }
        return true;
    }();
    return can;
}

namespace {

// A pipe whose buffer is full but for room bytes: a blocking write to its write end that
// needs more waits until a signal.
std::pair<int, int> fullPipe(int room) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Non-blocking while filling, so that a full pipe ends the loops with an error instead of a
    // wait. The flag belongs to the open pipe, which the child will share, so it must be taken off
    // again or the child's writes would fail rather than block.
    const int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    // A write of up to 4096 bytes to a pipe goes in whole or not at all. Once a whole chunk no
    // longer fits, the single bytes of the next loop use up what is left.
    while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fds[1], chunk.data(), 1) > 0) {
    }
    // With room 10, 4096 bytes are read and 4086 written back, which leaves space for 10. room
    // must lie between 0 and 4096.
    if (room > 0) {
        // One page read frees one of the pipe's buffers; what fills it but for room bytes
        // goes there, and later writes join it until it is full.
        if (::read(fds[0], std::string(chunk).data(), chunk.size()) !=
                static_cast<ssize_t>(chunk.size()) ||
            ::write(fds[1], chunk.data(), chunk.size() - static_cast<std::size_t>(room)) !=
                static_cast<ssize_t>(chunk.size()) - room)
            throw std::runtime_error("pipe room failed");
    }
    ::fcntl(fds[1], F_SETFL, flags);
    // The caller must keep the read end open while the program runs: without a reader a write
    // would raise SIGPIPE instead of waiting.
    return {fds[0], fds[1]};
}

// Writes one entry of seven fields per fault, parted by ';', such as
// "write|2|1|28|0|0|player.dat". Nothing is escaped. The order counts, as run() reads back which
// faults fired by their index in this list.
std::string shimFaults(const std::vector<Fault>& faults) {
    std::string list;
    for (const Fault& f : faults) {
        if (!list.empty()) list += ';';
        list += f.call + "|" + std::to_string(f.nth) + "|" + std::to_string(f.times) + "|" +
                std::to_string(f.errnoValue) + "|" + std::to_string(f.sleepMs) + "|" +
                std::to_string(f.shortBytes) + "|" + f.match;
    }
    return list;
}

} // namespace

namespace {

// The environment of a run, "NAME=VALUE" each: the test's own, with names set over it as
// setenv(3) sets them. Made whole before the fork, so that the child allocates nothing.
class Environment {
public:
    Environment() {
        for (char** e = environ; *e != nullptr; ++e) entries_.emplace_back(*e);
    }
    void set(const std::string& name, const std::string& value) {
        // The '=' belongs to the comparison, so that setting LC does not hit LC_ALL. An existing
        // entry is replaced where it stands, as a second one of the same name would leave it open
        // which of them counts.
        const std::string prefix = name + "=";
        for (std::string& e : entries_)
            if (e.rfind(prefix, 0) == 0) {
                e = prefix + value;
                return;
            }
        entries_.push_back(prefix + value);
    }
    // The list execve takes; valid while this lives and is not changed.
    std::vector<char*> pointers() {
        std::vector<char*> list;
        for (std::string& e : entries_) list.push_back(e.data());
        list.push_back(nullptr);
        return list;
    }

private:
    std::vector<std::string> entries_;
};

} // namespace

// Runs program to its end and returns its output, error text, status and fired faults. All that
// can be prepared is prepared before the fork; afterwards one thread may send the wanted signal,
// another guards the time limit, and this one reads the output. Failures to set up the run in the
// parent throw.
RunResult run(const std::string& program, const RunOptions& options) {
    int inFd = -1;
    int heldInput = -1; // the write end of an input pipe that stays open
    if (options.keepInputOpen) {
        int inPipe[2];
        if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        inFd = inPipe[0];
        heldInput = inPipe[1];
        // Nobody reads the pipe yet, so the input must fit into its buffer or this write would
        // block.
        if (::write(heldInput, options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size()))
            throw std::runtime_error("input write failed");
    } else {
        char inputName[] = "/tmp/zkinput.XXXXXX";
        // A file takes input of any size without a reader and ends after the last byte. Being
        // unlinked at once, it vanishes with its last descriptor. The offset is shared with the
        // child, hence the rewind after writing.
        inFd = ::mkostemp(inputName, O_CLOEXEC);
        if (inFd < 0) throw std::runtime_error("mkstemp failed");
        ::unlink(inputName);
        if (::write(inFd, options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size()))
            throw std::runtime_error("input write failed");
        ::lseek(inFd, 0, SEEK_SET);
    }
    char errorName[] = "/tmp/zkerror.XXXXXX";
    // The error text goes to a file, so only the output has to be drained while the program runs;
    // with two pipes the program could block on the one not being read.
    const int errFd = ::mkostemp(errorName, O_CLOEXEC);
    if (errFd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(errorName);

    int outPipe[2];
    // Close-on-exec keeps this write end out of programs started at the same time by other
    // threads, which would otherwise hold off the end of output. dup2 clears the flag on the
    // child's own standard descriptors.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::pair<int, int> stuck{-1, -1};
    if (options.fullOutputPipe) stuck = fullPipe(options.outputRoom);
    std::pair<int, int> stuckError{-1, -1};
    if (options.fullErrorPipe) stuckError = fullPipe(0);
    int outFile = -1;
    // Opened before the child's chdir, so a relative outputTo is taken from the test's directory
    // and not from options.dir.
    if (stuck.second < 0 && !options.outputTo.empty())
        outFile = ::open(
            options.outputTo.c_str(),
            O_WRONLY | O_CREAT | O_CLOEXEC | (options.appendOutput ? O_APPEND : O_TRUNC), 0644);
    // A full pipe wins over outputTo, and that over the pipe being read here. In the first two
    // cases result.output stays empty.
    const int outFd = stuck.second >= 0           ? stuck.second
                      : !options.outputTo.empty() ? outFile
                                                  : outPipe[1];

    // Run as nobody, the programs (and the fault shim) must be where nobody reaches them.
    const bool dropping = options.asNobody && ::geteuid() == 0;
    const std::string started = dropping ? reachableByNobody(program) : program;
    const std::string shim = dropping ? reachableByNobody(kShimPath) : std::string(kShimPath);
    std::vector<std::string> argStrings{started};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // These pointers lead into argStrings, which must not change any more before the exec.
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    Environment environment;
    // No settings file of the user running the tests: a test gives its own.
    environment.set("XDG_CONFIG_HOME", "/nonexistent");
    // Later settings win: a test may replace XDG_CONFIG_HOME, while locale beats an LC_ALL given
    // here and ASAN_OPTIONS is fixed.
    for (const auto& [k, v] : options.env) environment.set(k, v);
    if (!options.locale.empty()) environment.set("LC_ALL", options.locale);
    // A preloaded shim comes before the sanitizer's runtime, which would refuse to start over that
    // order.
    environment.set("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    // The shim tells in a file of its own which faults fired, outside every directory a test
    // looks at.
    char firedName[] = "/tmp/zkfired.XXXXXX";
    if (!options.faults.empty()) {
        const int firedFd = ::mkostemp(firedName, O_CLOEXEC);
        if (firedFd < 0) throw std::runtime_error("mkstemp failed");
        // mkostemp gives mode 0600, so without a change of owner the program running as nobody
        // could not add to the file.
        if (dropping && ::fchown(firedFd, kNobody, kNobody) != 0)
            throw std::runtime_error("fchown failed");
        ::close(firedFd);
        environment.set("LD_PRELOAD", shim);
        environment.set("ZKSHIM_FAULTS", shimFaults(options.faults));
        environment.set("ZKSHIM_FIRED", firedName);
    }
    // Taken after the last set(), which could move the strings the pointers lead to.
    std::vector<char*> envp = environment.pointers();
    const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
    // A negative limit means none. It is converted here all the same, but the child then does not
    // apply it.
    const rlimit sizeLimit{static_cast<rlim_t>(options.fileSizeLimit),
                           static_cast<rlim_t>(options.fileSizeLimit)};

    // Between fork and exec the child only makes system calls: another thread of the test may
    // hold the allocator's lock, which the child would wait for forever.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(stuckError.second >= 0 ? stuckError.second : errFd, 2);
        for (const auto& [from, to] : options.handedDown) {
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // flag is cleared by hand.
            if (from == to)
                ::fcntl(to, F_SETFD, 0);
            else
                ::dup2(from, to);
        }
        // The statuses 120, 121 and 127 tell a failed chdir, a failed change of user and a failed
        // exec from the program's own results.
        if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) ::_exit(120);
        // Done after entering it, so that the program starts in a directory that is gone. rmdir
        // removes it only if it is empty.
        if (options.removeDirFirst) ::rmdir(options.dir.c_str());
        if (options.fileSizeLimit >= 0) ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
        // An ignored signal stays ignored across exec, whereas a handler would be reset.
        for (int sig : options.ignoredSignals) ::signal(sig, SIG_IGN);
        // This follows the steps that may need root, such as entering a private directory. Groups
        // come before the user, because setuid gives up the right to set them.
        if (dropping) {
            ::setgroups(groups.size(), groups.data());
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(121);
        }
        // Comes after the redirections, so that a test can also take standard input, output or
        // error away.
        for (int fd : options.closed) ::close(fd);
        ::execve(started.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(inFd);
    if (stuck.second >= 0) ::close(stuck.second);
    if (stuckError.second >= 0) ::close(stuckError.second);
    if (outFile >= 0) ::close(outFile);

    std::thread killer;
    std::atomic<bool> ended{false};
    if (options.signalWhen) {
        // The references stay good because both threads are joined before this function returns.
        killer = std::thread([pid, &started, &options, &ended] {
            // A program that ends before it is ready is left alone, and the status shows it.
            const Process process{pid, started};
            if (!waitUntil(options.timeoutMs, [&] {
                    return ended || (runsItsProgram(process) && options.signalWhen(process));
                }))
                return;
            // Once waitpid has returned, the number is free for another process, hence the look at
            // ended. Signal 0 sends nothing; Background uses it.
            if (!ended) ::kill(pid, options.signal);
        });
    }
    // A program that hangs fails its test instead of holding the whole run.
    std::thread watchdog([pid, &ended, &options] {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
        while (!ended && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) ::kill(pid, SIGKILL);
    });
    RunResult result;
    char buf[4096];
    // Ends when the last holder of the write end is gone. The parent closed its copy above; with
    // that one open, this read would wait forever.
    for (;;) {
        const ssize_t n = ::read(outPipe[0], buf, sizeof buf);
        if (n > 0)
            result.output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(outPipe[0]);
    int status = 0;
    // Only a real end is reported here: a program that is merely stopped keeps this waiting until
    // it continues or the watchdog kills it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Must come before the joins, as both threads would otherwise run on to their timeout.
    ended = true;
    watchdog.join();
    if (killer.joinable()) killer.join();
    // Kept open until now, so that the program found no end of input while it ran.
    if (heldInput >= 0) ::close(heldInput);
    if (stuck.first >= 0) ::close(stuck.first);
    if (stuckError.first >= 0) ::close(stuckError.first);
    ::lseek(errFd, 0, SEEK_SET);
    // The child wrote through the same open file and left the offset at its end, so it had to be
    // set back first.
    for (ssize_t n; (n = ::read(errFd, buf, sizeof buf)) > 0;)
        result.error.append(buf, static_cast<std::size_t>(n));
    ::close(errFd);
    // Death by a signal is told as a shell does it: SIGKILL, 9, gives 137, which is also what a
    // program shows that ran into the time limit.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!options.faults.empty()) {
        result.fired.assign(options.faults.size(), 0);
        std::istringstream told(readFile(firedName));
        // The file lists the index of a fault each time it fired: "0 0 2" with three faults gives
        // the counts 2, 0, 1. Other indexes are passed over.
        for (std::size_t i; told >> i;)
            if (i < result.fired.size()) ++result.fired[i];
        ::unlink(firedName);
        for (std::size_t i = 0; i < options.faults.size(); ++i) {
            const Fault& f = options.faults[i];
            // A fault that did not fire means the test did not exercise what it claims to, so this
            // fails the test unless neverMade expects just that.
            EXPECT_EQ(result.fired[i] > 0, !f.neverMade)
                << "the fault on " << f.call << " (call " << f.nth << ", matching \"" << f.match
                << "\") " << (f.neverMade ? "fired" : "never fired");
        }
    }
    return result;
}

RunOptions pausedAt(const std::string& dir, const Fault& pause, RunOptions options) {
    options.dir = dir;
    // Added at the end, so that faults already in options keep their index in RunResult::fired.
    // The file named next is the one pauseBegins() waits for.
    options.faults.push_back(pause);
    options.env.emplace_back("ZKSHIM_PAUSED", dir + "/paused");
    return options;
}

bool pauseBegins(const std::string& dir) {
    return waitUntil(5000, [&] { return exists(dir + "/paused"); });
}

RunResult maint(const std::string& dir, std::vector<std::string> args, RunOptions options) {
    options.dir = dir;
    options.args = std::move(args);
    return run(kMaintPath, options);
}

RunResult config(const std::string& dir, const std::string& keys, RunOptions options) {
    options.dir = dir;
    options.input = keys;
    return run(kConfigPath, options);
}

Background::Background(std::string program, RunOptions options)
    : thread_([this, program = std::move(program), options]() mutable {
          // Uses the signal condition to learn the process id: run() calls it from its own thread
          // once the program has been executed. A signalWhen in the caller's options is replaced.
          options.signalWhen = [this](const Process& p) {
              // Set before pid_, because the other methods take a pid_ other than 0 as the sign
              // that the program has started.
              started_ = p.program;
              pid_ = p.pid;
              return true;
          };
          options.signal = 0; // learnt, not signalled
          result_ = run(program, options);
          done_ = true;
      }) {}

Background::~Background() {
    // A std::thread destroyed while still joinable ends the whole test program, so a run nobody
    // joined is waited for here.
    if (thread_.joinable()) thread_.join();
}

// May be called once, as a second join on the same thread throws.
RunResult Background::join() {
    thread_.join();
    return result_;
}

bool Background::asleep() const {
    const pid_t pid = pid_;
    // Qualified because the member of the same name hides the free function.
    return pid != 0 && !done_ && zk::test::asleep(Process{pid, started_});
}

// Makes one word fit for a test name out of a description: "the run's end, 2 days" becomes
// "TheRunsEnd2Days".
std::string caseName(const std::string& words) {
    std::string name;
    bool wordStarts = true;
    for (const char c : words) {
        const bool letterOrDigit = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (letterOrDigit)
            name += wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        // An apostrophe is inside a word ("run's"); every other sign ends one.
        wordStarts = !letterOrDigit && c != '\'';
    }
    return name;
}

std::string signalName(int sig) {
    // Gives "TERM" for 15 and null for a number without a name, so the results are "SIGTERM" and,
    // for 99, "SIG99".
    const char* abbreviation = ::sigabbrev_np(sig);
    return abbreviation ? std::string("SIG") + abbreviation : "SIG" + std::to_string(sig);
}

JournalSocket::JournalSocket() {
    struct stat st {};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_) == 0 && ::fstat(ends_[1], &st) == 0)
        stream_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    EXPECT_FALSE(stream_.empty()) << "no socket pair";
}

JournalSocket::~JournalSocket() {
    for (int& end : ends_)
        if (end >= 0) ::close(std::exchange(end, -1));
}

std::string JournalSocket::readAll() {
    // The own copy of the writing end must go first, or the read below would wait for it forever.
    // exchange leaves -1 behind, so the destructor does not close the number again.
    if (ends_[1] >= 0) ::close(std::exchange(ends_[1], -1));
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; ends_[0] >= 0 && (got = ::read(ends_[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

bool Background::signal(int sig) {
    // The run starts on another thread, so the process id may still be 0 here; false when it does
    // not appear within five seconds.
    return waitUntil(5000, [&] { return pid_ != 0; }) && ::kill(pid_, sig) == 0;
}

bool Background::stop() {
    if (!waitUntil(5000, [&] { return pid_ != 0; })) return false;
    ::kill(pid_, SIGSTOP);
    // kill returns before the process has necessarily stopped, so its state is awaited: T means
    // stopped.
    return waitUntil(5000, [&] { return stateOf(pid_) == 'T'; });
}

// A condition for the signalWhen of a second run: once that other program p sleeps, for instance
// on a lock held by this stopped one, this one is continued. It keeps a pointer to this
// Background, which must outlive it.
std::function<bool(const Process&)> Background::goesOnOnceAsleep() {
    return [this](const Process& p) {
        if (!zk::test::asleep(p)) return false;
        ::kill(pid_, SIGCONT);
        return true;
    };
}

std::string versionLine(const std::string& program) {
    return program + " (" ZK_PROJECT_NAME ") " ZK_PROJECT_VERSION;
}

// gtest finds this by the type of its argument and shows the name where it would otherwise print
// the bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// Checks a command that must answer and leave the directory as it was. For output and error text
// the case says only whether there is some, apart from an optional first line.
void expectAnswer(const std::string& program, const TempDir& dir, const CommandCase& c,
                  const std::string& input) {
    const auto before = snapshot(dir.path());
    const RunResult r =
        run(program, RunOptions{.dir = dir.path(), .input = input, .env = c.env, .args = c.args});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!r.output.empty(), c.output) << r.output;
    if (!c.firstLine.empty()) {
        EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.firstLine);
        // Without a newline the substr above takes the whole text, so the line end needs its own
        // check.
        EXPECT_NE(r.output.find('\n'), std::string::npos);
    }
    EXPECT_EQ(!r.error.empty(), c.error) << r.error;
    if (c.error) {
        // An error must be a message of exactly one line.
        EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1);
    }
    EXPECT_EQ(snapshot(dir.path()), before);
}

} // namespace zk::test

namespace zk::test {

// Between single quotes only the quote itself is special to a shell. Each is written by closing,
// adding an escaped one and opening again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// stty writes a setting that is off with a leading dash. Whole words are compared, since a search
// for "echo" would also find it in "-echo".
bool settingsAreCooked(const std::string& stty) {
    std::istringstream in(stty);
    std::set<std::string> flags;
    for (std::string word; in >> word;) flags.insert(word);
    return flags.count("echo") && flags.count("icanon") && flags.count("isig");
}

namespace {

// Gives back standard output alone; a command that fails or cannot be started shows just as
// missing text.
std::string capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

} // namespace

TmuxPane::TmuxPane(const std::string& dir, const std::string& before, const std::string& program,
                   const std::string& locale, bool jobControl, const PaneOptions& options)
    : dir_(dir) {
    // Process id and counter give each pane a tmux server of its own, so panes do not meet and
    // kill-server ends no other.
    static int counter = 0;
    socket_ = "zktest-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // A job stopped by SIGTSTP ends with 148 (128 + 20) for the shell, which then continues it.
    const std::string untilFg = options.shellPrompt
                                    ? "while :; do printf 'sh$ '; IFS= read -r line || break; "
                                      "[ \"$line\" = fg ] && break; eval \"$line\"; done; "
                                    : "while [ ! -e fg ]; do sleep 0.02; done; rm -f fg; ";
    const std::string resume =
        jobControl ? "while [ $rc -eq 148 ]; do " + untilFg + "fg; rc=$?; done; " : "";
    // The order carries meaning: the program waits for .go, and stty is written before status, so
    // whoever sees a status can rely on the settings. The final sleep keeps the pane alive for
    // reading its screen. before must be a command, since bash rejects two semicolons in a row.
    const std::string script =
        std::string(jobControl ? "set -m; " : "") + "export LC_ALL=" + shellQuote(locale) +
        " XDG_CONFIG_HOME=/nonexistent ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0; " +
        before + "; while [ ! -e .go ]; do sleep 0.02; done; " + program + "; rc=$?; " + resume +
        "stty -a > stty; echo $rc > status; exec sleep 600";
    // Quoted twice because two shells read it: the one popen starts takes off the outer quotes,
    // and the one tmux starts takes off the inner.
    tmux("new-session -d -s main -x " + std::to_string(options.columns) + " -y " +
         std::to_string(options.lines) + " -c " + shellQuote(dir) + " " +
         shellQuote("exec bash --norc --noprofile -c " + shellQuote(script)));
    writeFile(dir + "/.go", "");
}

TmuxPane::~TmuxPane() {
    tmux("kill-server");
}

// Talks to this pane's own server and reads no configuration file of the user. Errors are dropped,
// so a failed command looks like empty output.
std::string TmuxPane::tmux(const std::string& args) {
    // -u: the pane is a UTF-8 terminal, whatever the locale of the tests themselves.
    return capture("tmux -u -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
}

bool TmuxPane::waitForText(const std::string& text, int timeoutMs) {
    return waitUntil(timeoutMs, [&] {
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

// Rows count from 0. Blanks at the end of the screen line are ignored, so text must not end in
// one. lines() gives at least 25 entries, so rows 0 to 24 can be asked for even when tmux prints
// nothing.
bool TmuxPane::waitForLine(int row, const std::string& text, int timeoutMs) {
    return waitUntil(timeoutMs,
                     [&] { return trimmed(lines()[static_cast<std::size_t>(row)]) == text; });
}

int TmuxPane::waitForExit(int timeoutMs) {
    // The shell creates the file before echo fills it, so its mere existence is not enough. -1
    // stands for a program that did not end in time.
    if (!waitUntil(timeoutMs, [&] { return !readFile(dir_ + "/status").empty(); })) return -1;
    return std::stoi(readFile(dir_ + "/status"));
}

std::vector<std::string> TmuxPane::lines(bool withAttributes) {
    // With -e the escape sequences for colours and attributes stay in the text.
    const std::string text =
        tmux(std::string("capture-pane -p ") + (withAttributes ? "-e " : "") + "-t main");
    std::vector<std::string> result = linesOf(text);
    result.resize(std::max<std::size_t>(result.size(), 25));
    return result;
}

void TmuxPane::resize(int columns, int lines) {
    tmux("resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(lines));
}

std::pair<int, int> TmuxPane::cursor() {
    const std::string s = tmux("display -p -t main '#{cursor_x} #{cursor_y}'");
    std::istringstream in(s);
    // These stay -1 when tmux prints nothing.
    int x = -1, y = -1;
    in >> x >> y;
    return {x, y};
}

// Reads what the script stored after the program ended, so call waitForExit() first;
// terminalSettingsNow() asks the live terminal.
bool TmuxPane::terminalIsCooked() {
    return settingsAreCooked(readFile(dir_ + "/stty"));
}

std::string TmuxPane::paneVariable(const std::string& name) {
    std::string v = tmux("display -p -t main '#{" + name + "}'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

std::string TmuxPane::terminalSettingsNow() {
    return capture("stty -a -F " + shellQuote(paneVariable("pane_tty")) + " 2>&1");
}

void TmuxPane::writeToTerminal(const std::string& bytes) {
    // Bytes written to the terminal device show up as output on the screen, not as typed input.
    // O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int fd = ::open(paneVariable("pane_tty").c_str(), O_WRONLY | O_NOCTTY);
    if (fd < 0) return;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void TmuxPane::sendKeys(const std::string& literal) {
    // With -l the text is typed as it stands; without it, as in sendKey(), a word such as Enter
    // names a key.
    tmux("send-keys -t main -l " + shellQuote(literal));
}

void TmuxPane::sendEnter() {
    sendKey("Enter");
}

void TmuxPane::sendKey(const std::string& name) {
    tmux("send-keys -t main " + name);
}

void TmuxPane::typeLine(const std::string& literal) {
    if (!literal.empty()) sendKeys(literal);
    sendEnter();
}

void TmuxPane::signalProgram(int sig) {
    const std::string shell = tmux("display -p -t main '#{pane_pid}'");
    // The pane's process is the bash running the script, so the program is found as its child.
    // stoi also drops the newline after the number.
    capture("pkill -" + std::to_string(sig) + " -P " + std::to_string(std::stoi(shell)));
}

} // namespace zk::test
