// SPDX-License-Identifier: GPL-2.0-or-later
#include "term.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vterm.h>

#include "tempdir.h"

extern char** environ;

namespace vorl::test {

namespace {

using Clock = std::chrono::steady_clock;

// Inherited settings that would point the child at the developer's own library or server.
// HOME and XDG_CONFIG_HOME lead to the developer's own start-up file, XDG_CONFIG_DIRS to the
// machine's, XDG_CACHE_HOME to the developer's tag cache: a test gets a home of its own (whose
// .cache the cache goes in), and no system start-up file.
constexpr const char* scrubbed[] = {"VORL_DATA",       "MPD_HOST", "MPD_PORT", "MPD_TIMEOUT",
                                    "LINES",           "COLUMNS",  "TERM",     "XDG_CONFIG_HOME",
                                    "XDG_CONFIG_DIRS", "HOME",     "XDG_CACHE_HOME",
                                    "XDG_RUNTIME_DIR"};

void append_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

int colour_index(const VTermColor& c, bool fg)
{
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return c.indexed.idx;
    return -2; // a direct RGB colour, which the program never asks for
}

} // namespace

// A terminal description for xterm-256color as the emulator draws it. libvterm 0.1.4 misplaces a
// repeated character (REP) that ends one column short of the margin, leaving a stray cell where a
// real xterm shows none; without that one capability curses writes the characters out. Made once
// per process; empty (the system's description) when the tools to make it are missing.
const std::string& emulator_terminfo()
{
    static TempDir dir;
    static std::string path = [] {
        std::string src = dir / "xterm-256color.src", out = dir / "terminfo";
        std::string cmd =
            "infocmp -1 -x xterm-256color 2>/dev/null | grep -v '^[[:space:]]*rep=' > '" + src +
            "' && tic -x -o '" + out + "' '" + src + "' 2>/dev/null";
        return system(cmd.c_str()) == 0 ? out : std::string();
    }();
    return path;
}

struct Term::Impl {
    VTerm* vt = nullptr;
    VTermScreen* vts = nullptr;
    int master = -1;
    int errfd = -1;
    pid_t pid = -1;           // the running child; -1 once reaped
    pid_t child = -1;         // the child's id, kept after it is reaped
    bool master_done = false; // the child side of the pty is closed
    int status = -1;          // exit status once reaped
    bool alt = false;
    unsigned long changes = 0; // screen changes seen; cursor moves alone are none
    std::string raw;
    std::string err;
    std::string keys; // what the terminal answers to key presses, until written to the pty
    TempDir home;     // HOME and XDG_CONFIG_HOME unless the test gives its own: no start-up file
    termios opened{}; // the modes the terminal had before the child ran

    static int on_damage(VTermRect, void* user)
    {
        static_cast<Impl*>(user)->changes++;
        return 1;
    }

    static int on_moverect(VTermRect, VTermRect, void* user)
    {
        static_cast<Impl*>(user)->changes++;
        return 0; // let the screen repaint the moved area as damage
    }

    static int on_termprop(VTermProp prop, VTermValue* val, void* user)
    {
        Impl* t = static_cast<Impl*>(user);
        if (prop == VTERM_PROP_ALTSCREEN)
            t->alt = val->boolean != 0;
        t->changes++;
        return 1;
    }

    static void on_output(const char* s, size_t len, void* user)
    {
        static_cast<Impl*>(user)->keys.append(s, len);
    }

    void reap(int options)
    {
        if (pid <= 0)
            return;
        int st;
        pid_t r = waitpid(pid, &st, options);
        if (r == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid = -1;
        }
    }

    // Reads whatever is available within wait_ms; returns whether any byte came.
    bool pump(int wait_ms)
    {
        pollfd fds[2];
        int n = 0;
        if (master >= 0 && !master_done)
            fds[n++] = {master, POLLIN, 0};
        if (errfd >= 0)
            fds[n++] = {errfd, POLLIN, 0};
        if (n == 0) {
            if (wait_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            return false;
        }
        if (poll(fds, static_cast<nfds_t>(n), wait_ms) <= 0)
            return false;
        bool got = false;
        char buf[4096];
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0)
                continue;
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                got = true;
                if (fds[i].fd == master) {
                    raw.append(buf, static_cast<size_t>(r));
                    vterm_input_write(vt, buf, static_cast<size_t>(r));
                    answer();
                } else {
                    err.append(buf, static_cast<size_t>(r));
                    changes++;
                }
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of file, or EIO once the child side of the pty is closed: keep the master
                // open for resizes, but stop polling it.
                if (fds[i].fd == errfd) {
                    close(errfd);
                    errfd = -1;
                } else {
                    master_done = true;
                }
            }
        }
        return got;
    }

    // Sends the terminal's answers to queries (cursor position reports and the like) at once, as
    // a real terminal would.
    void answer()
    {
        while (!keys.empty()) {
            ssize_t w = write(master, keys.data(), keys.size());
            if (w <= 0)
                break;
            keys.erase(0, static_cast<size_t>(w));
        }
    }

    void write_all(const std::string& bytes)
    {
        size_t off = 0;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (off < bytes.size() && Clock::now() < deadline) {
            ssize_t w = write(master, bytes.data() + off, bytes.size() - off);
            if (w > 0) {
                off += static_cast<size_t>(w);
            } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                // The child is not reading; drain its output so it is not stuck writing either.
                pump(10);
            } else {
                break;
            }
        }
    }
};

Term::Term(const Options& opts, const std::vector<std::string>& program_args) : impl_(new Impl)
{
    Impl& t = *impl_;
    std::string binary = opts.binary.empty() ? VORL_BINARY : opts.binary;

    // Everything the child needs is made before fork: between fork and exec only plain system
    // calls run.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        bool drop = opts.env.count(name) != 0;
        for (const char* s : scrubbed)
            drop = drop || name == s;
        for (const std::string& u : opts.unset)
            drop = drop || name == u;
        if (!drop)
            env.push_back(kv);
    }
    bool term_unset = std::find(opts.unset.begin(), opts.unset.end(), "TERM") != opts.unset.end();
    if (opts.env.count("TERM") == 0 && !term_unset) {
        env.push_back("TERM=xterm-256color");
        if (opts.env.count("TERMINFO") == 0 && !emulator_terminfo().empty())
            env.push_back("TERMINFO=" + emulator_terminfo());
    }
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
        if (opts.env.count(name) == 0)
            env.push_back(std::string(name) + "=" + t.home.path());
    }
    if (opts.env.count("XDG_CONFIG_DIRS") == 0)
        env.push_back("XDG_CONFIG_DIRS=" + t.home / "no-system-config");
    // Each terminal's control socket in a directory of its own, so that tests run side by side.
    if (opts.env.count("XDG_RUNTIME_DIR") == 0)
        env.push_back("XDG_RUNTIME_DIR=" + t.home.path());
    for (const auto& [name, value] : opts.env) {
        bool unset = false;
        for (const std::string& u : opts.unset)
            unset = unset || name == u;
        if (!unset)
            env.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& kv : env)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = program_args;
    std::vector<char*> argv{binary.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(opts.rows);
    ws.ws_col = static_cast<unsigned short>(opts.cols);
    int slave = -1;
    if (openpty(&t.master, &slave, nullptr, nullptr, &ws) != 0) {
        delete impl_;
        throw std::runtime_error(std::string("openpty failed: ") + strerror(errno));
    }
    fcntl(t.master, F_SETFD, FD_CLOEXEC);
    // On the master this reads the modes of the terminal's own side, which the child sets.
    tcgetattr(t.master, &t.opened);
    int errpipe[2] = {-1, -1};
    if (!opts.stderr_tty && pipe2(errpipe, O_CLOEXEC) != 0) {
        close(t.master);
        close(slave);
        delete impl_;
        throw std::runtime_error(std::string("pipe failed: ") + strerror(errno));
    }

    t.pid = fork();
    if (t.pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(opts.stderr_tty ? slave : errpipe[1], 2);
        if (slave > 2)
            close(slave);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        static const char msg[] = "exec of the program under test failed\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    close(slave);
    if (errpipe[1] >= 0)
        close(errpipe[1]);
    t.errfd = errpipe[0];
    if (t.pid < 0) {
        int e = errno;
        close(t.master);
        if (t.errfd >= 0)
            close(t.errfd);
        delete impl_;
        throw std::runtime_error(std::string("fork failed: ") + strerror(e));
    }
    t.child = t.pid;
    fcntl(t.master, F_SETFL, fcntl(t.master, F_GETFL) | O_NONBLOCK);
    if (t.errfd >= 0)
        fcntl(t.errfd, F_SETFL, fcntl(t.errfd, F_GETFL) | O_NONBLOCK);

    t.vt = vterm_new(opts.rows, opts.cols);
    vterm_set_utf8(t.vt, 1);
    vterm_output_set_callback(t.vt, &Impl::on_output, &t);
    t.vts = vterm_obtain_screen(t.vt);
    static const VTermScreenCallbacks callbacks = {
        .damage = &Impl::on_damage,
        .moverect = &Impl::on_moverect,
        .movecursor = nullptr,
        .settermprop = &Impl::on_termprop,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    vterm_screen_set_callbacks(t.vts, &callbacks, &t);
    vterm_screen_enable_altscreen(t.vts, 1);
    vterm_screen_reset(t.vts, 1);
}

Term::~Term()
{
    Impl& t = *impl_;
    if (t.pid > 0) {
        ::kill(t.pid, SIGKILL);
        t.reap(0);
    }
    if (t.master >= 0)
        close(t.master);
    if (t.errfd >= 0)
        close(t.errfd);
    if (t.vt != nullptr)
        vterm_free(t.vt);
    delete impl_;
}

void Term::send(const std::string& bytes)
{
    impl_->write_all(bytes);
}

void Term::key(Key k)
{
    static constexpr struct {
        Key key;
        VTermKey vkey;
    } table[] = {
        {Key::Up, VTERM_KEY_UP},         {Key::Down, VTERM_KEY_DOWN},
        {Key::Left, VTERM_KEY_LEFT},     {Key::Right, VTERM_KEY_RIGHT},
        {Key::Enter, VTERM_KEY_ENTER},   {Key::Tab, VTERM_KEY_TAB},
        {Key::Escape, VTERM_KEY_ESCAPE}, {Key::Backspace, VTERM_KEY_BACKSPACE},
        {Key::PageUp, VTERM_KEY_PAGEUP}, {Key::PageDown, VTERM_KEY_PAGEDOWN},
        {Key::Home, VTERM_KEY_HOME},     {Key::End, VTERM_KEY_END},
    };
    for (const auto& row : table) {
        if (row.key == k)
            vterm_keyboard_key(impl_->vt, row.vkey, VTERM_MOD_NONE);
    }
    std::string bytes;
    bytes.swap(impl_->keys);
    impl_->write_all(bytes);
}

void Term::mouse(int col, int row, int button, bool pressed)
{
    vterm_mouse_move(impl_->vt, row, col, VTERM_MOD_NONE);
    vterm_mouse_button(impl_->vt, button, pressed, VTERM_MOD_NONE);
    std::string bytes;
    bytes.swap(impl_->keys);
    impl_->write_all(bytes);
}

void Term::click(int col, int row)
{
    mouse(col, row, 1, true);
    mouse(col, row, 1, false);
}

void Term::resize(int cols, int rows)
{
    Impl& t = *impl_;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(t.master, TIOCSWINSZ, &ws);
    vterm_set_size(t.vt, rows, cols);
    if (t.pid > 0)
        ::kill(t.pid, SIGWINCH);
}

void Term::signal(int sig)
{
    if (impl_->pid > 0)
        ::kill(impl_->pid, sig);
}

void Term::hangup()
{
    if (impl_->master >= 0) {
        close(impl_->master);
        impl_->master = -1;
    }
    impl_->master_done = true;
}

bool Term::wait_first(const std::function<bool()>& pred, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (impl_->pump(0)) {
        }
        if (pred())
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (impl_->master_done && impl_->errfd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else
            impl_->pump(static_cast<int>(std::min<long>(left.count(), 20)));
    }
}

bool Term::wait_for(const std::function<bool()>& pred, int timeout_ms)
{
    if (!wait_first(pred, timeout_ms))
        return false;
    // The program may write one frame in several pieces, and a piece read alone can already
    // satisfy pred: read on until the output pauses, so that what the caller looks at next
    // belongs to a whole frame.
    auto cap = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < cap && impl_->pump(15)) {
    }
    return true;
}

bool Term::wait_text(const std::string& text, int timeout_ms)
{
    return wait_for([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
}

void Term::settle(int quiet_ms, int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto quiet_since = Clock::now();
    unsigned long seen = impl_->changes;
    while (Clock::now() < deadline) {
        impl_->pump(10);
        if (impl_->changes != seen) {
            seen = impl_->changes;
            quiet_since = Clock::now();
        } else if (Clock::now() - quiet_since >= std::chrono::milliseconds(quiet_ms))
            return;
        if (impl_->master_done && impl_->errfd < 0)
            return;
    }
}

std::string Term::row(int y) const
{
    std::string out;
    for (int x = 0; x < cols(); x++)
        out += cell(y, x).text;
    return out;
}

std::string Term::text(int y, int x0, int x1) const
{
    std::string out;
    int end = x1 < 0 ? cols() - 1 : std::min(x1, cols() - 1);
    for (int x = x0; x <= end; x++)
        out += cell(y, x).text;
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

void Term::quit_if_running()
{
    if (!running())
        return;
    send("\x1b\x1b");
    send("q");
    EXPECT_EQ(wait_exit(), 0) << err();
}

bool Term::wait_row(int y, const std::string& want, int timeout_ms)
{
    bool ok = wait_for([&] { return text(y) == want; }, timeout_ms);
    if (!ok)
        ADD_FAILURE() << "row " << y << " is \"" << text(y) << "\", not \"" << want << "\"\n"
                      << screen();
    return ok;
}

bool Term::command(const std::string& line, const std::string& report, int timeout_ms)
{
    send(":" + line);
    key(Key::Enter);
    std::string shown = report.substr(0, static_cast<size_t>(cols() - 1));
    shown.erase(shown.find_last_not_of(' ') + 1);
    return wait_row(rows() - 1, shown, timeout_ms);
}

std::string Term::settings_shown(int timeout_ms)
{
    send(":set");
    key(Key::Enter);
    auto open = [&] { return row(0).find(" Settings (") != std::string::npos; };
    if (!wait_for(open, timeout_ms))
        return "";
    std::string out;
    for (int y = 1; y < rows(); y++) {
        std::string r = row(y);
        size_t at = r.find_first_not_of(' ');
        if (at == std::string::npos || at == 0)
            break;
        size_t end = r.find(' ', at);
        std::string word = r.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (word.find('=') == std::string::npos)
            break;
        out += (out.empty() ? "" : " ") + word;
    }
    key(Key::Escape);
    wait_for([&] { return !open(); }, timeout_ms);
    return out;
}

Term::Options program_options(const std::string& data, const std::string& socket, int cols,
                              int rows, const std::map<std::string, std::string>& extra)
{
    Term::Options opts;
    opts.cols = cols;
    opts.rows = rows;
    opts.env = extra;
    opts.env["VORL_DATA"] = data;
    opts.env["MPD_HOST"] = socket;
    return opts;
}

std::string Term::screen() const
{
    std::string out;
    for (int y = 0; y < rows(); y++) {
        if (y > 0)
            out += '\n';
        out += row(y);
    }
    return out;
}

Cell Term::cell(int y, int x) const
{
    VTermScreenCell vc;
    Cell c;
    if (!vterm_screen_get_cell(impl_->vts, VTermPos{y, x}, &vc)) {
        c.text = "";
        return c;
    }
    if (vc.chars[0] == 0) {
        c.text = " ";
    } else if (vc.chars[0] == static_cast<uint32_t>(-1)) {
        c.text = ""; // the right half of a double-width character
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; i++)
            append_utf8(c.text, vc.chars[i]);
    }
    c.fg = colour_index(vc.fg, true);
    c.bg = colour_index(vc.bg, false);
    c.bold = vc.attrs.bold != 0;
    c.reverse = vc.attrs.reverse != 0;
    c.underline = vc.attrs.underline != 0;
    return c;
}

int Term::cols() const
{
    int r, c;
    vterm_get_size(impl_->vt, &r, &c);
    return c;
}

int Term::rows() const
{
    int r, c;
    vterm_get_size(impl_->vt, &r, &c);
    return r;
}

bool Term::altscreen() const
{
    return impl_->alt;
}

bool Term::modes_as_opened() const
{
    termios now{};
    if (impl_->master < 0 || tcgetattr(impl_->master, &now) != 0)
        return false;
    const termios& was = impl_->opened;
    return now.c_iflag == was.c_iflag && now.c_oflag == was.c_oflag && now.c_cflag == was.c_cflag &&
           now.c_lflag == was.c_lflag &&
           std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(was.c_cc));
}

std::pair<int, int> Term::cursor() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row, pos.col};
}

int Term::wait_exit(int timeout_ms)
{
    Impl& t = *impl_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        t.reap(WNOHANG);
        if (t.pid <= 0) {
            // Collect what the child wrote just before it ended.
            auto drain_until = Clock::now() + std::chrono::milliseconds(1000);
            while ((!t.master_done || t.errfd >= 0) && Clock::now() < drain_until)
                t.pump(10);
            return t.status;
        }
        if (Clock::now() >= deadline)
            return -1;
        if (t.master_done && t.errfd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else
            t.pump(10);
    }
}

bool Term::running()
{
    impl_->reap(WNOHANG);
    return impl_->pid > 0;
}

pid_t Term::pid() const
{
    return impl_->child;
}

std::string Term::err() const
{
    return impl_->err;
}

const std::string& Term::raw() const
{
    return impl_->raw;
}

std::string printed_text(const std::string& raw)
{
    std::string out;
    size_t i = 0, n = raw.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c != 0x1b) {
            if (c >= 0x20 && c != 0x7f)
                out += static_cast<char>(c);
            i++;
            continue;
        }
        if (++i >= n)
            break;
        char kind = raw[i++];
        if (kind == '[') { // CSI: parameters and intermediates, then one final byte
            while (i < n && !(raw[i] >= 0x40 && raw[i] <= 0x7e))
                i++;
            i++;
        } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
            // A string, ended by BEL or ST (ESC \).
            while (i < n && raw[i] != '\a' && !(raw[i] == 0x1b && i + 1 < n && raw[i + 1] == '\\'))
                i++;
            i += i < n && raw[i] == '\a' ? 1 : 2;
        } else if (kind >= 0x20 && kind <= 0x2f) { // a charset designation such as ESC ( 0
            i++;
        }
    }
    return out;
}

} // namespace vorl::test
