// SPDX-License-Identifier: GPL-2.0-or-later
// The exact lines the player sends, with the test as the server on the other end of a socketpair,
// on one thread: the greeting and one answer per request are written ahead, in the order the
// requests are due, and every line the player sent is read back afterwards.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "player.h"
#include "tempdir.h"
#include "track.h"

namespace vorl::test {
namespace {

// A request line as the protocol carries an argument: in double quotes, with a backslash before
// each double quote and backslash.
std::string quoted(const std::string& arg)
{
    std::string out = "\"";
    for (char ch : arg) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string real_path(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : "";
    free(real);
    return out;
}

const char* const refused_path = "ACK [50@0] {addid} No such directory\n";

class PlayerProtocolTest : public ::testing::Test {
  protected:
    TempDir lib_;
    int server_ = -1;
    std::vector<struct track*> owned_;
    std::string timeout_was_;
    bool had_timeout_ = false;

    void SetUp() override
    {
        // A request the script has no answer for fails the test in seconds, not half a minute.
        if (const char* t = getenv("MPD_TIMEOUT")) {
            had_timeout_ = true;
            timeout_was_ = t;
        }
        setenv("MPD_TIMEOUT", "2", 1);
    }

    void TearDown() override
    {
        if (player != nullptr && player->conn != nullptr)
            player_free();
        if (server_ >= 0)
            close(server_);
        for (struct track* t : owned_) {
            track_free(t);
            free(t);
        }
        if (had_timeout_)
            setenv("MPD_TIMEOUT", timeout_was_.c_str(), 1);
        else
            unsetenv("MPD_TIMEOUT");
    }

    // A track of the data directory dir (an empty file in its tag directory "tag").
    struct track* add_track(const std::string& dir, const std::string& real_dir,
                            const std::string& name)
    {
        write_file(real_dir + "/tag/" + name);
        struct track* t = track_init((dir + "/tag").c_str(), name.c_str());
        owned_.push_back(t);
        return t;
    }

    // Starts the player on a socketpair whose other end has the greeting and answers waiting.
    void start(const std::string& answers)
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        server_ = sv[1];
        std::string out = "OK MPD 0.23.0\n" + answers;
        ASSERT_EQ(write(server_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
        player_init_fd(sv[0]);
        ASSERT_NE(player->conn, nullptr);
    }

    // Every line the player has sent so far.
    std::vector<std::string> sent()
    {
        std::string in;
        char buf[4096];
        ssize_t n;
        while ((n = recv(server_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            in.append(buf, static_cast<size_t>(n));
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t eol; (eol = in.find('\n', at)) != std::string::npos; at = eol + 1)
            lines.push_back(in.substr(at, eol - at));
        EXPECT_EQ(at, in.size()) << "a request without its line break";
        return lines;
    }
};

// A server that refuses the path as read probes on as the README says: the file's real path,
// that path inside the music directory the server names (when it names one), then the real
// path's trailing parts; what it takes is kept, so the next track is added at the first try.
// Quotes and backslashes in a name travel escaped.
TEST_F(PlayerProtocolTest, PlayProbesThePathsTheServerMayKnowAndKeepsWhatWorked)
{
    // The data directory reached through a symbolic link: the path as read is not the real one.
    const std::string real_dir = lib_ / "real/a/b";
    make_dirs(real_dir + "/tag");
    const std::string data = lib_ / "data";
    ASSERT_EQ(symlink(real_dir.c_str(), data.c_str()), 0);
    struct track* one = add_track(data, real_dir, "one.wav");
    struct track* two = add_track(data, real_dir, "two \"x\"\\.wav");
    const std::string real_one = real_path(one->fpath);
    const std::string real_lib = real_path(lib_.path());
    ASSERT_FALSE(real_one.empty());

    static constexpr struct {
        const char* how;
        bool names_music_dir; // the server tells its music directory (the test's real/)
    } cases[] = {{"config refused", false}, {"config names the music directory", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::vector<std::string> want;
        std::string answers;
        auto expect = [&](const std::string& line, const std::string& answer) {
            want.push_back(line);
            answers += answer;
        };
        expect("stop", "OK\n");
        expect("clear", "OK\n");

        expect("stop", "OK\n");
        expect("addid " + quoted(one->fpath), refused_path);
        // Where the server keeps the collection: the part of the real path it names songs by.
        std::string strip;
        if (c.names_music_dir) {
            expect("config", "music_directory: " + real_lib + "/real\nOK\n");
            expect("addid " + quoted(real_one), refused_path);
            strip = real_lib + "/real/";
        } else {
            expect("config", "ACK [4@0] {config} you don't have permission for \"config\"\n");
            expect("addid " + quoted(real_one), refused_path);
            // Each trailing part in turn, longest first, until the server knows "b/tag/FILE".
            for (size_t i = 1; real_one.compare(i - 1, std::string::npos, "/b/tag/one.wav") != 0;
                 i++) {
                if (real_one[i - 1] == '/')
                    expect("addid " + quoted(real_one.substr(i)), refused_path);
            }
            strip = real_one.substr(0, real_one.size() - std::string("b/tag/one.wav").size());
        }
        expect("addid " + quoted(real_one.substr(strip.size())), "Id: 7\nOK\n");
        expect("playid \"7\"", "OK\n");

        // Found once, the mapping serves the next track at once.
        expect("stop", "OK\n");
        expect("addid " + quoted(real_path(two->fpath).substr(strip.size())), "Id: 8\nOK\n");
        expect("playid \"8\"", "OK\n");

        // At the end: is the server there at all, then stop and empty as one list.
        expect("ping", "OK\n");
        for (const char* line : {"command_list_begin", "stop", "clear"})
            want.push_back(line);
        expect("command_list_end", "OK\n");

        start(answers);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(player_play_track(one), PLAYER_OK);
        EXPECT_EQ(player->msg, nullptr);
        EXPECT_EQ(player_play_track(two), PLAYER_OK);
        EXPECT_EQ(player->track, two);
        player_free();
        EXPECT_EQ(sent(), want);
        close(server_);
        server_ = -1;
    }
}

// A server that answers the poll with absurd values: the state shows them clamped (a volume
// within 0..100, times neither negative nor undefined), and relative positions place the song
// queued ahead.
TEST_F(PlayerProtocolTest, AbsurdValuesAreClampedAndQueuedAheadIsRelative)
{
    static constexpr struct {
        const char* how;
        const char* status;
        const char* song;
        int volume;
        unsigned pos, end;
    } cases[] = {
        {"huge volume, NaN times", "volume: 99999999999999\nelapsed: nan\n",
         "duration: nan\nTime: 9999999999999999999\n", 100, 0, 4000000},
        {"negative", "volume: -7\nelapsed: -5.5\ntime: -5:-9\n", "duration: -3\n", -1, 0, 0},
        {"infinite", "volume: 50\nelapsed: inf\n", "duration: 1e300\n", 50, 0, 4000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        struct track* one = add_track(lib_.path(), lib_.path(), "one.wav");
        std::string answers = "OK\nOK\n";
        answers += std::string("state: play\nsong: 0\nsongid: 1\n") + c.status + "list_OK\n" +
                   "file: one.wav\n" + c.song + "list_OK\nOK\n";
        answers += "Id: 2\nOK\n";
        start(answers);
        if (HasFatalFailure())
            return;
        player_update();
        EXPECT_EQ(player->volume, c.volume);
        EXPECT_EQ(player->time_pos, c.pos);
        EXPECT_EQ(player->time_end, c.end);
        EXPECT_EQ(player_queue_track(one), 2);
        std::vector<std::string> lines = sent();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "addid " + quoted(one->fpath) + " \"+0\"");
        close(server_);
        server_ = -1;
        player_free();
    }
}

} // namespace
} // namespace vorl::test
