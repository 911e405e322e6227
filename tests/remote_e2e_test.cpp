// SPDX-License-Identifier: GPL-2.0-or-later
// Servers that know songs by their path inside their own music directory: reached over TCP, with
// the collection there under another path, through a symbolic link, behind a password. vorl finds
// the path the server knows by itself.
#include <arpa/inet.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mpd.h"
#include "server.h"
#include "tempdir.h"
#include "term.h"

namespace vorl::test {
namespace {

constexpr int NOW = 9, STATUS = 10;

// A TCP port on 127.0.0.1 that nothing listens on now.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

class Remote : public testing::Test {
  protected:
    TempDir lib;  // the collection as vorl reads it
    TempDir copy; // the same collection where the server keeps it
    std::unique_ptr<Mpd> mpd;
    std::unique_ptr<Term> t;
    int port = 0;

    void write_collection(const TempDir& root)
    {
        write_wav(root / "Jazz/blue.wav", 30);
        write_wav(root / "Jazz/green.wav", 30);
        write_wav(root / "Rock/red.wav", 30);
    }

    // A server over TCP whose music directory is music, its database read.
    void serve(const std::string& music, const std::string& password = "")
    {
        port = free_port();
        Mpd::Options opts;
        opts.music_dir = music;
        opts.tcp_port = port;
        opts.password = password;
        mpd = std::make_unique<Mpd>(opts);
        mpd->update_db();
    }

    void run(const std::string& data, const std::string& host)
    {
        t = std::make_unique<Term>(
            program_options(data, host, 80, 12, {{"MPD_PORT", std::to_string(port)}}));
    }

    void TearDown() override
    {
        if (t != nullptr && t->running()) {
            t->send("q");
            EXPECT_EQ(t->wait_exit(), 0) << t->err();
        }
    }

    // Enter on the first track, which then plays on the server by the uri it knows.
    void plays_first_track()
    {
        ASSERT_TRUE(t->wait_text(" Tracks")) << t->screen() << t->err();
        t->key(Key::Right);
        std::string first = t->text(1, 25);
        t->key(Key::Enter);
        EXPECT_TRUE(t->wait_row(NOW, " " + first));
        EXPECT_TRUE(t->wait_for([&] {
            return view(mpd->socket()).playing().ends_with("/" + first);
        })) << t->screen()
            << "\nserver plays: " << view(mpd->socket()).uri;
        EXPECT_EQ(t->text(STATUS).find("Playback failed"), std::string::npos) << t->screen();
        // A later track goes by the path found the first time.
        t->key(Key::Down);
        std::string second = t->text(2, 25);
        t->key(Key::Enter);
        EXPECT_TRUE(t->wait_for([&] {
            return view(mpd->socket()).playing().ends_with("/" + second);
        })) << t->screen();
    }
};

TEST_F(Remote, OverTcpTheCollectionInTheServersMusicDirectory)
{
    write_collection(lib);
    serve(lib.path());
    run(lib.path(), "127.0.0.1");
    plays_first_track();
}

TEST_F(Remote, OverTcpThroughASymbolicLink)
{
    write_collection(lib);
    serve(lib.path());
    std::string link = copy / "link";
    std::filesystem::create_directory_symlink(lib.path(), link);
    run(link, "127.0.0.1");
    plays_first_track();
}

TEST_F(Remote, TheServerKeepsTheCollectionUnderAnotherRoot)
{
    write_collection(lib);
    write_collection(copy);
    serve(copy.path());
    run(lib.path(), "127.0.0.1");
    plays_first_track();
    EXPECT_TRUE(view(mpd->socket()).uri.starts_with("Jazz/") ||
                view(mpd->socket()).uri.starts_with("Rock/"));
}

TEST_F(Remote, ARelativeDataDirectoryThatDoesNotMatchOverTheLocalSocket)
{
    write_collection(lib);
    write_collection(copy);
    serve(copy.path());
    // Relative to the test's working directory, not to the server's music directory.
    std::string rel = std::filesystem::relative(lib.path()).string();
    run(rel, mpd->socket());
    plays_first_track();
}

TEST_F(Remote, ThePasswordInMpdHost)
{
    write_collection(lib);
    serve(lib.path(), "s3cret");
    run(lib.path(), "s3cret@127.0.0.1");
    plays_first_track();
}

TEST_F(Remote, AWrongPasswordEndsStartUpReadably)
{
    write_collection(lib);
    serve(lib.path(), "s3cret");
    run(lib.path(), "guess@127.0.0.1");
    EXPECT_EQ(t->wait_exit(), 1);
    EXPECT_NE(t->err().find("vorl: the server refused the password"), std::string::npos)
        << t->err();
    EXPECT_EQ(t->err().find("s3cret"), std::string::npos);
    EXPECT_EQ(t->err().find("guess"), std::string::npos) << "a password is never shown";
    EXPECT_FALSE(t->altscreen());
    EXPECT_EQ(view(mpd->socket()).queue_len, 0u);
}

} // namespace
} // namespace vorl::test
