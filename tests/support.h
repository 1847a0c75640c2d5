// Helpers for tests that run the built programs on real files in temporary directories.
#pragma once

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace zk::test {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    operator const std::string&() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
// Every file under dir, by relative name, with its bytes: a directory's whole state.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// Polls done until it holds or timeoutMs have passed; whether it held.
bool waitUntil(int timeoutMs, const std::function<bool()>& done);
// Sets a file's modification time far into the past, so that a later write shows.
void ageFile(const std::string& path);
bool wasWritten(const std::string& path);

// s without its trailing blanks, as a screen line is compared.
std::string trimmed(std::string s);
// The lines of text without their line ends; a last line without one is a line too.
std::vector<std::string> linesOf(const std::string& text);
// text with every mark in it replaced by its value: {{'@', dir}} puts a test's directory
// where a table has "@".
std::string expanded(const std::string& text,
                     const std::vector<std::pair<char, std::string>>& marks);

// Slot file bytes, as the game stores them.
// A name field: name with blanks after it to 30 bytes.
std::string padded(const std::string& name);
// A 16-bit integer, low byte first.
std::string int16(int v);
// A player record: name30, then 420 bytes of a pattern that differs with seed.
std::string playerRecord(const std::string& name30, unsigned seed);
// A day record: the name, the played flag and the idle count.
std::string dayRecord(const std::string& name30, int played, int idle);
// A wiped player record, byte range by byte range as the game expects it; the bytes that
// a wipe keeps (168 to 347, 424 to 449) come from the record before.
std::string wipedPlayer(const std::string& before);

// A game in dir: player.dat and zkday.dat with these bytes.
void writeGame(const std::string& dir, const std::string& players, const std::string& days);
// A game of 24 slots: slot(n) gives the player and day records of slot n, from 1.
void writeGame(const std::string& dir,
               const std::function<std::pair<std::string, std::string>(int n)>& slot);
// The bytes of zelkarn.cfg: its five lines, each with CR LF.
std::string cfg(const std::string& sysop, const std::string& bbs, const std::string& reserved,
                const std::string& gameDir, const std::string& bbsDir);

// The byte of player.dat at 2^40 that a zkmaint run holds a write lock on: the run lock.
constexpr off_t kRunLockByte = off_t{1} << 40;

// A lock another program holds on a game file, from an open file description of its own: by
// default an OFD write lock on the run lock's byte, as another night holds it; else a lock on
// bytes of a slot (length 0: to the end of the file), an OFD lock as a DOS emulator takes one
// or, with F_SETLK, a POSIX lock of the test's process.
class HeldLock {
public:
    explicit HeldLock(const std::string& path, short type = F_WRLCK, off_t start = kRunLockByte,
                      off_t length = 1, int command = F_OFD_SETLK);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }
    void release();

private:
    int fd_;
    bool held_ = false;
};

// A fault for the test-only shim (tests/faultshim.c): from the nth matching call on, `times`
// calls fail with errnoValue (or, with 0, go through after sleepMs, at most shortBytes of a
// write stored). A run fails its test when a fault never fired, or, for a call the program
// must never make (neverMade), when it did.
// A stream socket that stands for the journal: a program handed `program` (as its standard
// output or error, RunOptions::handedDown) with JOURNAL_STREAM set to `stream` writes to the
// journal; readAll() then reads what it wrote, once the program has ended.
class JournalSocket {
public:
    JournalSocket();
    ~JournalSocket();
    JournalSocket(const JournalSocket&) = delete;
    JournalSocket& operator=(const JournalSocket&) = delete;
    int program() const { return ends_[1]; }
    const std::string& stream() const { return stream_; }
    // Closes the program's end, then reads the test's end to its end.
    std::string readAll();

private:
    int ends_[2] = {-1, -1};
    std::string stream_;
};

struct Fault {
    std::string call;
    int nth = 1;
    int errnoValue = 0;
    int times = 1;
    std::string match;
    int sleepMs = 0;
    int shortBytes = 0;
    bool neverMade = false;
};

// A started process and the program it was started to run, as run() was given it.
struct Process {
    pid_t pid = 0;
    std::string program;
};

struct RunOptions {
    std::string dir;           // working directory of the program
    std::string input;         // bytes given as standard input (a file)
    std::vector<Fault> faults; // for the shim; empty for none
    std::vector<std::pair<std::string, std::string>> env;
    long fileSizeLimit = -1;         // RLIMIT_FSIZE in bytes; SIGXFSZ is left as it is
    bool asNobody = false;           // meet file permissions: as root, switch to nobody first
    std::vector<unsigned> groups;    // nobody's supplementary groups
    bool removeDirFirst = false;     // the working directory is removed after entering it
    std::string outputTo;            // a file or device for standard output instead of a pipe
    bool appendOutput = false;       // outputTo is appended to, as >> does
    bool keepInputOpen = false;      // standard input is a pipe that stays open after the input
    bool fullOutputPipe = false;     // standard output is a pipe that is full and never read
    int outputRoom = 0;              // bytes the full pipe still takes (at most 4096)
    bool fullErrorPipe = false;      // standard error is a pipe that is full and never read
    std::vector<int> closed;         // standard descriptors closed before the start
    std::vector<int> ignoredSignals; // dispositions set to SIG_IGN before the start (nohup)
    // Descriptors of the test handed down to the program as these numbers, open across the
    // start (a socket a BBS hands its door): {descriptor, number in the program}.
    std::vector<std::pair<int, int>> handedDown;
    // Sends `signal` once signalWhen holds (polled). It is asked only once the process runs
    // the program (see runsItsProgram), never while it is still the test between fork and exec.
    std::function<bool(const Process&)> signalWhen;
    int signal = 0;
    std::vector<std::string> args; // the arguments after the program name
    std::string locale = "C";      // LC_ALL for the program ("" leaves the environment's)
    int timeoutMs = 20000;         // killed (status 137) when it has not ended by then
};

struct RunResult {
    int status = -1;    // exit status, or 128 + signal when killed
    std::string output; // standard output
    std::string error;  // standard error
    // For each of RunOptions::faults, how many calls it chose (in the program and in what it
    // started), as the shim told.
    std::vector<int> fired;
};

RunResult run(const std::string& program, const RunOptions& options);

// Whether the process runs its program: /proc/PID/exe is the program's file. A child between
// fork and exec is still the test, and one that has ended runs nothing.
bool runsItsProgram(const Process& p);
// The state letter of a process in /proc/PID/stat (S asleep, T stopped), or 0 when it is gone.
char stateOf(pid_t pid);
// Readiness for a signal. asleep: the process runs its program and waits (for keys, a pipe, a
// lock, a pause of the fault shim); the programs sleep nowhere else, so this is the moment it
// is blocked. fileAppears: a file exists, as a companion's "started" or the shim's pause mark
// (ZKSHIM_PAUSED).
bool asleep(const Process& p);
std::function<bool(const Process&)> fileAppears(const std::string& path);

// A run in dir paused by the fault shim: `pause` (a Fault with its sleepMs) holds it at that
// call, and the shim's mark "paused" appears in dir once the pause has begun (ZKSHIM_PAUSED).
RunOptions pausedAt(const std::string& dir, const Fault& pause, RunOptions options = {});
// Whether the pause of a run given pausedAt(dir, ...) has begun, waited for up to 5 s.
bool pauseBegins(const std::string& dir);

// zkmaint run in dir with these arguments.
RunResult maint(const std::string& dir, std::vector<std::string> args = {},
                RunOptions options = {});
// zkconfig run in dir with keys as its standard input.
RunResult config(const std::string& dir, const std::string& keys, RunOptions options = {});

// A program run on a thread of its own while the test goes on beside it; its result once
// joined. The options take no signalWhen: with it the thread learns the program's process.
class Background {
public:
    Background(std::string program, RunOptions options);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    RunResult join();
    bool done() const { return done_; }
    // The process once it runs the program; 0 before.
    pid_t pid() const { return pid_; }
    // Whether the program runs and sleeps (it waits, for a lock or a pause).
    bool asleep() const;
    // Sends sig to the program once it runs (waited for up to 5 s); whether it was sent. Never
    // to a pid of 0, which would be the test's own process group.
    bool signal(int sig);
    // Stops the program where it is (SIGSTOP) once it runs; whether it is stopped.
    bool stop();
    // A readiness of another run (RunOptions::signalWhen, with no signal): once that run
    // waits, this stopped program goes on (SIGCONT), so that the run waits for it.
    std::function<bool(const Process&)> goesOnOnceAsleep();

private:
    std::string started_; // the program's path as run, set before pid_
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> done_{false};
    RunResult result_;
    std::thread thread_;
};

// The break signals: Ctrl+C's, a shutdown's and a hang-up's.
inline const std::vector<int> kBreakSignals = {SIGINT, SIGTERM, SIGHUP};

// A case's name for a parameterised test: its words, each begun with a capital letter, and
// nothing but letters and digits ("a FIFO as player.dat" is AFIFOAsPlayerDat).
std::string caseName(const std::string& words);
// A signal's name: "SIGINT".
std::string signalName(int sig);
// The names of a parameterised test's cases (INSTANTIATE_TEST_SUITE_P) from their field `name`.
inline constexpr auto byName = [](const auto& info) { return caseName(info.param.name); };
// The same for cases that are signals.
inline constexpr auto bySignal = [](const auto& info) { return signalName(info.param); };

// A command line and how a program answers it: the exit status, and which of standard
// output and standard error have text (an error is one line).
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    bool output, error;
    // The first line of standard output, without its line end, when the case names it (the
    // usage line of a help text, the version line).
    std::string firstLine = {};
};
// The one line both programs answer --version with: the program's name, then the project's
// name and version as the build has them.
std::string versionLine(const std::string& program);
void PrintTo(const CommandCase& c, std::ostream* os);
// Runs program in dir with the case's arguments and environment, input as its keys: the
// answer is the case's, and dir is byte for byte as it was, with nothing created.
void expectAnswer(const std::string& program, const TempDir& dir, const CommandCase& c,
                  const std::string& input);

// Whether a run with asNobody meets file permissions: always for an ordinary user; for
// root, when it can switch to nobody and nobody can run the programs (copies of them, where
// the build tree is out of nobody's reach).
bool permissionsApply();
// A built program (or the fault shim) as nobody can start it: the program itself where nobody
// may read and run it, else a copy in PREFIX/bin of a directory under the temporary directory,
// removed when the test program ends; empty when no copy could be made. For a user other than
// root, the program itself.
std::string reachableByNobody(const std::string& program);

// A symbolic link at linkPath to target, as another user (nobody) would plant it: owned by
// nobody, which needs root (lchown). Whether the link is there with that owner.
bool plantLinkAsNobody(const std::string& target, const std::string& linkPath);
// Hands a file to nobody, as a file of the game's user; needs root.
bool giveToNobody(const std::string& path);
// A game directory of the game's user (nobody) that its group may write, made at path; needs
// root.
void makeGameDirectoryOfNobody(const std::string& path);

// s quoted for sh, as one word.
std::string shellQuote(const std::string& s);

// Whether stty -a settings are cooked: echo, canonical line editing and signals from keys.
bool settingsAreCooked(const std::string& stty);

extern const char* const kMaintPath;
extern const char* const kConfigPath;
extern const char* const kShimPath;

} // namespace zk::test

namespace zk::test {

// How a tmux pane is made beyond its command: its size, and what a job-control shell does while
// the program is stopped.
struct PaneOptions {
    int columns = 80;
    int lines = 25;
    // With jobControl: the shell then reads command lines at the prompt "sh$ " and runs them,
    // as a sysop's shell does, and the line "fg" continues the job. Without, it waits for the
    // file "fg".
    bool shellPrompt = false;
};

// A private tmux server with one pane (80 x 25 unless told) that runs a shell command in dir.
// The command is started only once the pane exists; afterwards the shell writes the program's
// exit status to the file "status" in dir and the terminal settings to "stty", then sleeps, so
// the last screen stays to be captured.
class TmuxPane {
public:
    // before: shell commands run first (to put text on the screen); program: the program, a
    // shell command line; locale: LC_ALL for both. With jobControl the shell runs the program
    // as a job of its own, so that a stopped program returns to it: the shell then waits for
    // the file "fg" in dir (or reads commands, see PaneOptions) and continues the job with fg.
    TmuxPane(const std::string& dir, const std::string& before, const std::string& program,
             const std::string& locale = "C", bool jobControl = false,
             const PaneOptions& options = {});
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Waits up to timeoutMs for text to appear on the screen.
    bool waitForText(const std::string& text, int timeoutMs = 5000);
    // Waits for screen line row (0-based) to read text, trailing blanks aside.
    bool waitForLine(int row, const std::string& text, int timeoutMs = 5000);
    // Waits for the program to end; its exit status, or -1 on time-out.
    int waitForExit(int timeoutMs = 5000);
    // The screen lines (25 at least, blank below a smaller pane), plain or with SGR attributes
    // as tmux sees them.
    std::vector<std::string> lines(bool withAttributes = false);
    // Gives the pane a new size, as a sysop's terminal window is made larger or smaller: the
    // program gets SIGWINCH.
    void resize(int columns, int lines);
    // Cursor position, 0-based column and row.
    std::pair<int, int> cursor();
    void sendKeys(const std::string& literal);
    void sendEnter();
    // A named key, as tmux names it ("Left", "F1").
    void sendKey(const std::string& name);
    // Types a line: its keys, then Enter.
    void typeLine(const std::string& literal);
    // After the program's end: the terminal echoes, edits lines and sends signals for keys.
    bool terminalIsCooked();
    // Sends a signal to the program running in the pane.
    void signalProgram(int sig);
    // The pane terminal's settings now (stty -a), while the program runs or is stopped.
    std::string terminalSettingsNow();
    // A pane variable, as tmux formats it ("alternate_on", "cursor_flag").
    std::string paneVariable(const std::string& name);
    // Writes bytes straight to the pane's terminal, as another program would.
    void writeToTerminal(const std::string& bytes);

private:
    std::string tmux(const std::string& args);
    std::string socket_;
    std::string dir_;
};

} // namespace zk::test
