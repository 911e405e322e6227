// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-program benchmark: vorl and two general MPD clients (ncmpc and ncmpcpp) on the same
// generated library through one private MPD, each in a pseudo-terminal, interleaved run by run.
// For each library size it measures start-up (spawn to the first frame that shows tracks), the
// key-to-screen latency of cursor-down, client and server CPU and server requests over an idle
// window, and the client's memory; and, as the floor, the bare walk of the tree in a process of its
// own (bench_walk), a plain readdir walk inside this process and one that allocates a record per
// track, and one status round trip. Writes a Markdown table and an SVG
// plot into the directory given as the first argument.
//
// Environment: VORL_BENCH_SIZES (default "1000,10000,100000,1000000"), VORL_BENCH_RUNS (3),
// VORL_BENCH_IDLE (idle window in seconds, 10), VORL_BENCH_KEYS (cursor-down presses per run, 200),
// VORL_BENCH_PEERS (default "ncmpc,ncmpcpp"; empty: vorl alone), VORL_BENCH_PEERS_MAX (the largest
// library the peers are run on, 100000: the server's database of a million files takes many
// minutes to build; larger values run them there too).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <mpd/client.h>

#include "mpd.h"
#include "server.h"
#include "measured.h"
#include "requests.h"
#include "tempdir.h"
#include "term.h"
#include "tree.h"
#include "util.h"
#include "wav.h"

namespace vorl::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::Key;
using test::TempDir;
using test::Term;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::string env_or(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v != nullptr ? v : fallback;
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep))
        if (!item.empty())
            out.push_back(item);
    return out;
}

[[noreturn]] void die(const std::string& why)
{
    fprintf(stderr, "bench_whole: %s\n", why.c_str());
    exit(1);
}

// ---- the library ----

// The tags of a library of n tracks: 100 up to 100,000 tracks (so that figures stay comparable
// with earlier runs), 1,000 of 1,000 each at a million and beyond.
int tag_count_for(int n)
{
    return n >= 1000000 ? 1000 : 100;
}

// n tracks under root/lib. With links, each tag's tracks are hard links to one tiny WAV of its
// own, so a large library costs little disk and a server still lists and reads every path (and
// vorl sees each tag's tracks as one song); without, the tracks are empty files of their own.
void make_library(const std::string& root, int n, bool links)
{
    const int ntags = tag_count_for(n);
    std::filesystem::create_directories(root + "/lib");
    std::vector<std::string> sources;
    if (links) {
        std::filesystem::create_directories(root + "/.src");
        for (int t = 0; t < ntags; t++) {
            char src[64];
            snprintf(src, sizeof src, "/.src/tag%03d.wav", t);
            if (!tools::write_wav(root + src, 0.01, 440.0))
                die("cannot write " + root + src);
            sources.push_back(root + src);
        }
    }
    std::string why = make_tree(root + "/lib", ntags, n, links ? &sources : nullptr);
    if (!why.empty())
        die(why);
}

// The floor: reading the tree as the loader must, without and with one record per track.
struct walk_record {
    char* name;
    char* path;
    walk_record* next;
};

size_t walk(const std::string& lib, bool allocate)
{
    size_t count = 0;
    walk_record* head = nullptr;
    DIR* top = opendir(lib.c_str());
    if (top == nullptr)
        die("cannot open " + lib);
    while (const dirent* t = readdir(top)) {
        if (t->d_type != DT_DIR || t->d_name[0] == '.')
            continue;
        std::string tagdir = lib + "/" + t->d_name;
        DIR* d = opendir(tagdir.c_str());
        if (d == nullptr)
            continue;
        while (const dirent* e = readdir(d)) {
            if (e->d_type != DT_REG)
                continue;
            count++;
            if (allocate) {
                auto* r = static_cast<walk_record*>(malloc(sizeof(walk_record)));
                r->name = sanitized(e->d_name);
                r->path = aprintf("%s/%s", tagdir.c_str(), e->d_name);
                r->next = head;
                head = r;
            }
        }
        closedir(d);
    }
    closedir(top);
    while (head != nullptr) {
        walk_record* next = head->next;
        free(head->name);
        free(head->path);
        free(head);
        head = next;
    }
    return count;
}

// The bare walk in a process of its own (bench_walk), from the spawn to the exit, in
// milliseconds, as a start-up is timed; it must find n tracks.
double fresh_walk(const std::string& lib, int n)
{
    int fds[2];
    if (pipe(fds) != 0)
        die(std::string("pipe: ") + strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::string prog = BENCH_WALK, dir = lib;
    char* argv[] = {prog.data(), dir.data(), nullptr};
    pid_t pid;
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0)
        die("cannot start " + prog + ": " + strerror(rc));
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = ms_since(t0);
    // The count is a line, which the pipe held while the walk ran.
    char buf[32] = {};
    ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0 || atol(buf) != n)
        die("the bare walk of " + lib + " found " +
            (got > 0 ? std::string(buf, strcspn(buf, "\n")) : "nothing") + " of " +
            std::to_string(n) + " tracks");
    return ms;
}

// ---- the server ----

// The private server for a library: it logs every request, to count them, and has room for the
// whole library. A server that does not start ends the run.
std::unique_ptr<test::Mpd> start_server(const std::string& music, int tracks)
{
    try {
        return std::make_unique<test::Mpd>(
            test::Mpd::Options{.music_dir = music,
                               .mixer = true,
                               .log_requests = true,
                               .big_library = true,
                               .big_library_tracks = std::max(tracks, 200000)});
    } catch (const std::exception& e) {
        die(std::string("the private MPD did not start: ") + e.what());
    }
}

// A connection to the benchmark's server, or the end of the run. The timeout allows for filling
// the queue with the whole library in one request.
test::conn_ptr connect(const test::Mpd& server)
{
    test::conn_ptr c(server.connect(60000));
    if (c == nullptr || mpd_connection_get_error(c.get()) != MPD_ERROR_SUCCESS)
        die("cannot connect to the private MPD");
    return c;
}

// Empties the queue, and fills it with the whole library when full is set.
void queue(const test::Mpd& server, bool full)
{
    test::conn_ptr c = connect(server);
    mpd_run_stop(c.get());
    if (!mpd_run_clear(c.get()) || (full && !mpd_run_add(c.get(), "/")))
        die(std::string("queue: ") + mpd_connection_get_error_message(c.get()));
}

// Median time of one status round trip, in milliseconds: a bare request, the floor under any poll.
double status_rtt(const test::Mpd& server)
{
    test::conn_ptr c = connect(server);
    std::vector<double> v;
    for (int i = 0; i < 200; i++) {
        auto t0 = Clock::now();
        struct mpd_status* st = mpd_run_status(c.get());
        v.push_back(ms_since(t0));
        if (st == nullptr)
            die("status failed");
        mpd_status_free(st);
    }
    return median(v);
}

// ---- process figures from /proc ----

// CPU time of every thread of the process, in seconds (scheduler nanoseconds where available).
double cpu_seconds(pid_t pid)
{
    double total = 0;
    bool any = false;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(t.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) {
            total += static_cast<double>(ns) / 1e9;
            any = true;
        }
    }
    if (any)
        return total;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; i++) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in MB (VmRSS, VmHWM).
double status_mb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(strlen(field) + 1)) / 1024.0;
    return -1;
}

// ---- one client run ----

struct Client {
    std::string name;
    std::string binary;
    bool wants_queue; // shows the library through the server's queue
};

struct Sample {
    double startup_ms = -1;
    double p50_ms = -1, p95_ms = -1;
    double cpu_pct = -1, server_cpu_pct = -1;
    double rps = -1, cps = -1;
    double rss_mb = -1, hwm_mb = -1;
};

// What the screen shows: text and the attributes that mark a cursor, cell by cell.
std::string signature(const Term& term)
{
    std::string s;
    s.reserve(static_cast<size_t>(term.rows() * term.cols() * 3));
    for (int y = 0; y < term.rows(); y++)
        for (int x = 0; x < term.cols(); x++) {
            test::Cell c = term.cell(y, x);
            s += c.text;
            s += static_cast<char>(c.fg & 0xff);
            s += static_cast<char>(c.bg & 0xff);
            s += static_cast<char>((c.reverse ? 1 : 0) | (c.bold ? 2 : 0));
        }
    return s;
}

Sample run_client(const Client& client, const test::Mpd& server, const std::string& lib,
                  const std::string& home, int keys, int idle_s)
{
    Sample s;
    queue(server, client.wants_queue);

    Term::Options opts;
    opts.cols = 100;
    opts.rows = 30;
    opts.binary = client.binary;
    opts.env = {{"MPD_HOST", server.socket()}, {"HOME", home}, {"VORL_DATA", lib},
                {"XDG_CONFIG_HOME", home + "/.config"}, {"LANG", "C.UTF-8"}};
    opts.unset = {"MPD_PORT", "MPD_TIMEOUT"};

    auto t0 = Clock::now();
    Term term(opts);
    // The first frame that shows the library: a track name in a list row.
    bool shown = term.wait_first(
        [&] {
            for (int y = 1; y < term.rows() - 3; y++)
                if (term.row(y).find("track0") != std::string::npos)
                    return true;
            return false;
        },
        60000);
    if (!shown) {
        fprintf(stderr, "%s never showed the library:\n%s\n%s\n", client.name.c_str(),
                term.screen().c_str(), term.err().c_str());
        return s;
    }
    s.startup_ms = ms_since(t0);
    term.settle(300, 10000);

    // Cursor-down: from the key's bytes to the whole frame that shows the moved cursor.
    std::vector<double> lat;
    for (int i = 0; i < keys; i++) {
        std::string before = signature(term);
        auto k0 = Clock::now();
        term.key(Key::Down);
        if (!term.wait_first([&] { return signature(term) != before; }, 3000))
            break;
        // A client may send a frame in several writes, and the first can show a half-done frame
        // (the old cursor row cleared, the new one not yet drawn). The frame is there when the
        // screen stops changing: its time is the last change's.
        double last = ms_since(k0);
        std::string seen = signature(term);
        while (term.wait_first([&] { return signature(term) != seen; }, 5)) {
            last = ms_since(k0);
            seen = signature(term);
        }
        lat.push_back(last);
        term.settle(30, 1000);
    }
    s.p50_ms = percentile(lat, 50);
    s.p95_ms = percentile(lat, 95);
    term.settle(300, 5000);

    // Idle: nothing is typed and nothing plays. The window's length is the measurement; nothing is
    // waited for (the output is still read meanwhile).
    pid_t pid = term.pid();
    std::streamoff log0 = file_size(server.log());
    double c0 = cpu_seconds(pid), sc0 = cpu_seconds(server.pid());
    auto w0 = Clock::now();
    term.wait_for([] { return false; }, idle_s * 1000);
    double secs = ms_since(w0) / 1000.0;
    double c1 = cpu_seconds(pid), sc1 = cpu_seconds(server.pid());
    std::streamoff log1 = file_size(server.log());
    s.cpu_pct = (c1 - c0) / secs * 100.0;
    s.server_cpu_pct = (sc1 - sc0) / secs * 100.0;
    Requests r = count_requests(server.log(), log0, log1);
    s.rps = static_cast<double>(r.round_trips) / secs;
    s.cps = static_cast<double>(r.commands) / secs;
    s.rss_mb = status_mb(pid, "VmRSS:");
    s.hwm_mb = status_mb(pid, "VmHWM:");

    term.send("q");
    if (term.wait_exit(5000) < 0)
        term.signal(SIGKILL);
    return s;
}

// ---- report ----

struct Row {
    int n;
    std::string client;
    Sample med;
    std::string not_measured; // why the client has no figures at this size; empty when it has
};

struct Floor {
    int n;
    double fresh_ms, readdir_ms, alloc_ms, rtt_ms;
};

std::string fmt(double v, int prec = 1)
{
    if (v < 0)
        return "–";
    char buf[32];
    snprintf(buf, sizeof buf, "%.*f", prec, v);
    return buf;
}

std::string count_label(int n)
{
    if (n >= 1000000 && n % 1000000 == 0)
        return std::to_string(n / 1000000) + "M";
    return n >= 1000 ? std::to_string(n / 1000) + "k" : std::to_string(n);
}

// n with a comma between thousands, as the text writes counts.
std::string grouped(long n)
{
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<size_t>(i), ",");
    return s;
}

const char* const BARE_WALK = "bare walk (own process)";
const char* const ALLOC_WALK = "allocating walk";

// A grouped bar chart of start-up times on a logarithmic scale, one group per library size; a
// client that was not measured at a size is marked there.
std::string svg_plot(const std::vector<Row>& rows, const std::vector<Floor>& floors,
                     const std::vector<std::string>& clients)
{
    std::vector<std::string> series = clients;
    series.push_back(BARE_WALK);
    series.push_back(ALLOC_WALK);
    const char* colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#333333", "#9a9a9a", "#9467bd"};
    const size_t ncolours = sizeof colours / sizeof colours[0];
    const int W = 820, H = 400, left = 70, right = 200, top = 40, bottom = 50;
    double lo = 1e9, hi = 0;
    std::map<std::pair<int, std::string>, double> val;
    std::map<std::pair<int, std::string>, bool> missing;
    for (const Row& r : rows) {
        if (r.med.startup_ms > 0)
            val[{r.n, r.client}] = r.med.startup_ms;
        else if (!r.not_measured.empty())
            missing[{r.n, r.client}] = true;
    }
    for (const Floor& f : floors) {
        val[{f.n, BARE_WALK}] = f.fresh_ms;
        val[{f.n, ALLOC_WALK}] = f.alloc_ms;
    }
    for (auto& [k, v] : val) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    double l0 = std::floor(std::log10(std::max(lo, 1e-3))), l1 = std::ceil(std::log10(hi));
    if (l1 <= l0)
        l1 = l0 + 1;
    auto ypos = [&](double v) {
        double f = (std::log10(std::max(v, 1e-3)) - l0) / (l1 - l0);
        return top + (H - top - bottom) * (1 - f);
    };
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << left << "\" y=\"22\" font-size=\"15\">Start-up to the first frame "
         "(ms, log scale; lower is better)</text>\n";
    for (double e = l0; e <= l1; e++) {
        double y = ypos(std::pow(10, e));
        o << "<line x1=\"" << left << "\" x2=\"" << W - right << "\" y1=\"" << y << "\" y2=\"" << y
          << "\" stroke=\"#ddd\"/>\n<text x=\"" << left - 6 << "\" y=\"" << y + 4
          << "\" text-anchor=\"end\">" << fmt(std::pow(10, e), e < 0 ? static_cast<int>(-e) : 0)
          << "</text>\n";
    }
    std::vector<int> sizes;
    for (const Floor& f : floors)
        sizes.push_back(f.n);
    double gw = static_cast<double>(W - left - right) / static_cast<double>(sizes.size());
    double bw = gw * 0.8 / static_cast<double>(series.size());
    for (size_t g = 0; g < sizes.size(); g++) {
        double gx = left + gw * static_cast<double>(g) + gw * 0.1;
        for (size_t s = 0; s < series.size(); s++) {
            double x = gx + bw * static_cast<double>(s), base = H - bottom;
            auto it = val.find({sizes[g], series[s]});
            if (it == val.end()) {
                if (missing.count({sizes[g], series[s]}) != 0) {
                    double cx = x + bw * 0.45, cy = base - 6;
                    o << "<text x=\"" << cx << "\" y=\"" << cy << "\" transform=\"rotate(-90 " << cx
                      << " " << cy << ")\" dominant-baseline=\"middle\" font-size=\"10\" fill=\""
                      << colours[s % ncolours] << "\">" << series[s] << " not measured</text>\n";
                }
                continue;
            }
            double y = ypos(it->second);
            o << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << bw * 0.9 << "\" height=\""
              << base - y << "\" fill=\"" << colours[s % ncolours] << "\"><title>" << series[s]
              << ": " << fmt(it->second, 2) << " ms</title></rect>\n";
        }
        o << "<text x=\"" << gx + gw * 0.4 << "\" y=\"" << H - bottom + 18
          << "\" text-anchor=\"middle\">" << count_label(sizes[g]) << " tracks</text>\n";
    }
    for (size_t s = 0; s < series.size(); s++) {
        double y = top + 10 + 20 * static_cast<double>(s);
        o << "<rect x=\"" << W - right + 15 << "\" y=\"" << y - 10 << "\" width=\"12\" height=\"12\" "
          << "fill=\"" << colours[s % ncolours] << "\"/><text x=\"" << W - right + 32 << "\" y=\""
          << y << "\">" << series[s] << "</text>\n";
    }
    o << "</svg>\n";
    return o.str();
}

// What one library size needs: the tree, and the server's database of it when peers run there.
struct Size {
    int n;
    bool peers;       // the peers run at this size, through the server's database of the tree
    double tree_s;    // laying out the tree
    double db_s = -1; // building the server's database of it; -1: not built
};

// Why the peers have no figures at size n: the server's database would take too long. The time is
// extrapolated from the two largest databases this run built, growing as the power of the file
// count that they show (at least linearly), or linearly from the one there is.
std::string peers_not_measured(const Size& size, const std::vector<Size>& sizes)
{
    std::vector<const Size*> built;
    for (const Size& s : sizes)
        if (s.db_s > 0 && s.n < size.n)
            built.push_back(&s);
    std::sort(built.begin(), built.end(), [](const Size* a, const Size* b) { return a->n < b->n; });
    std::string what = "not measured: the server's database of " + grouped(size.n) + " files ";
    if (built.empty())
        return what + "was not built (VORL_BENCH_PEERS_MAX sets the largest library the peers see)";
    const Size* last = built.back();
    double power = 1;
    std::string from =
        "its build of " + grouped(last->n) + " files in " + fmt(last->db_s, 0) + " s";
    if (built.size() >= 2) {
        const Size* prev = built[built.size() - 2];
        double seen =
            std::log(last->db_s / prev->db_s) / std::log(static_cast<double>(last->n) / prev->n);
        power = std::max(1.0, seen);
        from = "its builds of " + grouped(prev->n) + " and " + grouped(last->n) + " files in " +
               fmt(prev->db_s, 1) + " s and " + fmt(last->db_s, 1) + " s, " +
               (seen > 1 ? "the time growing as the count to the power " + fmt(power, 2)
                         : std::string("the time taken to grow linearly"));
    }
    double minutes = last->db_s * std::pow(static_cast<double>(size.n) / last->n, power) / 60;
    return what + "takes about " + fmt(minutes, minutes < 10 ? 1 : 0) +
           " min to build (extrapolated from " + from + ", in this run)";
}

} // namespace
} // namespace vorl::bench

int main(int argc, char** argv)
{
    using namespace vorl::bench;
    if (argc != 2) {
        fprintf(stderr, "usage: bench_whole RESULTS_DIR\n");
        return 2;
    }
    const std::string out_dir = argv[1];
    std::vector<int> sizes;
    for (const std::string& s : split(env_or("VORL_BENCH_SIZES", "1000,10000,100000,1000000"), ','))
        sizes.push_back(std::stoi(s));
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    const int runs = std::stoi(env_or("VORL_BENCH_RUNS", "3"));
    const int idle_s = std::stoi(env_or("VORL_BENCH_IDLE", "10"));
    const int keys = std::stoi(env_or("VORL_BENCH_KEYS", "200"));
    const long peers_max = std::stol(env_or("VORL_BENCH_PEERS_MAX", "100000"));
    // Runs of the bare walk per round of client runs.
    const int walks = 5;

    std::vector<Client> clients = {{"vorl", VORL_BINARY, false}};
    for (const std::string& peer : split(env_or("VORL_BENCH_PEERS", "ncmpc,ncmpcpp"), ',')) {
        std::string path = "/usr/bin/" + peer;
        if (access(path.c_str(), X_OK) != 0)
            die(peer + " is not installed (scripts/bench.sh installs it)");
        clients.push_back({peer, path, true});
    }
    std::vector<std::string> names;
    for (const Client& c : clients)
        names.push_back(c.name);

    std::vector<Row> rows;
    std::vector<Floor> floors;
    std::vector<Size> done;
    auto bench_start = Clock::now();
    for (int n : sizes) {
        Size size{n, clients.size() > 1 && n <= peers_max, 0};
        vorl::test::TempDir root;
        auto g0 = Clock::now();
        // The libraries up to 100,000 tracks keep the layout of earlier runs, hard links and all;
        // from a million on the tracks are files of their own, unless the server needs to read
        // them for the peers.
        make_library(root.path(), n, n < 1000000 || size.peers);
        size.tree_s = ms_since(g0) / 1000;
        const std::string lib = root.path() + "/lib";
        // Without peers the server needs no database of the tree: vorl reads the tree itself and
        // only connects. It gets an empty music directory of its own.
        g0 = Clock::now();
        std::unique_ptr<vorl::test::Mpd> started = start_server(size.peers ? lib : "", n);
        const vorl::test::Mpd& server = *started;
        if (size.peers) {
            server.update_db();
            size.db_s = ms_since(g0) / 1000;
            fprintf(stderr, "%d tracks in %d tags: tree %.1f s, database %.1f s\n", n,
                    tag_count_for(n), size.tree_s, size.db_s);
        } else {
            fprintf(stderr, "%d tracks in %d tags: tree %.1f s, no database (vorl alone)\n", n,
                    tag_count_for(n), size.tree_s);
        }
        const std::string home = root.path() + "/home";
        std::filesystem::create_directories(home + "/.config");

        std::map<std::string, std::vector<Sample>> samples;
        std::vector<double> fresh, rd, al, rtt;
        for (int r = 0; r < runs; r++) {
            // The floor is taken between the clients' runs, on the same warm cache.
            for (int i = 0; i < walks; i++)
                fresh.push_back(fresh_walk(lib, n));
            for (int i = 0; i < 3; i++) {
                auto t0 = Clock::now();
                size_t c1 = walk(lib, false);
                rd.push_back(ms_since(t0));
                t0 = Clock::now();
                size_t c2 = walk(lib, true);
                al.push_back(ms_since(t0));
                if (c1 != static_cast<size_t>(n) || c2 != c1)
                    die("the walk found " + std::to_string(c1) + " tracks");
            }
            rtt.push_back(status_rtt(server));
            for (const Client& c : clients) {
                if (c.wants_queue && !size.peers)
                    continue;
                Sample s = run_client(c, server, lib, home, keys, idle_s);
                fprintf(stderr,
                        "  run %d %-8s start %8.2f ms  down p50 %6.2f p95 %6.2f ms  cpu %5.2f%% "
                        "server %5.2f%%  %5.1f req/s  rss %6.1f MiB (peak %6.1f)\n",
                        r + 1, c.name.c_str(), s.startup_ms, s.p50_ms, s.p95_ms, s.cpu_pct,
                        s.server_cpu_pct, s.rps, s.rss_mb, s.hwm_mb);
                samples[c.name].push_back(s);
            }
            fprintf(stderr, "  run %d bare walk (own process) %.2f ms (median so far)\n", r + 1,
                    median(fresh));
        }
        floors.push_back({n, median(fresh), median(rd), median(al), median(rtt)});
        done.push_back(size);
        remove_tree(lib);
        for (const Client& c : clients) {
            if (c.wants_queue && !size.peers) {
                rows.push_back({n, c.name, Sample{}, "–"}); // the reason follows below
                continue;
            }
            auto pick = [&](double Sample::*f) {
                std::vector<double> v;
                for (const Sample& s : samples[c.name])
                    if (s.*f >= 0)
                        v.push_back(s.*f);
                return median(v);
            };
            Sample m;
            m.startup_ms = pick(&Sample::startup_ms);
            m.p50_ms = pick(&Sample::p50_ms);
            m.p95_ms = pick(&Sample::p95_ms);
            m.cpu_pct = pick(&Sample::cpu_pct);
            m.server_cpu_pct = pick(&Sample::server_cpu_pct);
            m.rps = pick(&Sample::rps);
            m.cps = pick(&Sample::cps);
            m.rss_mb = pick(&Sample::rss_mb);
            m.hwm_mb = pick(&Sample::hwm_mb);
            rows.push_back({n, c.name, m, ""});
        }
    }
    for (Row& r : rows)
        if (!r.not_measured.empty())
            for (const Size& s : done)
                if (s.n == r.n)
                    r.not_measured = peers_not_measured(s, done);

    // ---- the table ----
    std::ostringstream md;
    md << measured_on() << ", "
       << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs; median of " << runs
       << " interleaved runs per figure, idle window " << idle_s << " s, " << keys
       << " cursor-down presses per run, terminal 100x30; " << std::fixed;
    md.precision(0);
    md << ms_since(bench_start) / 1000
       << " s in all. Libraries: up to 100,000 tracks in 100 tags, from 1,000,000 on in 1,000 "
          "tags of 1,000 tracks.\n\n";
    md << "| tracks | client | start-up ms | down p50 ms | down p95 ms | client CPU % | server CPU % "
          "| requests/s (commands/s) | RSS MiB (peak) |\n"
          "|---:|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Floor& f : floors) {
        for (const Row& r : rows) {
            if (r.n != f.n)
                continue;
            if (!r.not_measured.empty()) {
                md << "| " << r.n << " | " << r.client << " | " << r.not_measured
                   << " | | | | | | |\n";
                continue;
            }
            md << "| " << r.n << " | " << r.client << " | " << fmt(r.med.startup_ms, 2) << " | "
               << fmt(r.med.p50_ms, 2) << " | " << fmt(r.med.p95_ms, 2) << " | "
               << fmt(r.med.cpu_pct, 2) << " | " << fmt(r.med.server_cpu_pct, 2) << " | "
               << fmt(r.med.rps, 1) << " (" << fmt(r.med.cps, 1) << ") | " << fmt(r.med.rss_mb, 1)
               << " (" << fmt(r.med.hwm_mb, 1) << ") |\n";
        }
        md << "| " << f.n << " | *floor* | bare walk (own process) " << fmt(f.fresh_ms, 2)
           << "; in-process readdir " << fmt(f.readdir_ms, 2) << ", allocating "
           << fmt(f.alloc_ms, 2) << " | status round trip " << fmt(f.rtt_ms, 3) << " | | | | | |\n";
    }

    auto vorl_row = [&](int n) -> const Row* {
        for (const Row& r : rows)
            if (r.n == n && r.client == "vorl" && r.med.startup_ms > 0)
                return &r;
        return nullptr;
    };

    // vorl's memory per track: what a size holds beyond the smallest, over the tracks it adds; so
    // the program, its libraries and the screen, which every size has alike, are left out.
    const Row* base = vorl_row(floors.front().n);
    if (base != nullptr && floors.size() > 1) {
        md << "\nvorl's memory, per track beyond the " << grouped(base->n)
           << "-track library (figure at N − figure at " << grouped(base->n) << ", over N − "
           << grouped(base->n) << "; VmHWM and VmRSS after the idle window):\n\n"
           << "| tracks | peak MiB | resident MiB | peak bytes/track | resident bytes/track |\n"
           << "|---:|---:|---:|---:|---:|\n";
        for (const Floor& f : floors) {
            const Row* r = vorl_row(f.n);
            if (r == nullptr)
                continue;
            auto per = [&](double mib, double base_mib) {
                if (r == base)
                    return std::string("(base)");
                return fmt((mib - base_mib) * 1048576.0 / (r->n - base->n), 0);
            };
            md << "| " << r->n << " | " << fmt(r->med.hwm_mb, 1) << " | " << fmt(r->med.rss_mb, 1)
               << " | " << per(r->med.hwm_mb, base->med.hwm_mb) << " | "
               << per(r->med.rss_mb, base->med.rss_mb) << " |\n";
        }
        md << "\nWhat each part of a track costs: `bench/results/memory.md`.\n";
    }

    bool all_met = true;
    auto goal = [&](const std::string& what, const std::string& got, bool met) {
        all_met = all_met && met;
        md << "| " << what << " | " << got << " | " << (met ? "yes" : "**no**") << " |\n";
    };

    // Goals at 100,000 tracks (or, without that size, the largest below a million), as ratios
    // from this run.
    const Floor* mid = nullptr;
    for (const Floor& f : floors)
        if (f.n == 100000 || (f.n < 1000000 && (mid == nullptr || mid->n != 100000)))
            mid = &f;
    if (mid != nullptr) {
        const Row* v = vorl_row(mid->n);
        double best_peer_start = -1, best_peer_p95 = -1;
        for (const Row& r : rows) {
            if (r.n != mid->n || r.client == "vorl")
                continue;
            if (r.med.startup_ms > 0 && (best_peer_start < 0 || r.med.startup_ms < best_peer_start))
                best_peer_start = r.med.startup_ms;
            if (r.med.p95_ms > 0 && (best_peer_p95 < 0 || r.med.p95_ms < best_peer_p95))
                best_peer_p95 = r.med.p95_ms;
        }
        md << "\nGoals at " << mid->n << " tracks:\n\n| goal | measured | met |\n|---|---|---|\n";
        if (v != nullptr) {
            double r1 = v->med.startup_ms / mid->alloc_ms;
            goal("start-up within 1.5x of the allocating walk", fmt(r1, 2) + "x", r1 <= 1.5);
            if (best_peer_start > 0) {
                double r2 = best_peer_start / v->med.startup_ms;
                goal("start-up at least 6x faster than the faster peer", fmt(r2, 1) + "x", r2 >= 6);
            }
            if (best_peer_p95 > 0)
                goal("down p95 no worse than the best peer's", fmt(v->med.p95_ms, 2) + " ms vs " +
                         fmt(best_peer_p95, 2) + " ms", v->med.p95_ms <= best_peer_p95);
            goal("idle client under 0.3% of one core", fmt(v->med.cpu_pct, 2) + "%",
                 v->med.cpu_pct >= 0 && v->med.cpu_pct < 0.3);
            goal("one round trip per poll (10 polls/s)", fmt(v->med.rps, 1) + " requests/s",
                 v->med.rps > 0 && v->med.rps <= 10.5);
            goal("RSS under 40 MB", fmt(v->med.rss_mb, 1) + " MB",
                 v->med.rss_mb > 0 && v->med.rss_mb < 40);
        } else {
            goal("vorl showed the library", "no start-up", false);
        }
    }

    // Goals at a million tracks: against the bare walk of the same tree in this run, and idle as
    // at the smallest library (1,000 tracks).
    const Floor& big = floors.back();
    if (big.n >= 1000000) {
        const Row* v = vorl_row(big.n);
        const Row* small = base != nullptr && base->n < big.n ? base : nullptr;
        md << "\nGoals at " << big.n << " tracks:\n\n| goal | measured | met |\n|---|---|---|\n";
        if (v != nullptr) {
            double r1 = v->med.startup_ms / big.fresh_ms;
            goal("start-up within 1.2x of the bare walk (own process)",
                 fmt(r1, 2) + "x (" + fmt(v->med.startup_ms, 1) + " ms vs " + fmt(big.fresh_ms, 1) +
                     " ms)",
                 r1 <= 1.2);
            goal("peak RSS (VmHWM) at most 160 MiB", fmt(v->med.hwm_mb, 1) + " MiB",
                 v->med.hwm_mb > 0 && v->med.hwm_mb <= 160);
            if (small != nullptr) {
                std::string at = " at " + grouped(small->n);
                double dc = v->med.cpu_pct - small->med.cpu_pct;
                goal("idle client CPU as at " + grouped(small->n) +
                         " tracks (at most 0.05 percentage points more)",
                     fmt(v->med.cpu_pct, 2) + "% vs " + fmt(small->med.cpu_pct, 2) + "%" + at,
                     v->med.cpu_pct >= 0 && small->med.cpu_pct >= 0 && dc <= 0.05);
                double dr = std::fabs(v->med.rps - small->med.rps);
                goal("idle server requests/s as at " + grouped(small->n) + " tracks (within 0.5)",
                     fmt(v->med.rps, 1) + " vs " + fmt(small->med.rps, 1) + at,
                     v->med.rps >= 0 && small->med.rps >= 0 && dr <= 0.5);
            } else {
                goal("idle as at a small library", "no smaller library in this run", false);
            }
        } else {
            goal("vorl showed the library", "no start-up", false);
        }
    }

    md << "\nCPU is each process's on-CPU time (all threads) over the idle window. The server logs "
          "every request at the verbose level to count them, which costs it some CPU for every "
          "client alike. A peer shows the library through the server's queue, which holds the whole "
          "library before it starts; vorl reads the tree itself. The bare walk is a small C "
          "program that lists, in one thread, the data directory and each tag directory "
          "(opendir/readdir, counting the files), timed from its spawn to its exit as start-up is, "
       << walks
       << " times between each round of client runs; the in-process walks list the same tree "
          "inside the benchmark, the allocating one with a record and two strings per track. Up to "
          "100,000 tracks each tag's tracks are hard links to one tiny WAV (so the server reads "
          "them, and vorl sees each tag's tracks as one song); from 1,000,000 on, unless the peers "
          "run there, they are empty files of their own. Where the peers do not run, the server "
          "has an empty music directory: vorl only connects to it.\n";

    std::filesystem::create_directories(out_dir);
    std::ofstream(out_dir + "/latest.md") << md.str();
    std::ofstream(out_dir + "/startup.svg") << svg_plot(rows, floors, names);
    fputs(md.str().c_str(), stdout);
    return all_met ? 0 : 3;
}
