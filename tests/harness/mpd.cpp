// SPDX-License-Identifier: GPL-2.0-or-later
#include "mpd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mpd/client.h>

#include "eventually.h"
#include "server.h"
#include "wav.h"

// Runs a private mpd process inside a temporary directory. The constructor writes the
// configuration and calls spawn, which returns only once the server answers on its unix socket and
// the first database update is over, or else reports a test failure and throws. The configuration
// and database paths stay the same for the object's life, so a server ended by kill or stop_now
// can be started again on them. pid_ ties these steps together: it is -1 while no server runs,
// which makes stopping a no-op and lets start spawn.
extern char** environ;

namespace vorl::test {

namespace {

std::string find_mpd()
{
    if (const char* path = getenv("PATH")) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            // An empty element of PATH means the current directory, so PATH=":/usr/bin" tries
            // "./mpd" first and "/usr/bin/mpd" second.
            std::string candidate = (dir.empty() ? "." : dir) + "/mpd";
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    if (access("/usr/bin/mpd", X_OK) == 0)
        return "/usr/bin/mpd";
    return "";
}

// A file that cannot be opened gives an empty string, so a failure message can be built even
// before the log exists. 2,500 bytes come back as "..." and the last 2,000.
std::string file_tail(const std::string& path, size_t max_bytes = 2000)
{
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() > max_bytes)
        all = "..." + all.substr(all.size() - max_bytes);
    return all;
}

// Waits up to timeout_ms for pid to end; true once it is reaped.
bool reap(pid_t pid, int timeout_ms)
{
    return eventually(
        [&] {
            int status;
            // WNOHANG returns 0 while the child still runs, which keeps the polling going. ECHILD
            // means there is no such child left to wait for, and that counts as ended too.
            pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        },
        timeout_ms);
}

void stop(pid_t pid)
{
    // The guard matters beyond saving work: kill with pid -1 signals every process the user may
    // signal, and with 0 the test's own process group.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!reap(pid, 5000)) {
        ::kill(pid, SIGKILL);
        reap(pid, 5000);
    }
}

// Polls the server's status until no database update runs (or the status fails, which view
// reports).
void wait_update(mpd_connection* c, int timeout_ms)
{
    bool done = eventually(
        [&] {
            // A failed status request leaves the state unknown, and polling stops there instead of
            // repeating the same failure until the time is up.
            server_view v = view(c);
            return v.state == MPD_STATE_UNKNOWN || v.update_id == 0;
        },
        timeout_ms);
    if (!done)
        ADD_FAILURE() << "mpd database update did not finish within " << timeout_ms / 1000 << " s";
}

} // namespace

Mpd::Mpd(const Options& opts)
{
    std::string mpd = find_mpd();
    if (mpd.empty()) {
        ADD_FAILURE() << "mpd is not installed (looked on PATH and at /usr/bin/mpd); "
                         "`make test` installs it";
        throw std::runtime_error("mpd is not installed");
    }

    std::string music = opts.music_dir.empty() ? dir_ / "music" : opts.music_dir;
    make_dirs(music);
    music_ = music;
    make_dirs(dir_ / "playlists");
    socket_ = dir_ / "s";
    log_ = dir_ / "log";
    // Ten minutes for every 200,000 tracks.
    if (opts.big_library)
        scan_ms_ = static_cast<int>(600000LL * std::max(opts.big_library_tracks, 200000) / 200000);
    std::string conf = dir_ / "mpd.conf";
    {
        // The block closes the stream, so the whole configuration is on disk before spawn hands
        // its path to mpd.
        std::ofstream out(conf);
        out << "music_directory \"" << music << "\"\n"
            << "playlist_directory \"" << (dir_ / "playlists") << "\"\n"
            << "db_file \"" << (dir_ / "db") << "\"\n"
            << "state_file \"" << (dir_ / "state") << "\"\n"
            << "pid_file \"" << (dir_ / "pid") << "\"\n"
            << "log_file \"" << log_ << "\"\n"
            << "bind_to_address \"" << socket_ << "\"\n";
        if (opts.tcp_port != 0)
            out << "bind_to_address \"127.0.0.1\"\n"
                << "port \"" << opts.tcp_port << "\"\n";
        // TCP clients start with no permission until they send the password. Connections through
        // the unix socket send none, so local_permissions has to grant them everything explicitly.
        if (!opts.password.empty())
            out << "password \"" << opts.password << "@read,add,control,admin\"\n"
                << "default_permissions \"\"\n"
                << "local_permissions \"read,add,control,admin\"\n";
        out << "zeroconf_enabled \"no\"\n"
            << "auto_update \"no\"\n"
            << "restore_paused \"yes\"\n"
            << "filesystem_charset \"UTF-8\"\n";
        if (opts.log_requests)
            out << "log_level \"verbose\"\n";
        if (opts.stickers)
            out << "sticker_file \"" << (dir_ / "sticker.sql") << "\"\n";
        if (opts.max_queue > 0)
            out << "max_playlist_length \"" << opts.max_queue << "\"\n";
        // The output buffer grows with the library but never falls below 65536: 100,000 tracks
        // give 65536 and 400,000 give 131072. The product needs 64 bits, since 65536 times 200,000
        // is already past the range of an int.
        if (opts.big_library)
            out << "max_playlist_length \"" << opts.big_library_tracks << "\"\n"
                << "max_output_buffer_size \""
                << 65536LL * std::max(opts.big_library_tracks, 200000) / 200000 << "\"\n";
        out << "audio_output {\n"
            << "    type \"null\"\n"
            << "    name \"null\"\n"
            << "    mixer_type \"" << (opts.mixer ? "software" : "none") << "\"\n"
            << "}\n";
    }

    mpd_path_ = mpd;
    conf_ = conf;
    spawn();
}

void Mpd::spawn()
{
    std::string mpd = mpd_path_;
    std::string conf = conf_;
    std::string out_path = dir_ / "stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order added, so descriptor 1 must already be the output file here;
    // copied earlier, stderr would go to the test's own stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a Ctrl-C meant for a test's child must not stop the server.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string arg_no_daemon = "--no-daemon";
    char* argv[] = {mpd.data(), arg_no_daemon.data(), conf.data(), nullptr};
    int rc = posix_spawn(&pid_, mpd.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself and does not report through errno. pid_ is reset
    // because its value is unspecified after a failure.
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << mpd << ": " << strerror(rc);
        throw std::runtime_error("cannot start mpd");
    }

    std::string why;
    conn_ptr c;
    bool answered = eventually(
        [&] {
            int status;
            // Returning true here only ends the polling; the text in why is what marks the
            // failure. The child has just been reaped, so pid_ must be forgotten before anything
            // signals a number the system may give to another process.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why = "mpd exited during start-up";
                return true;
            }
            // The socket file is a cheap first test but no proof of a running server, as one that
            // was killed can leave its file behind. Only a successful connection counts.
            if (access(socket_.c_str(), F_OK) != 0)
                return false;
            c.reset(mpd_connection_new(socket_.c_str(), 0, 1000));
            return c != nullptr && mpd_connection_get_error(c.get()) == MPD_ERROR_SUCCESS;
        },
        10000);
    if (answered && why.empty()) {
        // The second for connecting keeps the tries coming while the server starts; its
        // answers, though, get the time every other client here gives them: a server on a busy
        // machine may take longer than a second over its first status.
        mpd_connection_set_timeout(c.get(), 5000);
        // A fresh database starts with a scan of the music directory; until it ends, songs in
        // the library are unknown.
        wait_update(c.get(), scan_ms_);
        return;
    }
    if (why.empty())
        why = "mpd did not answer on " + socket_ + " within 10 s";
    // When the constructor throws, the destructor does not run, so the process has to be ended
    // here or it would outlive the test. If it already exited, pid_ is -1 and this does nothing.
    stop(pid_);
    pid_ = -1;
    ADD_FAILURE() << why << "\n--- log ---\n"
                  << file_tail(log_) << "\n--- output ---\n"
                  << file_tail(out_path);
    throw std::runtime_error(why);
}

void Mpd::stop_now()
{
    stop(pid_);
    pid_ = -1;
}

void Mpd::start()
{
    if (pid_ <= 0)
        spawn();
}

// The body runs before the members are destroyed, so dir_ still exists while the server shuts down
// and writes its state.
Mpd::~Mpd()
{
    stop(pid_);
}

mpd_connection* Mpd::connect(int timeout_ms) const
{
    // Ownership passes to the caller. After a failed connection the pointer still carries the
    // error, so the caller should check that as well as null.
    return server_connect(socket_, timeout_ms).release();
}

void Mpd::update_db() const
{
    conn_ptr c(connect());
    if (!c || mpd_connection_get_error(c.get()) != MPD_ERROR_SUCCESS)
        return;
    // The update's job number is above zero, so 0 can only mean that the request failed.
    if (mpd_run_update(c.get(), nullptr) == 0) {
        ADD_FAILURE() << "mpd update failed: " << mpd_connection_get_error_message(c.get());
        return;
    }
    wait_update(c.get(), scan_ms_);
}

void Mpd::wait_updates() const
{
    conn_ptr c(connect());
    if (c && mpd_connection_get_error(c.get()) == MPD_ERROR_SUCCESS)
        wait_update(c.get(), scan_ms_);
}

// The global kill needs its :: prefix throughout this class, because this member hides it. SIGKILL
// gives the server no chance to save its state, unlike stop_now.
void Mpd::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    reap(pid_, 5000);
    pid_ = -1;
}

void write_wav(const std::string& path, double seconds, double freq)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        make_dirs(parent.string());
    // The full qualification picks the function that writes the file; the bare name would find
    // this wrapper.
    if (!vorl::tools::write_wav(path, seconds, freq))
        ADD_FAILURE() << "cannot write WAV file " << path;
}

} // namespace vorl::test
