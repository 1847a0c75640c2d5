// zkconfig on a real terminal: tmux at 80 x 25 drives the main menu and the settings editor.
#include "tests/support.h"

#include <filesystem>
#include <gtest/gtest.h>

using zk::test::TempDir;
using zk::test::TmuxPane;

TEST(ConfigScreen, MenuAndSettingsEditorInTheirColoursAndTheTerminalRestored) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe Sysop\r\nThe Dungeon\r\n\r\nC:\\GAME\\\r\n\r\n");
    std::filesystem::create_directories(dir / "C:/GAME");
    TmuxPane pane(dir.path(), "printf 'shell output\\r\\n'", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));

    auto text = pane.lines();
    EXPECT_EQ(zk::test::trimmed(text[0]), "Zelkarn Config Menu");
    EXPECT_EQ(zk::test::trimmed(text[7]), "[Q]uit & Save Config");
    EXPECT_EQ(text[9], "Your Command Great Warrior -=>");
    EXPECT_EQ(pane.cursor(), std::make_pair(31, 9));
    auto coloured = pane.lines(true);
    EXPECT_EQ(coloured[0].rfind("\x1b[90mZelkarn Config Menu", 0), 0u) << coloured[0];

    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn to your System"));
    text = pane.lines();
    EXPECT_EQ(zk::test::trimmed(text[3]), "[S]ysop Name         :  Currently Set To -=> Joe Sysop");
    EXPECT_EQ(text[3].substr(45, 9), "Joe Sysop");
    EXPECT_EQ(text[5].substr(45, 8), "C:\\GAME\\");
    EXPECT_EQ(zk::test::trimmed(text[6]), "BBS [D]irectory      :  Currently Set To -=>");
    EXPECT_EQ(zk::test::trimmed(text[7]), "[Q]uit To Main");
    coloured = pane.lines(true);
    EXPECT_NE(coloured[3].find("-=> \x1b[97mJoe Sysop"), std::string::npos) << coloured[3];
    EXPECT_NE(coloured[4].find("\x1b[90m[B]BS Name"), std::string::npos) << coloured[4];

    // Backspace erases on the screen and in the entry; cursor keys type nothing.
    pane.typeLine("b");
    ASSERT_TRUE(pane.waitForText("Enter BBS Name -=>"));
    pane.sendKeys("Dunx");
    ASSERT_TRUE(pane.waitForText("Enter BBS Name -=> Dunx"));
    pane.sendKey("Left");
    pane.sendKey("Up");
    pane.sendKeys("\x7f");
    ASSERT_TRUE(pane.waitForLine(10, "Enter BBS Name -=> Dun"));
    pane.typeLine("");
    ASSERT_TRUE(pane.waitForText("Currently Set To -=> Dun"));
    EXPECT_EQ(zk::test::trimmed(pane.lines()[4]),
              "[B]BS Name           :  Currently Set To -=> Dun");

    pane.typeLine("q");
    ASSERT_TRUE(pane.waitForText("Zelkarn Config Menu"));
    pane.typeLine("q");
    EXPECT_EQ(pane.waitForExit(), 0);
    for (const std::string& line : pane.lines()) EXPECT_EQ(zk::test::trimmed(line), "");
    EXPECT_EQ(pane.cursor(), std::make_pair(0, 0));
    EXPECT_TRUE(pane.terminalIsCooked());
    EXPECT_EQ(zk::test::readFile(dir / "C:/GAME/zelkarn.cfg"),
              "Joe Sysop\r\nDun\r\n\r\nC:\\GAME\\\r\n\r\n");
}

TEST(ConfigScreen, CtrlCEndsWithoutSavingAndRestoresTheTerminal) {
    TempDir dir;
    zk::test::writeFile(dir / "zelkarn.cfg", "Joe\r\n");
    TmuxPane pane(dir.path(), "true", zk::test::kConfigPath);
    ASSERT_TRUE(pane.waitForText("Your Command Great Warrior -=>"));
    pane.typeLine("c");
    ASSERT_TRUE(pane.waitForText("Configure Zelkarn"));
    pane.typeLine("s");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=>"));
    pane.sendKeys("Nobody");
    ASSERT_TRUE(pane.waitForText("Enter Sysop Name -=> Nobody"));
    pane.sendKeys("\x03");
    EXPECT_EQ(pane.waitForExit(), 255);
    EXPECT_EQ(zk::test::trimmed(pane.lines()[10]), "Enter Sysop Name -=> Nobody^C");
    EXPECT_EQ(zk::test::readFile(dir / "zelkarn.cfg"), "Joe\r\n");
    EXPECT_TRUE(pane.terminalIsCooked());
}
