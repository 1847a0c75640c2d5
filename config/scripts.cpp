#include "config/scripts.h"

#include "config/batch_file.h"
#include "config/config_file.h"
#include "config/failure.h"
#include "config/settings_table.h"
#include "console/charset.h"
#include "console/console.h"
#include "host/io.h"
#include "host/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace zk::config {

namespace {

const Setting& settingNamed(std::string_view name) {
    for (const Setting& s : editableSettings())
        if (s.scriptName == name) return s;
    return editableSettings().front(); // the command line lets only the four names through
}

// A value given on the command line as the code page 437 bytes it stands for; nothing, after
// one line on standard error, when it cannot be stored.
std::optional<std::string> storedValue(std::string_view what, std::string_view given) {
    const console::StoredText text = console::storedTextOf(given, console::localeIsUtf8());
    if (text.refusal == console::StoredText::Refusal::None) return text.bytes;
    host::writeErrorLine(std::string(kProgram) + ": " + std::string(what) + ": " +
                         console::refusalText(text) + "; nothing was saved");
    return std::nullopt;
}

// zelkarn.cfg from the current directory, or nothing after one line on standard error.
std::optional<ConfigRecord> loadNeeded(host::KnownFile* known = nullptr) {
    auto record = loadConfigIfPresent(stopOnBreak, known);
    if (!record)
        host::writeErrorLine(std::string(kProgram) + ": " + std::string(kConfigFileName) + ": " +
                             std::strerror(ENOENT));
    return record;
}

} // namespace

namespace {

// How many times --set and --batch read zelkarn.cfg again when it changed under them.
constexpr int kRounds = 100;

} // namespace

void stopOnBreak() {
    if (const int sig = host::signals::pending()) throw host::Stop::bySignal(sig);
}

int showSettings() {
    const auto record = loadNeeded();
    if (!record) return kNoConfigStatus;
    const bool utf8 = console::localeIsUtf8();
    std::string lines;
    for (const Setting& s : editableSettings())
        lines +=
            std::string(s.scriptName) + "=" + console::lineTextOf(*record.*s.field, utf8) + "\n";
    if (const int err = host::writeWhole(1, lines, host::OnBreak::GoOn).cause.value)
        throw console::OutputFailed{err};
    return 0;
}

int setSettings(const Task& task) {
    std::vector<std::pair<const Setting*, std::string>> values;
    for (const auto& [name, given] : task.assignments) {
        auto value = storedValue(name, given);
        if (!value) return kRefusedStatus;
        values.emplace_back(&settingNamed(name), std::move(*value));
    }
    // One zkconfig at a time from the read to the rename. A change that another program (an
    // editor) made meanwhile is read again, and the values are applied to what is there now.
    // A file that changes at every read (a program that keeps writing it) is saved over after
    // kRounds: what was read last is as good as any.
    const host::Turn turn = takeConfigTurn();
    for (int round = 1;; ++round) {
        host::KnownFile known;
        ConfigRecord record = loadConfigIfPresent(stopOnBreak, &known).value_or(ConfigRecord{});
        for (const auto& [setting, value] : values) storeSetting(record, *setting, value);
        if (SaveConfig(record, nullptr, round < kRounds ? &known : nullptr).saved)
            return 0; // saved: a signal from here on no longer changes how the program ends
        stopOnBreak();
    }
}

int writeBatchForScript(const Task& task) {
    auto batchName = storedValue("--batch", task.batchName);
    if (!batchName) return kRefusedStatus;
    auto dropFile = storedValue("--drop", task.dropFile);
    if (!dropFile) return kRefusedStatus;
    // Cut as the generator's console line cuts a typed answer.
    batchName->resize(std::min(batchName->size(), kBatchAnswerMax));
    dropFile->resize(std::min(dropFile->size(), kBatchAnswerMax));
    // One zkconfig at a time from the read to the rename; a zelkarn.cfg that changed while
    // the batch file was written is read again, and the batch file written from what is there
    // now.
    const host::Turn turn = takeConfigTurn();
    for (int round = 1;; ++round) {
        host::KnownFile known;
        const auto record = loadNeeded(&known);
        if (!record) return kNoConfigStatus;
        writeBatchFile(*record, *batchName, *dropFile);
        if (round == kRounds || !configChangedSince(known)) return 0;
        stopOnBreak();
    }
}

} // namespace zk::config
