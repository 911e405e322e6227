// SPDX-License-Identifier: GPL-2.0-or-later
// remote: the control socket, and `vorl -c`, its client. The running program listens on a unix
// socket of its own user ($XDG_RUNTIME_DIR/vorl/socket, directory 0700, socket 0600); each line a
// client sends runs as if typed after ':' and is answered with the report's lines, each "> TEXT",
// then "ok" or "fail". `watch` keeps the connection and sends the status as a "> {JSON}" line
// whenever the song, the state or the marks change, at most ten a second. Only the same user is
// served (peer credentials); a line is bounded, and so are the clients and what waits to be sent
// to each; a client that sends no whole line in time, or reads nothing of what waits, is dropped.
// Never blocks: every socket is non-blocking, and a turn serves lines for a bounded time. Owns the
// sockets and the socket file; runs lines only through the commands' one way in, cmd_exec.
#pragma once

#include <poll.h>
#include <string>
#include <vector>

namespace vorl {

// The longest line a client may send, line end excluded.
constexpr size_t remote_line_max = 64 * 1024;
// The most clients served at once; one more is closed as it comes.
constexpr size_t remote_clients_max = 256;
// Milliseconds a client may take to send a whole line, or to read what waits for it.
constexpr int remote_timeout_ms = 5000;

// The socket's path: $XDG_RUNTIME_DIR/vorl/socket, else run/socket under the state directory;
// empty when neither can be named.
std::string remote_path_default(void);
// Listens on path (the default when empty), making its directory as needed. A socket a live vorl
// listens on is left to it; a stale one is replaced. Returns what the first frame reports: empty
// when it listens, else why not ("another vorl is running ...").
std::string remote_listen(const std::string& path);
// Whether this run listens.
bool remote_listening(void);
// Closes every connection and removes the socket file, if it is still the one this run made.
void remote_close(void);
// Appends what the loop waits on for the remote: the listening socket and each client.
void remote_pollfds(std::vector<struct pollfd>* fds);
// Milliseconds until the remote needs a turn even with nothing to read (a timeout, a watch line
// held back), or -1 for none.
int remote_wait_ms(void);
// Serves what fds (as filled by remote_pollfds, at offset first) reported: accepts, reads, runs
// whole lines, writes; drops the clients that broke a bound. Stops running lines for this turn
// once its time is up or key_waiting (may be null) says a key waits. Returns whether a line that
// may change the screen ran, so that it is drawn again.
bool remote_serve(const std::vector<struct pollfd>& fds, size_t first, bool (*key_waiting)(void));
// Sends the watching clients the status when what they watch changed (at most ten a second).
void remote_watch_turn(void);

// `vorl -c`: sends each of sent (or, for the one line "-", the lines of standard input) to the
// vorl listening on path (the default when empty), printing each answer. Returns the exit status:
// 0 when every line succeeded, 1 when one failed, 3 when no vorl is running.
int remote_client(const std::string& path, const std::vector<std::string>& sent);

} // namespace vorl
