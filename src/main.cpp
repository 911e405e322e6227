// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up, the main loop, the global keys and shutdown.
#include "main.h"

#include "details.h"
#include "main_columns.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>
#include <unistd.h>

#include <term.h>

#include "history.h"
#include "import.h"
#include "manifest.h"
#include "main_mouse.h"
#include "main_play.h"
#include "main_rc.h"
#include "hooks.h"
#include "player.h"
#include "remote.h"
#include "settings.h"
#include "util.h"

namespace vorl {

static volatile sig_atomic_t sigint_caught;

static int curses_up;
// From the arguments: the lines `vorl -c` sends, and the control socket's path (empty: the
// default).
static std::vector<std::string> client_lines;
static std::string socket_path;
// Set once the start-up file has run: the socket it asks for opens after it, not line by line.
static bool started;

// `set remote`: listens on the control socket or stops; a socket that cannot be made leaves the
// setting off, with the reason.
static std::string remote_apply(bool* ok)
{
    if (!started)
        return "";
    if (!setting_value(SET_REMOTE)) {
        remote_close();
        return "";
    }
    if (remote_listening())
        return "";
    std::string why = remote_listen(socket_path);
    if (!remote_listening()) {
        *ok = false;
        return why.empty() ? "no control socket" : why;
    }
    return why;
}

void panes_init(void)
{
    pane_init(&pane_left, tag_input, tag_vis);
    pane_init(&pane_right, track_input, track_vis);
    pane_init(&pane_bot, cmd_input, cmd_vis);
    pane_init(&pane_help, help_input, help_vis);
}

// The signals that end the run, all the same orderly way (the terminal restored, the server left
// stopped and empty): the terminal's signal keys Ctrl-C and Ctrl-\, which are live while the
// program runs, a terminal that goes away, and a request to stop (kill, a desktop's log-out).
// Ctrl-Z stops and resumes through the loop (suspend); a resize comes as a key of its own.
static constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

static void on_sigint(int)
{
    sigint_caught = 1;
}

static volatile sig_atomic_t sigtstp_caught;

static void on_sigtstp(int)
{
    sigtstp_caught = 1;
}

// Installed before curses starts, so that curses keeps its own handler out: that one redraws from
// inside the signal, in the middle of whatever the loop was doing (a resize, a rescan). A program
// started with Ctrl-Z ignored keeps it ignored.
static void sigtstp_catch(void)
{
    struct sigaction was = {};
    sigaction(SIGTSTP, nullptr, &was);
    if (was.sa_handler == SIG_IGN)
        return;
    struct sigaction sa = {};
    sa.sa_handler = on_sigtstp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl-Z (SIGTSTP), acted on between turns: the terminal is given back, the process stops as
// the default action does (a process group without a shell to resume it is not stopped), and on
// resume curses takes the terminal again at whatever size it has now. Whether it was asked.
static bool suspend_if_asked(void)
{
    if (!sigtstp_caught)
        return false;
    sigtstp_caught = 0;
    endwin();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    sigtstp_catch();
    struct winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    return true;
}

// A signal that ends the run ends it at once, even while the program waits for the server.
static bool run_ending(void)
{
    return sigint_caught != 0;
}

// A key typed while a command waits for a server that is not answering ends that wait, so that
// the loop takes the key (q quits); counted in bytes of input not yet read.
static int input_waiting(void)
{
    int n = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &n) == 0 ? n : 0;
}

// The server has just gone quiet while a command waits for it: the status line says so at once,
// as the loop cannot draw before the wait ends.
static void notice_draw(void)
{
    if (!curses_up || isendwin() || !pane_bot.active)
        return;
    pane_bot.update(&pane_bot, pane_sel == &pane_bot);
    wnoutrefresh(pane_bot.win);
    doupdate();
}

static void end_if_signalled(void)
{
    if (sigint_caught)
        exit(2);
}

// Once the terminal has hung up every key wait returns at once; without this the loop would spin.
static bool terminal_gone(void)
{
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Whether a key waits to be read: the socket's lines give way to it.
static bool key_typed(void)
{
    return input_waiting() > 0;
}

// The wait for a key: on the terminal and the control socket together, at most a tenth of a
// second (the player's idle poll). Curses reads without waiting (it may hold keys already read);
// the wait itself is a poll of our own, so that a line from the socket wakes the loop at once.
// *remote_ran is set when a line from the socket ran. CH_NONE when no key came.
static wint_t key_wait(bool* remote_ran)
{
    wint_t c;
    if (wget_wch(stdscr, &c) != ERR)
        return c;
    std::vector<struct pollfd> fds = {{STDIN_FILENO, POLLIN, 0}};
    // While readers work, their answers end the wait as a key does.
    if (details_fd() >= 0 && !details_filled())
        fds.push_back({details_fd(), POLLIN, 0});
    size_t remote_at = fds.size();
    remote_pollfds(&fds);
    int wait = 100;
    for (int due : {remote_wait_ms(), hooks_wait_ms()})
        wait = due >= 0 && due < wait ? due : wait;
    if (poll(fds.data(), fds.size(), wait) < 0) {
        for (struct pollfd& p : fds)
            p.revents = 0;
    }
    // Served after a timeout too: that is when silent clients are dropped.
    if (remote_serve(fds, remote_at, key_typed))
        *remote_ran = true;
    if (wget_wch(stdscr, &c) != ERR)
        return c;
    if (terminal_gone())
        sigint_caught = 1;
    return CH_NONE;
}

[[noreturn]] static void refuse(const std::string& why)
{
    fprintf(stderr, "vorl: %s\n", why.c_str());
    exit(1);
}

// What start-up cannot work with is refused before anything touches the terminal or the server.
// Keys come from standard input: from anything but a terminal every key wait would return at
// once, for ever. Curses draws by moving the cursor: a terminal type without cursor motion would
// get a blank screen that still plays, and one curses does not know would end start-up with
// curses' own message.
static void startup_check(void)
{
    if (!isatty(STDIN_FILENO))
        refuse("standard input is not a terminal");
    const char* type = getenv("TERM");
    if (type == nullptr || *type == '\0')
        refuse("TERM is not set");
    // Shown as a name is, so that the message carries no control bytes of its own.
    char* shown = sanitized(type);
    std::string name(shown);
    free(shown);
    int found = 0;
    if (setupterm(type, STDOUT_FILENO, &found) != OK)
        refuse("terminal type " + name + " is not known");
    const char* cup = tigetstr("cup");
    bool moves = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!moves)
        refuse("terminal type " + name + " cannot move the cursor");
}

// What the now-playing and status lines show. An idle turn that leaves it as it was has nothing
// new to draw, so it draws nothing.
struct player_shown {
    int state = -1;
    int volume = 0;
    unsigned int time_pos = 0;
    unsigned int time_end = 0;
    bool timed = false;
    const struct track* track = nullptr;
    std::string name; // another client's song has no track
    std::string msg;

    bool operator==(const player_shown&) const = default;
};

static player_shown player_shown_now(void)
{
    player_shown now;
    now.state = player->state;
    now.volume = player->volume;
    now.time_pos = player->time_pos;
    now.time_end = player->time_end;
    now.timed = player->timed;
    now.track = player->track;
    if (player->track == nullptr)
        now.name = player_song_name();
    if (player->msg != nullptr)
        now.msg = player->msg;
    return now;
}

// A failing assertion takes the screen down before it writes, so that its message stays on the
// terminal instead of vanishing with the alternate screen.
static void screen_down(void)
{
    if (curses_up && !isendwin())
        endwin();
}

std::string names_start(void)
{
    std::string note;
    int names = setting_value(SET_NAMES);
    if (names == NAMES_SET_UTF8 || names == NAMES_SET_AUTO) {
        setlocale(LC_ALL, "");
        // Numbers keep the POSIX form: the server's answers are parsed with the C library.
        setlocale(LC_NUMERIC, "C");
        const char* codeset = nl_langinfo(CODESET);
        if (strcmp(codeset, "UTF-8") == 0) {
            names_mode = NAMES_UTF8;
        } else if (names == NAMES_SET_AUTO) {
            setlocale(LC_ALL, "C"); // auto takes ascii without a word
        } else {
            note = std::string("names=utf8 needs a UTF-8 locale, not ") + codeset +
                   ": names stay ascii";
            setlocale(LC_ALL, "C");
            bool ok;
            setting_set("names", "ascii", &ok);
        }
    }
    setting_fix(SET_NAMES);
    return note;
}

// New columns: the filter matches what they show, and the list is drawn again.
static void columns_changed(void)
{
    columns_apply();
    view_filter_shows = columns_detailed() ? columns_show : nullptr;
    view_filter_record = columns_detailed() ? columns_record_shows : nullptr;
    view_apply();
}

void settings_actions_register(void)
{
    setting_action_set(SET_MOUSE, mouse_apply);
    setting_action_set(SET_MATCH, view_apply);
    setting_answer_set(SET_LINKS, links_apply);
    setting_answer_set(SET_PLAYLISTS, links_apply);
    setting_action_set(SET_RATINGS, ratings_apply);
    setting_check_set(SET_PUBLISH_PREFIX, publish_prefix_check);
    setting_action_set(SET_SORT, view_apply);
    setting_action_set(SET_COUNTS, view_apply);
    setting_action_set(SET_COLUMNS, columns_changed);
    setting_check_set(SET_COLUMNS, columns_check);
    setting_action_set(SET_DEDUPE, view_apply);
    setting_answer_set(SET_HISTORY, state_history_apply);
    setting_answer_set(SET_REMEMBER, state_remember_apply);
    setting_answer_set(SET_REMOTE, remote_apply);
}

void init(void)
{
    startup_check();
    quit = 0;
    win_ratio = 0.3f;
    // The start-up file is read first: how names are shown decides the locale, and curses takes
    // the locale's character handling when it starts. Its other lines run at their usual times.
    struct rc_file rc;
    rc_read(&rc, rc_paths());
    rc_run_setting(&rc, "names");
    std::string names_note = names_start();
    sigtstp_catch();
    initscr();
    curses_up = 1;
    // Registered as soon as there is a terminal to give back, so that a stop anywhere in start-up
    // restores it; cleanup copes with whatever is not made yet.
    assert_prepare = screen_down;
    atexit(cleanup);
    alloc_failures_assert();
    for (int sig : ending_signals)
        signal(sig, on_sigint);
    player_hooks = {run_ending, input_waiting, notice_draw};
    raw();
    noecho();
    // cbreak over raw, as half-delay mode was: the terminal's signal keys stay live. Reads never
    // wait: the loop's wait is its own poll (key_wait).
    cbreak();
    wtimeout(stdscr, 0);
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    // Curses switches the terminal to sending its keypad's codes only at the first key wait, after
    // the first frame: a key pressed before then arrives as the terminal's plain code for it, which
    // would otherwise read as Escape and two letters.
    static const struct {
        const char* code;
        int key;
    } plain_keys[] = {{"\033[A", KEY_UP},   {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT},
                      {"\033[D", KEY_LEFT}, {"\033[H", KEY_HOME}, {"\033[F", KEY_END}};
    for (const auto& k : plain_keys)
        define_key(k.code, k.key);
    // Until the screen has once come back from endwin, curses writes its output out after every
    // cursor move, so a frame reaches the terminal in pieces, a write per changed row. Taking the
    // screen down and up once makes every frame one write; before colours start, so that coming
    // back does not reset the terminal's palette; and the first frame clears the screen again, in
    // the colours the styles give the background by then.
    endwin();
    refresh();
    clearok(curscr, TRUE);
    if (colour_wanted())
        start_color();
    curs_set(0);
    leaveok(stdscr, TRUE);
    set_escdelay(0);
    // Every frame is drawn whole: checking for typed-ahead keys costs system calls on every
    // refresh, and a modern terminal takes a frame faster than keys repeat.
    typeahead(-1);

    history = &command_history;
    history_init(&search_history);
    history_init(&command_history);

    styles_init();

    panes_init();
    pane_sel = &pane_left;

    datadir = getenv("VORL_DATA");
    if (datadir == nullptr)
        assert_note("vorl: VORL_DATA is not set: set it to the directory that holds your tag "
                    "directories (see vorl --help)");
    ASSERT(datadir != NULL);

    track_cursor.index = 0;
    tag_cursor.index = 0;
    selection_unmark_all();

    // The start-up file's settings are in force before the library is read; its other lines see
    // the library. Its first failure is the first frame's report.
    settings_actions_register();
    rc_run(&rc, true, run_ending);
    mouse_apply();
    std::string state_note;
    if (setting_value(SET_HISTORY) == HISTORY_KEEP)
        state_note = state_history_load();

    player_init();
    end_if_signalled(); // it came while start-up waited for the server
    data_load();
    // An imported tree's manifest: mapped, not read, so that start-up costs one open.
    manifest_map_open(datadir);
    std::string import_note;
    if (manifest_mapped() && player_music_dir_holds(datadir))
        import_note = "The data directory is inside the server's music directory, which then "
                      "holds every imported link as one more song";
    std::string asides_note = library_asides_note();
    view_apply();
    // The first frame starts at the top of the lists in the order in force; the rebuild keeps each
    // cursor on its record, which for `sort name` from the start-up file is the first one read.
    track_cursor.index = 0;
    tag_cursor.index = 0;
    // The start-up file's own lines (its marks) run over the remembered session.
    if (setting_value(SET_REMEMBER)) {
        std::string why = state_session_load();
        if (!why.empty())
            state_note += (state_note.empty() ? "" : "; ") + why;
    }
    view_counts_hold(true);
    rc_run(&rc, false, run_ending);
    view_counts_hold(false);
    end_if_signalled();
    // The socket is an outside way in: it opens when asked for, by the setting or by --socket.
    std::string remote_note;
    if (setting_value(SET_REMOTE) || !socket_path.empty())
        remote_note = remote_listen(socket_path);
    started = true;
    std::string note;
    for (const std::string* part :
         {&names_note, &import_note, &state_note, &asides_note, &rc.report, &remote_note}) {
        if (!part->empty())
            note += (note.empty() ? "" : "; ") + *part;
    }
    cmd_feedback_set(note);
}

void cleanup(void)
{
    remote_close();
    // The readers stop first: they read the tracks' paths, and exit frees what they use.
    details_stop();
    data_save();
    // Kept however the run ends, told on the terminal once the screen is down.
    std::string state_note;
    if (setting_value(SET_HISTORY) == HISTORY_KEEP && command_history.query != nullptr &&
        search_history.query != nullptr)
        state_note = state_history_save();
    if (setting_value(SET_REMEMBER)) {
        std::string why = state_session_save();
        if (!why.empty())
            state_note += (state_note.empty() ? "" : "; ") + why;
    }
    if (player != nullptr)
        player_free();
    if (search_history.query != nullptr)
        history_free(&search_history);
    if (command_history.query != nullptr)
        history_free(&command_history);
    for (struct pane* pane : panes) {
        if (pane->win != nullptr) {
            delwin(pane->win);
            pane->win = nullptr;
        }
    }
    if (curses_up) {
        // After a failed assertion the screen is already down and its message is on the terminal;
        // ending curses twice would put the cursor back over the message.
        if (!isendwin())
            endwin();
        curses_up = 0;
    }
    if (!state_note.empty())
        fprintf(stderr, "vorl: %s\n", state_note.c_str());
}

// Selects pane; a key that selects a pane while the help screen is open closes it first, so that
// the selected pane is always the one in sight.
static void select_pane(struct pane* pane)
{
    if (help_shown())
        help_close();
    pane_sel = pane;
}

int main_input(wint_t c)
{
    switch (c) {
    case KEY_MOUSE_X10:
    case KEY_MOUSE_SGR:
        return mouse_input(c);
    case ':':
        cmd_open(IMODE_EXECUTE);
        return 1;
    case CH_ESCAPE:
        // Escape that closes the command line goes back as Enter does.
        if (pane_sel == &pane_bot) {
            select_pane(cmd_closed_selects());
            return 1;
        }
        break;
    default:
        break;
    }
    const char* line = key_line(KEYS_GLOBAL, c);
    if (line == nullptr)
        return 0;
    // A key reports nothing: the table's keys act silently, as they always have.
    cmd_exec(line);
    return 1;
}

// Runs the command line a key is bound to; its report stays until the next key.
static void binding_run(const std::string& command)
{
    if (!command.empty())
        cmd_feedback_set(cmd_exec(command).msg);
}

// The place of the bindings overlay the selected pane's keys go to; the command line has none.
static int keys_where_selected(void)
{
    if (pane_sel == &pane_left)
        return KEYS_TAGS;
    if (pane_sel == &pane_right)
        return KEYS_TRACKS;
    if (pane_sel == &pane_help)
        return KEYS_HELP;
    return pane_sel == &pane_bot ? KEYS_CMDLINE : KEYS_GLOBAL;
}

static void dispatch(wint_t c)
{
    if (c != CH_NONE)
        cmd_feedback_clear();
    int where = keys_where_selected();
    // Typing on the command line stays typing: no binding reaches it, nor the keys it declines.
    const std::string* bound = nullptr;
    if (c != CH_NONE && where != KEYS_GLOBAL && where != KEYS_CMDLINE)
        bound = key_bound(where, c);
    if (bound != nullptr) {
        binding_run(*bound);
        return;
    }
    int handled = 0;
    // A selected pane without room on the screen gets no keys.
    if (pane_sel != nullptr && pane_sel->active)
        handled = pane_sel->handle(c);
    if (handled)
        return;
    bound = c != CH_NONE && where != KEYS_CMDLINE ? key_bound(KEYS_GLOBAL, c) : nullptr;
    if (bound != nullptr)
        binding_run(*bound);
    else
        main_input(c);
}

void main_dispatch(wint_t c)
{
    dispatch(c);
    // The turn's one rebuild, when the key changed what the lists are made from.
    view_refresh();
}

static const char usage_text[] =
    "Usage: vorl [--help | --version] [--socket PATH] [-c LINE]...\n"
    "       vorl import SOURCE [--into DIR] [--by FIELDS] [options] (see vorl import --help)\n"
    "Browse a music collection organised in tags and play it through an MPD server.\n"
    "\n"
    "  VORL_DATA    the data directory: a sub-directory per tag, holding track files\n"
    "  MPD_HOST     the server's host name or socket path (password@host)\n"
    "  MPD_PORT     the server's port\n"
    "  MPD_TIMEOUT  seconds to wait for the server's answers\n"
    "\n"
    "  -c LINE        run LINE in the running vorl as if typed after ':' and print\n"
    "                 its answer (-c - : the lines of standard input); exit status 0,\n"
    "                 1 when a line failed, 3 when no vorl is running\n"
    "  --socket PATH  the control socket to listen on, or with -c to reach\n"
    "                 (default $XDG_RUNTIME_DIR/vorl/socket)\n"
    "\n"
    "At start-up vorl runs the commands of the system start-up file,\n"
    "/etc/xdg/vorl/rc (one in each directory of $XDG_CONFIG_DIRS), then the user's,\n"
    "$XDG_CONFIG_HOME/vorl/rc (~/.config/vorl/rc), whose lines win. Press ? in vorl\n"
    "for its keys, commands and settings; man vorl has the details.\n";

int main_args(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(usage_text, stdout);
            return 0;
        }
        if (strcmp(a, "--version") == 0 || strcmp(a, "-V") == 0) {
            printf("vorl %s\n", VORL_VERSION);
            return 0;
        }
        if ((strcmp(a, "-c") == 0 || strcmp(a, "--socket") == 0) && i + 1 == argc) {
            fprintf(stderr, "vorl: %s needs a value (see vorl --help)\n", a);
            return 2;
        }
        if (strcmp(a, "-c") == 0) {
            client_lines.emplace_back(argv[++i]);
            continue;
        }
        if (strcmp(a, "--socket") == 0) {
            socket_path = argv[++i];
            continue;
        }
        fprintf(stderr, "vorl: unknown argument: %s (see vorl --help)\n", escaped(a).c_str());
        return 2;
    }
    return -1;
}

// Draws every pane in sight; *drawn becomes what the player shows now.
static void draw(player_shown* drawn)
{
    *drawn = player_shown_now();
    wrefresh(stdscr);
    // A refresh takes in a size change that came after the layout (curses resizes its
    // screen there and queues the resize event for later), and refreshing windows laid
    // out for another size reads past curses' lines: lay out for the size there is now.
    while (getmaxy(stdscr) != scrh || getmaxx(stdscr) != scrw)
        resize();
    for (struct pane* pane : panes) {
        if (pane->active && !pane_hidden(pane)) {
            pane->update(pane, pane == pane_sel);
            wnoutrefresh(pane->win);
        }
    }
    main_vis();
    doupdate();
}

int main_run(int argc, const char* const* argv)
{
    // The import is a mode of its own: no screen, no server.
    if (argc >= 2 && strcmp(argv[1], "import") == 0)
        return import_main(argc - 1, argv + 1);
    // Arguments are checked before anything touches the terminal or the server.
    int status = main_args(argc, argv);
    if (status >= 0)
        return status;
    // The client needs no terminal and never touches one, nor the server.
    if (!client_lines.empty())
        return remote_client(socket_path, client_lines);
    init();
    wint_t c = KEY_RESIZE;
    bool remote_ran = false;
    player_shown drawn;
    for (;;) {
        player_update();
        end_if_signalled();
        // What play-on queues ahead of the song just polled is there before a key acts on it:
        // a skip lands on the track queued, not past the end of the queue.
        play_ahead_turn();
        end_if_signalled();

        // A line from the control socket changes what the panes show as a key does.
        bool key = c != CH_NONE || remote_ran;
        remote_ran = false;
        // Details that arrived are drawn; an order or a filter by them takes them in, at most
        // once a second while the fill goes on, so that the fill never costs a key its speed.
        if (details_turn()) {
            key = true;
            static struct timespec sorted_at;
            struct timespec now_ts;
            clock_gettime(CLOCK_MONOTONIC, &now_ts);
            bool by_details = setting_value(SET_SORT) >= SORT_ARTIST ||
                              (view_filter_shows != nullptr && !track_filter.empty());
            if (by_details && (details_filled() || now_ts.tv_sec != sorted_at.tv_sec)) {
                sorted_at = now_ts;
                view_apply();
            }
            std::string why = details_note();
            if (!why.empty())
                cmd_feedback_set(why);
        }
        if (c == KEY_RESIZE)
            resize();
        else
            main_dispatch(c);
        play_ahead_turn();
        end_if_signalled(); // a command or the play-ahead may have waited for the server

        // Handlers change what the panes show only on a key; the poll only through the player.
        player_shown now = player_shown_now();
        if (key || now != drawn)
            draw(&drawn);
        // The ratings are read once a frame is up, which they never delay.
        if (stickers_turn())
            draw(&drawn);

        remote_watch_turn();
        hooks_turn();
        // The next poll's answer arrives while we wait, so a key is handled without a round trip.
        player_poll_ahead();
        c = key_wait(&remote_ran);
        end_if_signalled();
        // Back from a stop, the next turn lays the panes out again and draws them whole.
        if (suspend_if_asked()) {
            if (c == CH_NONE)
                c = KEY_RESIZE;
            else
                ungetch(KEY_RESIZE);
        }
        if (quit)
            break;
    }
    return 0;
}

} // namespace vorl
