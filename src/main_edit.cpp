// SPDX-License-Identifier: GPL-2.0-or-later
// The tag edits as commands: which songs, the writer's outcomes counted into one answer, and the
// library read again after an edit.
#include "main_edit.h"

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "library.h"
#include "m3u.h"
#include "main_track.h"
#include "player.h"
#include "settings.h"
#include "util.h"
#include "view.h"
#include "writer.h"

namespace vorl {

namespace {

enum { PICK_CURSOR, PICK_PLAYING, PICK_LISTED };

// Whether lib's track i is a playlist file's entry: a song listed there, no path of the tree.
bool in_playlist_file(size_t i)
{
    return library_playlist_missing(lib.tags[static_cast<size_t>(library_track_tag(i))]) >= 0;
}

// The paths of each song of the library in the tag directories, as lib's track indexes: those
// of song s run from first[s] to first[s + 1] in at.
struct song_paths {
    std::vector<size_t> first;
    std::vector<size_t> at;

    void make(void)
    {
        size_t n = lib.tracks.size();
        size_t songs = static_cast<size_t>(lib.song_count);
        std::vector<char> path(n);
        for (size_t i = 0; i < n; i++)
            path[i] = !in_playlist_file(i);
        first.assign(songs + 1, 0);
        for (size_t i = 0; i < n; i++)
            first[static_cast<size_t>(library_track_song(i)) + 1] += path[i];
        for (size_t s = 0; s < songs; s++)
            first[s + 1] += first[s];
        at.assign(first.back(), 0);
        std::vector<size_t> fill(first.begin(), first.end() - 1);
        for (size_t i = 0; i < n; i++) {
            if (path[i])
                at[fill[static_cast<size_t>(library_track_song(i))]++] = i;
        }
    }
};

struct writer_path path_of(size_t i)
{
    return {lib.tags[static_cast<size_t>(library_track_tag(i))]->fname, lib.tracks[i]->fname};
}

// The words after the command, the flag taken off; *mode the songs it names.
std::vector<std::string> args_parse(std::vector<std::string> words, int* mode)
{
    *mode = PICK_CURSOR;
    if (!words.empty() && (words[0] == "-p" || words[0] == "-l")) {
        *mode = words[0] == "-p" ? PICK_PLAYING : PICK_LISTED;
        words.erase(words.begin());
    }
    return words;
}

// lib's track indexes of the songs mode names, each song once; false with *why when there is none.
bool songs_pick(int mode, std::vector<size_t>* out, std::string* why)
{
    if (mode == PICK_PLAYING) {
        long i = player != nullptr ? library_track_at(player->track) : -1;
        if (i < 0) {
            *why = "Nothing is playing";
            return false;
        }
        out->push_back(static_cast<size_t>(i));
        return true;
    }
    if (mode == PICK_CURSOR) {
        long i =
            track_cursor.index >= 0 && static_cast<size_t>(track_cursor.index) < tracks_shown.size()
                ? library_track_at(tracks_shown[static_cast<size_t>(track_cursor.index)])
                : -1;
        if (i < 0) {
            *why = "No track under the cursor";
            return false;
        }
        out->push_back(static_cast<size_t>(i));
        return true;
    }
    std::vector<char> seen(static_cast<size_t>(lib.song_count), 0);
    for (size_t k = 0; k < tracks_shown.size(); k++) {
        long i = library_track_at(tracks_shown[k]);
        if (i < 0)
            continue;
        size_t s = static_cast<size_t>(library_track_song(static_cast<size_t>(i)));
        if (!seen[s]) {
            seen[s] = 1;
            out->push_back(static_cast<size_t>(i));
        }
    }
    if (out->empty()) {
        *why = "No tracks listed";
        return false;
    }
    return true;
}

std::string songs(size_t n)
{
    return std::to_string(n) + (n == 1 ? " song" : " songs");
}

std::string joined(const std::vector<std::string>& names, const char* between)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : between) + escaped(n.c_str());
    return out;
}

// The outcomes of one command over its songs.
struct tally {
    size_t done = 0, already = 0, refused = 0, symlinks = 0;
    std::string first_why;

    void add(const struct writer_result& r)
    {
        if (r.outcome == WRITER_DONE) {
            done++;
            symlinks += r.symlink ? 1 : 0;
        } else if (r.outcome == WRITER_ALREADY) {
            already++;
        } else {
            refused++;
            if (first_why.empty())
                first_why = r.why;
        }
    }
    // The answer: "VERB N songs: WHAT", then what else happened.
    std::string said(const char* verb, const std::string& what,
                     const std::string& already_word) const
    {
        if (done == 0 && already == 0 && refused == 1)
            return first_why;
        std::string out = std::string(verb) + " " + songs(done) + ": " + what;
        if (symlinks > 0)
            out += " (" + std::to_string(symlinks) + " as symbolic links)";
        if (already > 0)
            out += "; " + std::to_string(already) + " " + already_word;
        if (refused > 0)
            out += "; " + std::to_string(refused) + " refused: " + first_why;
        return out;
    }
    // Several tags' outcomes for one song as the song's one: done where it went into (or out
    // of) any of them, else refused where any refused, else already so. An untag says nothing
    // of symbolic links, so it passes say_symlinks false.
    struct writer_result as_one(bool say_symlinks) const
    {
        if (done > 0)
            return {WRITER_DONE, "", say_symlinks && symlinks > 0, false};
        if (refused > 0)
            return {WRITER_REFUSED, first_why, false, false};
        return {WRITER_ALREADY, "", false, false};
    }
};

bool links_on(void)
{
    return setting_value(SET_LINKS) != 0;
}

// Reads the library and the lists again after the writer wrote, and tells the server.
void collection_reread(void)
{
    std::vector<std::string> dirs = writer_touched_take(&writer_state);
    if (dirs.empty())
        return;
    view_reread(dirs);
    edit_dirs_touched(dirs);
}

// The edit made, on the undo stack when it did anything; the answer as the result.
struct edit_answer edit_end(struct writer_edit* edit, const struct tally& t, std::string said)
{
    if (!edit->steps.empty()) {
        edit->said = said;
        writer_state.undo.push_back(std::move(*edit));
    }
    collection_reread();
    return {t.refused == 0, std::move(said)};
}

// The refusal of a name that stands for a playlist file's tag (the file's name, or the tag's
// where no directory has it), or "": edits change tag directories only, and a directory made
// beside the file would be a second tag of the same name.
std::string playlist_refusal(const std::string& name)
{
    const struct tag* file = nullptr;
    for (const struct tag* t : lib.tags) {
        bool listed = library_playlist_missing(t) >= 0;
        if (name == t->fname && !listed)
            return "";
        if (listed && file == nullptr && (name == t->fname || name == m3u_tag_name(t->fname)))
            file = t;
    }
    if (file == nullptr)
        return "";
    std::string shown = escaped(name.c_str());
    if (name != file->fname)
        shown += " (" + escaped(file->fname) + ")";
    return shown + " is a playlist file: tag edits change tag directories only";
}

// The refusal of the first of names that cannot be a tag, or "".
std::string names_refusal(const std::vector<std::string>& names)
{
    for (const std::string& n : names) {
        std::string why = playlist_refusal(n);
        if (!why.empty())
            return why;
        why = writer_tag_refusal(datadir, n, links_on());
        if (!why.empty())
            return why;
    }
    return "";
}

// Whether one of song s's paths lies in the tag named name.
bool song_in(const struct song_paths& sp, size_t s, const std::string& name, size_t* at)
{
    for (size_t k = sp.first[s]; k < sp.first[s + 1]; k++) {
        size_t j = sp.at[k];
        if (strcmp(lib.tags[static_cast<size_t>(library_track_tag(j))]->fname, name.c_str()) ==
            0) {
            *at = j;
            return true;
        }
    }
    return false;
}

std::vector<struct writer_path> others(const struct song_paths& sp, size_t s, size_t but)
{
    std::vector<struct writer_path> out;
    for (size_t k = sp.first[s]; k < sp.first[s + 1]; k++) {
        if (sp.at[k] != but)
            out.push_back(path_of(sp.at[k]));
    }
    return out;
}

// Runs each(song paths, track, song, tag name) for every picked track and named tag; each song
// counts once in the tally, as its tags' outcomes together give it.
template <class Each>
struct tally each_song_and_tag(const std::vector<size_t>& picked,
                               const std::vector<std::string>& names, bool say_symlinks,
                               Each each)
{
    struct song_paths sp;
    sp.make();
    struct tally t;
    for (size_t i : picked) {
        size_t s = static_cast<size_t>(library_track_song(i));
        // A song picked in a playlist file's tag is edited through its first path in the tree.
        if (in_playlist_file(i) && sp.first[s] < sp.first[s + 1])
            i = sp.at[sp.first[s]];
        struct tally one;
        for (const std::string& name : names)
            one.add(each(sp, i, s, name));
        t.add(one.as_one(say_symlinks));
    }
    return t;
}

struct edit_answer usage_of(const char* text)
{
    return {false, std::string("Usage: ") + text};
}

} // namespace

void edit_dirs_touched(const std::vector<std::string>& dirs)
{
    // A server that plays from the same tree knows a song only once its database holds it: each
    // touched tag directory is read again there (nothing is sent for one outside its music
    // directory), so that the songs an edit added play at once.
    if (!player_connected())
        return;
    for (const std::string& dir : dirs)
        player_update_local_dir((std::string(datadir) + "/" + dir).c_str());
}

struct edit_answer edit_tag(std::vector<std::string> args)
{
    int mode;
    std::vector<std::string> names = args_parse(std::move(args), &mode);
    if (names.empty())
        return usage_of("tag [-p|-l] NAME...");
    std::string why = names_refusal(names);
    std::vector<size_t> picked;
    if (!why.empty() || !songs_pick(mode, &picked, &why))
        return {false, why};
    struct writer_edit edit;
    struct tally t = each_song_and_tag(
        picked, names, true,
        [&](const struct song_paths& sp, size_t i, size_t s, const std::string& name) {
            size_t at;
            if (song_in(sp, s, name, &at))
                return writer_result{WRITER_ALREADY, "", false, false};
            return writer_tag(&writer_state, datadir, path_of(i), name, links_on(), &edit);
        });
    return edit_end(&edit, t, t.said("Tagged", joined(names, ", "), "already there"));
}

struct edit_answer edit_untag(std::vector<std::string> args)
{
    int mode;
    std::vector<std::string> names = args_parse(std::move(args), &mode);
    if (names.empty())
        return usage_of("untag [-p|-l] NAME...");
    for (const std::string& n : names) {
        std::string why = writer_name_refusal(n);
        if (why.empty())
            why = playlist_refusal(n);
        if (!why.empty())
            return {false, why};
    }
    std::string why;
    std::vector<size_t> picked;
    if (!songs_pick(mode, &picked, &why))
        return {false, why};
    struct writer_edit edit;
    struct tally t = each_song_and_tag(
        picked, names, false,
        [&](const struct song_paths& sp, size_t, size_t s, const std::string& name) {
            size_t at;
            if (!song_in(sp, s, name, &at))
                return writer_result{WRITER_ALREADY, "", false, false};
            return writer_untag(&writer_state, datadir, path_of(at), others(sp, s, at),
                                links_on(), &edit);
        });
    return edit_end(&edit, t, t.said("Untagged", joined(names, ", "), "not there"));
}

struct edit_answer edit_mvtag(std::vector<std::string> args)
{
    int mode;
    std::vector<std::string> names = args_parse(std::move(args), &mode);
    if (names.size() != 2)
        return usage_of("mvtag [-p|-l] FROM TO");
    std::string why = writer_name_refusal(names[0]);
    if (why.empty())
        why = playlist_refusal(names[0]);
    if (why.empty())
        why = names_refusal({names[1]});
    if (why.empty() && writer_same_tag(datadir, names[0], names[1], links_on()))
        return {true, "Nothing to move: " + escaped(names[0].c_str()) +
                          (names[0] == names[1] ? " is both FROM and TO"
                                                : " and " + escaped(names[1].c_str()) +
                                                      " are one tag")};
    std::vector<size_t> picked;
    if (!why.empty() || !songs_pick(mode, &picked, &why))
        return {false, why};
    struct song_paths sp;
    sp.make();
    struct writer_edit edit;
    struct tally t;
    for (size_t i : picked) {
        size_t s = static_cast<size_t>(library_track_song(i));
        size_t at;
        if (!song_in(sp, s, names[0], &at)) {
            t.add({WRITER_ALREADY, "", false, false});
            continue;
        }
        struct writer_path from = path_of(at);
        // Into TO first: a failure between the two steps leaves the song in both, never in
        // neither.
        size_t there;
        struct writer_result in = {WRITER_ALREADY, "", false, false};
        std::vector<struct writer_path> keep = others(sp, s, at);
        if (!song_in(sp, s, names[1], &there))
            in = writer_tag(&writer_state, datadir, from, names[1], links_on(), &edit);
        if (in.outcome == WRITER_REFUSED) {
            t.add(in);
            continue;
        }
        if (in.outcome == WRITER_DONE && !in.symlink)
            keep.push_back({names[1], from.fname});
        struct writer_result out =
            writer_untag(&writer_state, datadir, from, keep, links_on(), &edit);
        t.add(out.outcome == WRITER_DONE ? writer_result{WRITER_DONE, "", in.symlink, false}
                                         : out);
    }
    return edit_end(&edit, t,
                    t.said("Moved", escaped(names[0].c_str()) + " to " + escaped(names[1].c_str()),
                           "not in " + escaped(names[0].c_str())) );
}

struct edit_answer edit_undo(void)
{
    bool ok;
    std::string said = writer_undo(&writer_state, datadir, links_on(), &ok);
    collection_reread();
    return {ok, std::move(said)};
}

std::vector<std::string> tag_complete(const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    if (words.size() == 1) {
        out.emplace_back("-l");
        out.emplace_back("-p");
    }
    for (const struct tag* t : lib.tags)
        out.emplace_back(t->fname);
    return out;
}

} // namespace vorl
