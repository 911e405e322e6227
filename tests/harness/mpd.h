// A real, private MPD server for tests: generated config, unix socket in a temp dir, "null" audio
// output, its own database, state, pid and log files. Stopped by its PID when the object goes away.
// Construction fails the test with a clear message when mpd is not installed or does not answer.
#pragma once

#include <string>
#include <sys/types.h>

#include "tempdir.h"

struct mpd_connection;

namespace vorl::test {

class Mpd {
  public:
    struct Options {
        std::string music_dir; // the server's music directory (the test's library); empty: a temp dir
        bool mixer = true;     // software mixer on the null output; false: no volume at all
    };

    explicit Mpd(const Options& opts);
    Mpd() : Mpd(Options{}) {}
    ~Mpd();
    Mpd(const Mpd&) = delete;
    Mpd& operator=(const Mpd&) = delete;

    const std::string& socket() const { return socket_; } // the value for MPD_HOST
    pid_t pid() const { return pid_; }
    // A fresh client connection (server_connect); the caller frees it.
    struct mpd_connection* connect() const;
    // Asks the server to rescan its music directory and waits until the update is done.
    void update_db() const;
    // Ends the server at once (SIGKILL) and reaps it.
    void kill();

  private:
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

// A short real WAV tone at path (creating parent directories); for libraries that really play.
void write_wav(const std::string& path, double seconds = 30.0, double freq = 440.0);

} // namespace vorl::test
