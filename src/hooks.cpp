// SPDX-License-Identifier: GPL-2.0-or-later
// The settings' commands on a change of song or state.
#include "hooks.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "details.h"
#include "player.h"
#include "settings.h"
#include "shell.h"
#include "status.h"
#include "track.h"

extern char** environ;

namespace vorl {

namespace {

struct hook_run {
    int setting;      // SET_ON_SONG, SET_ON_STATE
    const char* event; // VORL_EVENT
    pid_t pid = -1;
    int64_t started = 0;
    bool killed = false;
    bool pending = false;
    int64_t pending_at = 0; // when the change it waits to run for came
};

constexpr int64_t details_wait_ms = 500;

struct hooks_state {
    struct hook_run runs[2] = {{SET_ON_SONG, "song"}, {SET_ON_STATE, "state"}};
    bool seen_once = false;
    const struct track* track = nullptr;
    const char* state = nullptr;
} H;

int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string detail(const struct track* t, int text)
{
    return t != nullptr && t->details != nullptr ? t->details->tags.text[text] : "";
}

// The environment of a run: the program's own, with the details in place of any it had.
std::vector<std::string> environment(const char* event)
{
    const struct track* t = player != nullptr ? player->track : nullptr;
    bool timed = player != nullptr && player->timed;
    std::string tags;
    for (const std::string& name : status_song_tags())
        tags += (tags.empty() ? "" : ", ") + name;
    std::vector<std::string> details = {
        std::string("VORL_EVENT=") + event,
        std::string("VORL_FILE=") + (t != nullptr ? t->fpath : ""),
        "VORL_NAME=" + std::string(t != nullptr ? t->name : ""),
        "VORL_TITLE=" + detail(t, TC_TITLE),
        "VORL_ARTIST=" + detail(t, TC_ARTIST),
        "VORL_ALBUM=" + detail(t, TC_ALBUM),
        "VORL_TAGS=" + tags,
        std::string("VORL_STATE=") + status_state(),
        "VORL_ELAPSED=" + std::to_string(timed ? player->time_pos : 0),
        "VORL_DURATION=" + std::to_string(timed ? player->time_end : 0),
    };
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; e++) {
        bool ours = false;
        for (const std::string& d : details)
            ours = ours || strncmp(*e, d.c_str(), d.find('=') + 1) == 0;
        if (!ours)
            env.emplace_back(*e);
    }
    env.insert(env.end(), details.begin(), details.end());
    return env;
}

void start(struct hook_run* run)
{
    run->pending = false;
    const char* command = setting_text(run->setting).c_str();
    if (*command == '\0')
        return;
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> env = environment(run->event);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(command), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execve(shell_program, argv, envp.data());
        _exit(127);
    }
    if (pid < 0)
        return;
    run->pid = pid;
    run->started = now_ms();
    run->killed = false;
}

} // namespace

void hooks_turn(void)
{
    const struct track* track = player != nullptr ? player->track : nullptr;
    const char* state = status_state();
    if (!H.seen_once) {
        H.seen_once = true;
        H.track = track;
        H.state = state;
    }
    int64_t now = now_ms();
    if (track != H.track && track != nullptr) {
        H.runs[0].pending = true;
        H.runs[0].pending_at = now;
        // Its details are asked for now, where they are read at all.
        if (details_started() && track->details == nullptr)
            details_want(&player->track, 1);
    }
    if (state != H.state) {
        H.runs[1].pending = true;
        H.runs[1].pending_at = now;
    }
    H.track = track;
    H.state = state;
    for (struct hook_run& run : H.runs) {
        if (run.pid > 0) {
            int status;
            pid_t r = waitpid(run.pid, &status, WNOHANG);
            if (r == run.pid || (r < 0 && errno == ECHILD)) {
                run.pid = -1;
            } else if (!run.killed && now - run.started > hook_time_max_ms) {
                // Its whole session: what the shell started goes with it.
                kill(-run.pid, SIGKILL);
                kill(run.pid, SIGKILL);
                run.killed = true;
            }
        }
        // A new song's run waits a little for its details, which are read in the background.
        bool details_due = track == nullptr || track->details != nullptr || !details_started() ||
                           now - run.pending_at >= details_wait_ms;
        if (run.pid < 0 && run.pending && (run.setting != SET_ON_SONG || details_due))
            start(&run);
    }
}

int hooks_wait_ms(void)
{
    int64_t soonest = -1;
    int64_t now = now_ms();
    for (const struct hook_run& run : H.runs) {
        if (run.pid > 0) {
            // A run that ends is noticed within the loop's idle wait; one that hangs at its limit.
            int64_t due = run.killed ? now + 100 : run.started + hook_time_max_ms + 1;
            soonest = soonest < 0 || due < soonest ? due : soonest;
        }
    }
    if (soonest < 0)
        return -1;
    return soonest <= now ? 0 : static_cast<int>(soonest - now);
}

} // namespace vorl
