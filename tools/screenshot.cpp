// SPDX-License-Identifier: GPL-2.0-or-later
// screenshot: runs the real vorl on a collection through a private MPD in the test terminal
// emulator with the tracks' details in columns, marks two tags, plays a track, and writes the screen as an SVG picture: each cell's
// colours (palette indexes turned into xterm's RGB), bold and reverse video, and box-drawing
// characters as lines, so that the separator is whole whatever font shows the picture.
// usage: screenshot COLLECTION OUT.svg [OUT.txt]
// OUT.txt gets the same screen as plain text, trailing blanks dropped.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <utility>

#include "mpd.h"
#include "term.h"

namespace vorl::test {
namespace {

constexpr int cols = 80;
constexpr int rows = 20;
constexpr const char* marked[] = {"Lo-Fi", "Ambient"};
constexpr const char* vline = "\u2502";

// xterm's palette: 16 system colours, the 6x6x6 cube, the grey ramp.
std::string rgb(int index)
{
    static constexpr unsigned system[16] = {
        0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
        0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    unsigned v;
    if (index < 16) {
        v = system[index];
    } else if (index < 232) {
        static constexpr unsigned level[6] = {0, 95, 135, 175, 215, 255};
        int i = index - 16;
        v = level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
    } else {
        unsigned g = 8 + 10 * static_cast<unsigned>(index - 232);
        v = g << 16 | g << 8 | g;
    }
    char buf[8];
    snprintf(buf, sizeof buf, "#%06x", v);
    return buf;
}

// A cell's colours as shown: the default colours are the terminal's (light grey on black), and
// reverse video swaps them.
struct Look {
    std::string fg, bg;
    bool bold;
    bool operator==(const Look&) const = default;
};

Look look_of(const Cell& c)
{
    Look l{rgb(c.fg < 0 ? 7 : c.fg), rgb(c.bg < 0 ? 0 : c.bg), c.bold};
    if (c.reverse)
        std::swap(l.fg, l.bg);
    return l;
}

std::string xml_escaped(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

std::string svg_of(const Term& term)
{
    constexpr int cw = 9, ch = 18, pad = 8, font = 15;
    const int width = term.cols() * cw + 2 * pad, height = term.rows() * ch + 2 * pad;
    std::string bg = rgb(0);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) + "\">\n";
    out += "<title>vorl: two tags marked, a track playing</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" rx=\"6\" fill=\"" + bg + "\"/>\n";
    out += "<g font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"" +
           std::to_string(font) + "px\" xml:space=\"preserve\">\n";
    for (int y = 0; y < term.rows(); y++) {
        const int top = pad + y * ch;
        // Runs of cells that look alike: one rectangle for a background, one text for a run of
        // characters, stretched to exactly its cells.
        int x = 0;
        while (x < term.cols()) {
            Look l = look_of(term.cell(y, x));
            int end = x + 1;
            while (end < term.cols() && look_of(term.cell(y, end)) == l)
                end++;
            if (l.bg != bg)
                out += "<rect x=\"" + std::to_string(pad + x * cw) + "\" y=\"" +
                       std::to_string(top) + "\" width=\"" + std::to_string((end - x) * cw) +
                       "\" height=\"" + std::to_string(ch) + "\" fill=\"" + l.bg + "\"/>\n";
            int s = x;
            while (s < end) {
                if (term.cell(y, s).text == vline) {
                    const int mid = pad + s * cw + cw / 2;
                    out += "<line x1=\"" + std::to_string(mid) + "\" y1=\"" + std::to_string(top) +
                           "\" x2=\"" + std::to_string(mid) + "\" y2=\"" +
                           std::to_string(top + ch) + "\" stroke=\"" + l.fg +
                           "\" stroke-width=\"1.5\"/>\n";
                    s++;
                    continue;
                }
                int e = s;
                while (e < end && term.cell(y, e).text != vline)
                    e++;
                // The cells from s to e, without their leading and trailing blanks.
                int a = s, b = e;
                while (a < b && term.cell(y, a).text == " ")
                    a++;
                while (b > a && term.cell(y, b - 1).text == " ")
                    b--;
                if (a < b) {
                    std::string text;
                    for (int i = a; i < b; i++)
                        text += term.cell(y, i).text;
                    out += "<text x=\"" + std::to_string(pad + a * cw) + "\" y=\"" +
                           std::to_string(top + ch - 5) + "\" textLength=\"" +
                           std::to_string((b - a) * cw) +
                           "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" + l.fg + "\"" +
                           (l.bold ? " font-weight=\"bold\"" : "") + ">" + xml_escaped(text) +
                           "</text>\n";
                }
                s = e;
            }
            x = end;
        }
    }
    out += "</g>\n</svg>\n";
    return out;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    size_t lead = s.find_first_not_of(' ');
    return lead == std::string::npos ? "" : s.substr(lead);
}

// The column of the separator between the tag and the track pane, or -1.
int separator_column(const Term& term)
{
    for (int x = 0; x < term.cols(); x++) {
        if (term.cell(1, x).text == vline)
            return x;
    }
    return -1;
}

// The row of the tag pane that shows name, or -1.
int tag_row(const Term& term, int sep, const std::string& name)
{
    for (int y = 1; y < term.rows() - 3; y++) {
        std::string s;
        for (int x = 0; x < sep; x++)
            s += term.cell(y, x).text;
        if (trimmed(s) == name)
            return y;
    }
    return -1;
}

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        fprintf(stderr, "screenshot: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int run(const std::string& collection, const std::string& svg, const std::string& txt)
{
    Mpd::Options server_opts;
    server_opts.music_dir = collection;
    Mpd server(server_opts);

    Term::Options opts;
    opts.cols = cols;
    opts.rows = rows;
    // As `make run` shows it: the shipped start-up file, in a UTF-8 locale, so names are as written.
    opts.env = {{"VORL_DATA", collection},
                {"MPD_HOST", server.socket()},
                {"XDG_CONFIG_DIRS", VORL_SOURCE_DIR "/packaging/xdg"},
                {"LC_ALL", "C.UTF-8"}};
    Term term(opts);
    if (!term.wait_text("Jazz Standards", 10000)) {
        fprintf(stderr, "screenshot: vorl did not show the collection:\n%s\n%s\n",
                term.screen().c_str(), term.err().c_str());
        return 1;
    }
    term.settle();
    const int sep = separator_column(term);
    if (sep < 0) {
        fprintf(stderr, "screenshot: no pane separator on the screen:\n%s\n",
                term.screen().c_str());
        return 1;
    }

    // Each tag is found where the tag pane shows it, since a directory lists in no set order.
    term.key(Key::Left);
    int at = 1;
    term.key(Key::Home);
    for (const char* name : marked) {
        int y = tag_row(term, sep, name);
        if (y < 0) {
            fprintf(stderr, "screenshot: no tag %s:\n%s\n", name, term.screen().c_str());
            return 1;
        }
        for (; at < y; at++)
            term.key(Key::Down);
        for (; at > y; at--)
            term.key(Key::Up);
        term.send(" ");
        if (!term.wait_for([&] { return term.cell(y, sep - 1).bold; })) {
            fprintf(stderr, "screenshot: tag %s did not show as marked:\n%s\n", name,
                    term.screen().c_str());
            return 1;
        }
    }
    term.key(Key::Right);
    term.key(Key::Home);
    term.key(Key::Enter);
    // A few seconds in, so that the status line shows a running time.
    if (!term.wait_text("> 00:03 / ", 15000)) {
        fprintf(stderr, "screenshot: the track did not play:\n%s\n", term.screen().c_str());
        return 1;
    }

    bool ok = write_file(svg, svg_of(term));
    if (!txt.empty()) {
        std::string text;
        for (int y = 0; y < term.rows(); y++) {
            std::string r = term.row(y);
            while (!r.empty() && r.back() == ' ')
                r.pop_back();
            text += r + "\n";
        }
        while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0)
            text.pop_back();
        ok = write_file(txt, text) && ok;
    }
    term.send("q");
    if (int status = term.wait_exit(10000); status != 0) {
        fprintf(stderr, "screenshot: vorl ended with status %d: %s\n", status, term.err().c_str());
        return 1;
    }
    return ok ? 0 : 1;
}

} // namespace
} // namespace vorl::test

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: screenshot COLLECTION OUT.svg [OUT.txt]\n");
        return 2;
    }
    // The harness reports a server that cannot start by an exception; say so and fail.
    try {
        return vorl::test::run(argv[1], argv[2], argc == 4 ? argv[3] : "");
    } catch (const std::exception& e) {
        fprintf(stderr, "screenshot: %s\n", e.what());
        return 1;
    }
}
