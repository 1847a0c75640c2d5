// zkmaint --door: the BBS's door command, run while the game's player.dat is held against
// nights, so that no night runs while a player is in the game, under any emulator.
#pragma once

#include <string>
#include <vector>

namespace zk::maint {

// Holds the night off (a read lock on the run lock's byte of player.dat in gameDirectory,
// "" for the current one) and runs command where zkmaint was started, with every descriptor
// and the environment the BBS gave, and waits for it. When the hold cannot be had the
// command runs all the same and one stderr line says why: a player is never kept out.
// Returns the exit status: the command's (128 + n after signal n), 127 when it cannot be
// found and 126 when it cannot be run (as env(1) ends), or 128 + n when a break signal ended
// the wait for a night.
int runDoor(const std::string& gameDirectory, const std::vector<std::string>& command);

} // namespace zk::maint
