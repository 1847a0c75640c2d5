/*
 * Keeps the editable settings in one constant table and stores new text through its rows, whose
 * member pointers select the ConfigRecord string to change.
 */
#include "config/settings_table.h"

namespace zk::config {

namespace {

// Keys must differ from each other and from Q, which the editor tests first.
constexpr Setting kSettings[] = {
    {'S', "[S]ysop Name         :  Currently Set To -=> ", &ConfigRecord::sysopName,
     "Enter Sysop Name -=> ", kSysopNameMax, false, "sysop"},
    {'B', "[B]BS Name           :  Currently Set To -=> ", &ConfigRecord::bbsName,
     "Enter BBS Name -=> ", kBbsNameMax, false, "bbs"},
    {'Z', "[Z]K Directory       :  Currently Set To -=> ", &ConfigRecord::gameDir,
     "Enter Zelkarn Dir -=> ", kDirMax, true, "game_dir"},
    {'D', "BBS [D]irectory      :  Currently Set To -=> ", &ConfigRecord::bbsDir,
     "Enter BBS Directory -=> ", kDirMax, true, "bbs_dir"},
};

} // namespace

std::span<const Setting> editableSettings() {
    return kSettings;
}

void storeSetting(ConfigRecord& record, const Setting& setting, std::string_view value) {
    storeText(record.*setting.field, value, setting.longest);
    if (setting.directory) AddTrailingBackslash(record.*setting.field);
}

void AddTrailingBackslash(std::string& dir) {
    if (!dir.empty() && dir.back() == '\\') return;
    // A full text stays without a backslash rather than outgrow its field; an empty one becomes a
    // lone backslash.
    if (dir.size() < kDirMax) dir += '\\';
}

} // namespace zk::config
