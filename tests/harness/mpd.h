// SPDX-License-Identifier: GPL-2.0-or-later
// A real, private MPD server for tests and benchmarks: generated config, unix socket in a temp
// dir, "null" audio output, its own database, state, pid and log files. Stopped by its PID when the
// object goes away. Construction fails the test with a clear message when mpd is not installed or
// does not answer.
#pragma once

#include <string>
#include <sys/types.h>

#include "tempdir.h"

struct mpd_connection;

namespace vorl::test {

class Mpd {
  public:
    struct Options {
        std::string
            music_dir;     // the server's music directory (the test's library); empty: a temp dir
        bool mixer = true; // software mixer on the null output; false: no volume at all
        bool log_requests = false; // every request in the log (log()), to count them
        // Room for a library of up to big_library_tracks tracks: a queue that holds it whole,
        // answers that list it in one, and minutes for the first scan.
        bool big_library = false;
        int big_library_tracks = 200000;
        // Also listening on 127.0.0.1 at this TCP port (0: the unix socket only).
        int tcp_port = 0;
        // A password the TCP clients need for anything (the unix socket's clients need none).
        std::string password = {};
        // The longest queue the server takes (0: its default).
        int max_queue = 0;
        // A sticker database of its own, so that clients can keep values on songs (ratings).
        bool stickers = false;
    };

    explicit Mpd(const Options& opts);
    Mpd() : Mpd(Options{}) {}
    ~Mpd();
    Mpd(const Mpd&) = delete;
    Mpd& operator=(const Mpd&) = delete;

    const std::string& socket() const
    {
        return socket_;
    } // the value for MPD_HOST
    const std::string& music_dir() const
    {
        return music_;
    }
    pid_t pid() const
    {
        return pid_;
    }
    // The server's log file: what it did not understand or refused shows there.
    const std::string& log() const
    {
        return log_;
    }
    // A fresh client connection (server_connect); the caller frees it.
    struct mpd_connection* connect(int timeout_ms = 5000) const;
    // Asks the server to rescan its music directory and waits until the update is done.
    void update_db() const;
    // Waits until no database update runs, as long as a scan may take (the test fails after).
    void wait_updates() const;
    // Ends the server at once (SIGKILL) and reaps it.
    void kill();
    // Ends the server as a service manager does (it saves its state) and reaps it.
    void stop_now();
    // Starts the server again on the same configuration, socket and database, after kill or
    // stop_now; waits until it answers.
    void start();

  private:
    TempDir dir_;
    std::string socket_;
    std::string music_;
    std::string log_;
    int scan_ms_ = 30000; // the longest a database update may take
    pid_t pid_ = -1;
    std::string mpd_path_;
    std::string conf_;
    void spawn();
};

// A short real WAV tone at path (creating parent directories); for libraries that really play.
void write_wav(const std::string& path, double seconds = 30.0, double freq = 440.0);

} // namespace vorl::test
