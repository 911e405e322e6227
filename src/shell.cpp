// SPDX-License-Identifier: GPL-2.0-or-later
// A shell command in the foreground.
#include "shell.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <curses.h>

#include "library.h"
#include "main_track.h"
#include "player.h"
#include "track.h"
#include "util.h"
#include "view.h"

namespace vorl {

// Read at each run, so a replacement set at any time serves the next one. The command still gets
// "sh" as its argument zero.
const char* shell_program = "/bin/sh";

bool shell_paths(std::vector<std::string>* words, std::vector<std::string>* paths,
                 std::string* why)
{
    std::string flag;
    // Only the first word can be the flag, and it is removed even when no path is found
    // afterwards.
    if (!words->empty() && ((*words)[0] == "-p" || (*words)[0] == "-l")) {
        flag = (*words)[0];
        words->erase(words->begin());
    }
    if (flag == "-p") {
        if (player == nullptr || player->track == nullptr) {
            *why = "Nothing is playing";
            return false;
        }
        paths->emplace_back(player->track->fpath);
    } else if (flag == "-l") {
        for (const struct track* t : tracks_shown)
            paths->emplace_back(t->fpath);
        // Paths are appended and never cleared, so the caller must pass an empty list for this
        // test to mean that nothing is listed.
        if (paths->empty()) {
            *why = "No tracks listed";
            return false;
        }
    } else {
        // An empty list is caught here too: index 0 is not below size 0.
        if (track_cursor.index < 0 || static_cast<size_t>(track_cursor.index) >= tracks_shown.size()) {
            *why = "No track under the cursor";
            return false;
        }
        paths->emplace_back(tracks_shown[static_cast<size_t>(track_cursor.index)]->fpath);
    }
    return true;
}

bool shell_run(const std::string& command, const std::vector<std::string>& paths,
               std::string* report)
{
    size_t bytes = 0;
    // The extra byte is each path's terminating null: paths of 10 and 20 bytes count as 32.
    for (const std::string& p : paths)
        bytes += p.size() + 1;
    if (bytes > shell_args_max) {
        *report = "run: " + std::to_string(paths.size()) +
                  " paths are too many for one command";
        return false;
    }
    // "vorl" becomes $0, so the first path is $1 and "$@" holds the paths alone. The pointers
    // borrow from command and paths, which must stay unchanged until the exec.
    std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>(command.c_str()), const_cast<char*>("vorl")};
    for (const std::string& p : paths)
        argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);

    // Curses may not have started, or may have left the screen already; then it is neither ended
    // here nor marked for redrawing below.
    bool screen = stdscr != nullptr && !isendwin();
    if (screen)
        endwin();
    // As system() does: while the command has the terminal, its signal keys are the command's.
    struct sigaction ignore = {}, was_int = {}, was_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &was_int);
    sigaction(SIGQUIT, &ignore, &was_quit);
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so without these resets the command could
        // not be interrupted from the keyboard.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTSTP, SIG_DFL);
        execv(shell_program, argv.data());
        // Reached only when the exec failed. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied output buffers.
        _exit(127);
    }
    int status = 0;
    if (pid > 0) {
        // A signal to this process can interrupt the wait, which then starts again.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Restored before the fork's result is looked at, so a failed start also gets its signal
    // handling back.
    sigaction(SIGINT, &was_int, nullptr);
    sigaction(SIGQUIT, &was_quit, nullptr);
    // The next frame takes the terminal back and draws it whole.
    if (screen)
        clearok(curscr, TRUE);
    if (pid < 0) {
        *report = "run: cannot start the shell";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        *report = "Ran on " + std::to_string(paths.size()) +
                  (paths.size() == 1 ? " song" : " songs");
        return true;
    }
    *report = WIFEXITED(status) ? "run: exit status " + std::to_string(WEXITSTATUS(status))
                                : "run: ended by signal " + std::to_string(WTERMSIG(status));
    return false;
}

} // namespace vorl
