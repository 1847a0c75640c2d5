/*
 * Composes the door batch file's text from the configuration and saves it in the game directory:
 * writeBatchFile replaces empty answers with defaults before batchFileText uses them, and
 * DirectoryTail shapes both cd targets.
 */
#include "config/batch_file.h"

#include "host/ascii.h"
#include "host/names.h"

namespace zk::config {

std::string DirectoryTail(std::string_view dir) {
    if (dir.size() >= 2 && dir[1] == ':' && host::isAsciiLetter(static_cast<unsigned char>(dir[0])))
        dir.remove_prefix(2);
    // "C:\GAME\" is "\GAME\" here and ends as "GAME". A lone "\" is used up by this line, hence
    // the second empty test.
    if (!dir.empty() && dir.front() == '\\') dir.remove_prefix(1);
    if (!dir.empty() && dir.back() == '\\') dir.remove_suffix(1);
    return std::string(dir);
}

std::string batchFileText(const ConfigRecord& record, std::string_view dropFilePath) {
    return "@echo off\r\n"
           "cd \\" +
           DirectoryTail(record.gameDir) + "\r\n" + joinText("zelkarn.exe ", dropFilePath) +
           "\r\n"
           "cd \\" +
           DirectoryTail(record.bbsDir);
}

void writeBatchFile(const ConfigRecord& record, std::string batchName, std::string dropFilePath) {
    if (dropFilePath.empty()) dropFilePath = joinText(record.bbsDir, "door.sys");
    if (batchName.empty()) batchName = "zelkarn.bat";
    const std::string dosName = host::joinName(record.gameDir, batchName);
    saveTextFile(Area::BatchFile, dosName, host::hostPath(dosName),
                 batchFileText(record, dropFilePath));
}

} // namespace zk::config
