// zkconfig: the menu-driven configuration program of the Zelkarn door game.
#include "config/menus.h"
#include "console/console.h"

int main() {
    zk::console::Console con;
    return zk::config::runConfig(con);
}
