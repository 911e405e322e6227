// SPDX-License-Identifier: GPL-2.0-or-later
// mpd_ping: exits 0 when an MPD server answers at libmpdclient's default settings (MPD_HOST,
// MPD_PORT, MPD_TIMEOUT, else the local socket or localhost:6600), 1 otherwise. Prints nothing
// unless -v is given, then the reason on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mpd/client.h>

int main(int argc, char** argv)
{
    bool verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
    // Without MPD_TIMEOUT a silent peer would hold the caller for libmpdclient's 30 seconds.
    unsigned timeout_ms = getenv("MPD_TIMEOUT") != nullptr ? 0 : 3000;
    struct mpd_connection* conn = mpd_connection_new(nullptr, 0, timeout_ms);
    if (conn == nullptr) {
        if (verbose)
            fprintf(stderr, "mpd_ping: out of memory\n");
        return 1;
    }
    bool ok = mpd_connection_get_error(conn) == MPD_ERROR_SUCCESS;
    // The greeting alone could come from anything that speaks first; a ping proves the protocol.
    if (ok) {
        ok = mpd_send_command(conn, "ping", nullptr) && mpd_response_finish(conn);
    }
    if (!ok && verbose)
        fprintf(stderr, "mpd_ping: %s\n", mpd_connection_get_error_message(conn));
    mpd_connection_free(conn);
    return ok ? 0 : 1;
}
