/* The screens of zkconfig's main menu, settings editor, batch file prompts and reset question,
 * drawn with ncurses, for bench/redraw.py's comparison: each screen is erased and drawn again
 * after every Enter, as the program does, and curses sends what it finds changed. Typed keys
 * are echoed with addch; nothing is saved. Built by the bench only (cc ... -lncurses). */
#include <curses.h>
#include <string.h>

enum { kMenu = 1, kValue = 2 };

/* Each 64-byte entry holds up to 63 characters and its terminator, and the editor types straight
   into it. Index i ties a setting to labels[i], entries[i] and keys[i], so the four arrays must
   keep the same order. */
static char settings[4][64] = {"Joe Sysop", "The Dungeon", "C:\\GAME\\", "C:\\BBS\\"};
static const char* labels[4] = {"[S]ysop Name         :  Currently Set To -=> ",
                                "[B]BS Name           :  Currently Set To -=> ",
                                "[Z]K Directory       :  Currently Set To -=> ",
                                "BBS [D]irectory      :  Currently Set To -=> "};
static const char* entries[4] = {"Enter Sysop Name -=> ", "Enter BBS Name -=> ",
                                 "Enter Zelkarn Dir -=> ", "Enter BBS Directory -=> "};
static const char keys[4] = {'S', 'B', 'Z', 'D'};
static const char* prompt = "Your Command Great Warrior -=> ";

static void line(const char* text) {
    int y, x;
    addstr(text);
    getyx(stdscr, y, x);
    (void)x;
    /* The row was read after the text was drawn, so a text that wrapped still gets a fresh row
       below its last one. */
    move(y + 1, 0);
}

/* One typed line, echoed; Enter moves to the next line. */
static void readLine(char* buf, size_t size) {
    size_t n = 0;
    for (;;) {
        /* getch also sends the pending drawing to the terminal, which is why the screens need no
           refresh before waiting for a key. */
        int c = getch();
        if (c == '\r' || c == '\n' || c == KEY_ENTER || c == ERR) break;
        if ((c == 8 || c == 127 || c == KEY_BACKSPACE) && n > 0) {
            int y, x;
            --n;
            getyx(stdscr, y, x);
            /* Writing the space moves the cursor on again, so the move after it is needed to put
               the next character in the freed cell. */
            mvaddch(y, x - 1, ' ');
            move(y, x - 1);
            continue;
        }
        /* One byte stays free for the terminator, so once the buffer is full further keys are
           neither stored nor echoed. The upper bound drops the codes curses gives special keys,
           which lie above 255. */
        if (c >= 32 && c < 256 && n + 1 < size) {
            buf[n++] = (char)c;
            addch((chtype)c);
        }
    }
    buf[n] = '\0';
    int y, x;
    getyx(stdscr, y, x);
    (void)x;
    move(y + 1, 0);
}

/* Only the first character counts: "quit" gives 'Q', since 'q' is 113 and 113 - 32 is 81. An empty
   line gives '\r', which matches no choice, so the caller just draws its screen again. */
static int command(void) {
    char buf[128];
    readLine(buf, sizeof buf);
    int c = buf[0] == '\0' ? '\r' : (unsigned char)buf[0];
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

static void settingsEditor(void) {
    for (;;) {
        erase();
        attrset(COLOR_PAIR(kMenu));
        line("Configure Zelkarn to your System");
        line("*--------------------------------------*");
        line("");
        for (int i = 0; i < 4; ++i) {
            attrset(COLOR_PAIR(kMenu));
            addstr(labels[i]);
            attrset(COLOR_PAIR(kValue));
            line(settings[i]);
        }
        attrset(COLOR_PAIR(kMenu));
        line("[Q]uit To Main");
        line("");
        addstr(prompt);
        int key = command();
        if (key == 'Q') return;
        for (int i = 0; i < 4; ++i) {
            if (keys[i] != key) continue;
            addstr(entries[i]);
            attrset(COLOR_PAIR(kValue));
            /* The entry is overwritten in place, so Enter alone leaves the setting empty. */
            readLine(settings[i], sizeof settings[i]);
        }
    }
}

int main(void) {
    initscr();
    raw();
    noecho();
    nonl();
    start_color();
    /* Needed before the init_pair calls, whose -1 stands for the terminal's own background. */
    use_default_colors();
    init_pair(kMenu, 8, -1);
    init_pair(kValue, 15, -1);
    for (;;) {
        erase();
        attrset(COLOR_PAIR(kMenu));
        line("Zelkarn Config Menu");
        line("*-------------------------*");
        line("");
        line("[C]onfig Zelkarn to Your System");
        line("[M]ake Zelkarn Batch File");
        line("[P]layer Edit");
        line("[R]eset Current Game");
        line("[Q]uit & Save Config");
        line("");
        addstr(prompt);
        char buf[128];
        switch (command()) {
        case 'C':
            settingsEditor();
            break;
        case 'M':
            line("Zelkarn Batch File Generator");
            line("");
            addstr("Filename for batch file (NO PATH)  -=> ");
            readLine(buf, sizeof buf);
            addstr("Path and Drop File to use -=> ");
            readLine(buf, sizeof buf);
            break;
        case 'R':
            addstr("Are you SURE you want to reset the game? [Y/N] ");
            if (command() == 'N') {
                line("Game not reset");
                /* No key is read before the menu's erase, so without this refresh the notice would
                   not reach the terminal. */
                refresh();
                napms(1000);
            }
            break;
        case 'Q':
            erase();
            refresh();
            endwin();
            return 0;
        default:
            break;
        }
    }
}
