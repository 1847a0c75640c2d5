#include "maint/report.h"

#include <string>

namespace zk::maint {

void reportFailure(console::Console& con, const SlotFailure& failure, std::string_view causeLine) {
    con.writeLine("");
    // Two spaces before "at address": the module name is padded as the game's own report
    // pads it, and that form is exact.
    con.writeLine(std::string(messageText(failure.message)) + " in module ZKMAINT  at address " +
                  host::locationText(failure.where));
    // The screen's lines go out first: where standard output and error are one stream (a
    // unit's journal, "2>&1" in a crontab) the cause line then stands on a line of its own.
    if (!con.outputIsTerminal()) con.flush();
    con.writeCauseLine(causeLine);
    if (con.inputIsTerminal() && con.outputIsTerminal()) {
        con.writeLine("");
        con.writeText("Hit any key to return to system");
        con.waitForKey();
        con.writeLine("");
    }
}

} // namespace zk::maint
