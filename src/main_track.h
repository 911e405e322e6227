// main: the track pane and the view it shows. tracks_shown is the one list of listed tracks that
// the pane, search, completion and Enter read: every path of the library while no tag is marked,
// otherwise each song under the marked tags (any or all of them, as `match` says) once, at the
// first of its paths; narrowed by the filter text, in the order `sort` gives. track_index is the
// cursor's position in it; Enter plays the track under the cursor.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "main_pane.h"
#include "track.h"

namespace vorl {

// The listed tracks. While every track of the library is listed, in the library's order, the list
// is the library's own array (at a million tracks, eight megabytes not copied, and nothing to
// build when the last mark goes); otherwise it is a vector of its own. Reading it is reading a
// vector; whoever changes it goes through the calls below.
class track_list {
  public:
    track_list() = default;
    track_list(const track_list& other) : own_(other.own_), whole_(other.whole_) {}
    track_list& operator=(const track_list& other)
    {
        own_ = other.own_;
        whole_ = other.whole_;
        return *this;
    }
    track_list& operator=(const std::vector<struct track*>& list)
    {
        own_ = list;
        whole_ = nullptr;
        return *this;
    }
    const std::vector<struct track*>& all() const
    {
        return whole_ != nullptr ? *whole_ : own_;
    }
    operator const std::vector<struct track*>&() const
    {
        return all();
    }
    size_t size() const
    {
        return all().size();
    }
    bool empty() const
    {
        return all().empty();
    }
    struct track* operator[](size_t i) const
    {
        return all()[i];
    }
    struct track* const* data() const
    {
        return all().data();
    }
    std::vector<struct track*>::const_iterator begin() const
    {
        return all().begin();
    }
    std::vector<struct track*>::const_iterator end() const
    {
        return all().end();
    }
    bool operator==(const std::vector<struct track*>& other) const
    {
        return all() == other;
    }
    // Whether the list is whole, the library's array, which then must not change under it.
    bool shared() const
    {
        return whole_ != nullptr;
    }
    // The list becomes *whole itself.
    void share(const std::vector<struct track*>* whole)
    {
        std::vector<struct track*>().swap(own_);
        whole_ = whole;
    }
    // The list's own vector, holding what the list holds, for changing it.
    std::vector<struct track*>& own()
    {
        if (whole_ != nullptr) {
            own_.assign(whole_->begin(), whole_->end());
            whole_ = nullptr;
        }
        return own_;
    }
    void clear()
    {
        whole_ = nullptr;
        own_.clear();
    }
    void push_back(struct track* track)
    {
        own().push_back(track);
    }
    void reserve(size_t n)
    {
        own().reserve(n);
    }
    void resize(size_t n)
    {
        own().resize(n);
    }

  private:
    std::vector<struct track*> own_;
    const std::vector<struct track*>* whole_ = nullptr;
};

extern int track_index;
extern int track_scroll; // the index in tracks_shown on the first list row; derived by track_vis
extern track_list tracks_shown;
extern unsigned long
    tracks_shown_rebuilds; // counts the rebuilds: whoever follows the list sees it change
// The filter: only tracks whose name holds it (ASCII case ignored) are listed; empty for none.
extern std::string track_filter;
// Rebuilds tracks_shown from lib, the marks, `match`, the filter and `sort`: a pass over every
// track while no tag is marked, otherwise over the marked tags' tracks alone. Keeps the cursor on
// the same track if it is still listed. Rebuilds tags_shown first.
void tracks_shown_update(void);
// Rebuilds both panes' lists after a change of a setting that orders or narrows them.
void view_apply(void);
// Reads the collection again if it has been read (a change of `links`).
void links_apply(void);
// Reads the collection again and rebuilds the lists; the report to show, and *ok whether it read.
std::string view_rescan(bool* ok);
// The track pane's title: "Tracks", with the rule in force and the filter in parentheses.
std::string tracks_title(void);
// Whether name holds text ignoring case: ASCII case with names ascii, the locale's beyond ASCII
// with names utf8 (text matched against the name as shown); an empty text is in every name.
bool name_contains(const char* name, const std::string& text);
// Text made ready, once, to be looked for in many names: name_needle_in(needle, name) is
// name_contains(name, text).
struct name_needle {
    std::string lower;    // names ascii: the text in ASCII lower case
    bool in_none = false; // names ascii: the text holds a zero byte, which ends every name
    std::wstring folded;  // names utf8: the text folded with char_fold
};
void name_needle_set(struct name_needle* needle, const std::string& text);
bool name_needle_in(const struct name_needle* needle, const char* name);
// The first i in [from, to) whose record's name holds needle, or to: the records are
// list[order[i]], or list[i] when order is null. A long range is looked through in parts, each on
// a thread of its own: a walk over a million records waits on the memory, and several walks at
// once get more of it.
size_t names_find(struct track* const* list, const int* order, size_t from, size_t to,
                  const struct name_needle* needle);
// Bit i % 64 of (*bits)[i / 64] set when the name of record i (as names_find reads it) holds
// needle, for i in [0, n); in parts as names_find does.
void names_match(struct track* const* list, const int* order, size_t n,
                 const struct name_needle* needle, std::vector<uint64_t>* bits);
// For a walk that reads the names of list[0..n) in turn, at i: asks the memory for the record
// further on, and for the name of a nearer one whose record it asked for before. A million records
// do not fit in the caches, and waiting for each in turn costs more than the walk itself.
inline void name_prefetch(struct track* const* list, size_t n, size_t i)
{
    constexpr size_t ahead = 8;
    if (i + 2 * ahead < n)
        __builtin_prefetch(list[i + 2 * ahead]);
    if (i + ahead < n)
        __builtin_prefetch(list[i + ahead]->name);
}
int track_input(wint_t c);
void track_vis(struct pane* pane, int sel);

} // namespace vorl
