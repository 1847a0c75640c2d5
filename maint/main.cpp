// zkmaint: the daily maintenance run of the Zelkarn player files.
#include "console/console.h"
#include "maint/maintenance.h"

int main() {
    zk::console::Console con(zk::console::ConsoleOptions{.textLines = 24});
    return zk::maint::runMaintenance(con);
}
