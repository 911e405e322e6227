// SPDX-License-Identifier: GPL-2.0-or-later
// writer: the collection writer, the only code that writes under the data directory. It makes a
// tag directory (mkdir, mode 0777 under the umask), links a song's file into a tag (link(2); with
// links on, a relative symbolic link where a hard link cannot be made), and removes a song's path
// from a tag, only while the entry is still that file and another path of the collection still
// holds it: the entry is first renamed aside, its identity checked there, and only then unlinked,
// so that a file put in its place by someone else is never the one removed; an entry is set aside
// only under a fresh, unpredictable name and never in place of another entry. Every path is built
// from an opened directory and a single name; no name with "/", "." or "..", or a control byte,
// reaches the file system. It never copies a file, never writes a file's contents but the
// import's manifest (by rename), and removes a directory only when it is empty and the import
// made it. It keeps a stack of this run's edits, which undo reverses under the same rules,
// and the names of the tag directories each step touched. Knows no screen, no server, no list.
#pragma once

#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorl {

// A path of the collection: a tag directory's name and a file's name in it, as bytes.
struct writer_path {
    std::string tag;
    std::string fname;
};

enum { WRITER_DONE, WRITER_ALREADY, WRITER_REFUSED };

struct writer_result {
    int outcome;      // WRITER_DONE, WRITER_ALREADY (nothing to do) or WRITER_REFUSED
    std::string why;  // for a refusal: the reason, as the user reads it
    bool symlink;     // done with a symbolic link rather than a hard link
    bool made_tag;    // the tag directory was made
};

// A file a step may link back, held open (O_PATH) so that no other file can be given its inode
// number while the step can be undone; fd is -1 once it is let go.
struct writer_held {
    int fd = -1;
    writer_held() = default;
    writer_held(const writer_held&) = delete;
    writer_held& operator=(const writer_held&) = delete;
    ~writer_held();
};

// One step the writer took, enough to take it back.
struct writer_step {
    bool linked;            // a path was made (else one was removed)
    bool symlink;           // the path is a symbolic link
    struct writer_path at;  // the path made or removed
    struct writer_path via; // another path of the same file (for a hard link), or empty
    std::string target;     // a symbolic link's target
    uint64_t dev, ino;      // the identity of the entry at `at` (the link itself for a symlink)
    // For a removed path, what tells its file from a later one given the same inode number: the
    // file itself while it is held, else its size and modification time (which links made and
    // removed leave alone, unlike the change time).
    uint64_t size = 0;
    int64_t mtime_s = 0, mtime_ns = 0;
    std::shared_ptr<struct writer_held> held;
};

// One command's steps, with what it said.
struct writer_edit {
    std::string said;
    std::vector<struct writer_step> steps;
};

struct writer {
    std::vector<struct writer_edit> undo; // this run's edits, the last on top
    std::vector<std::string> touched;     // tag directories written since writer_touched_take
    // Runs between the check of an entry and its removal; tests put a concurrent change there.
    void (*between)(void* arg) = nullptr;
    void* between_arg = nullptr;
    // The files held for undo, oldest first; past hold_max the oldest is let go.
    std::deque<std::weak_ptr<struct writer_held>> holds;
    size_t hold_max = 256;
    // Tests: names to try first for an entry set aside, and acting as on a file system that
    // cannot rename without replacing.
    std::vector<std::string> aside_first;
    bool noreplace_refused = false;
};
extern struct writer writer_state;

// Why name cannot name a tag directory (empty, ".", "..", a "/", a NUL or control byte), or "".
std::string writer_name_refusal(std::string_view name);
// Why the tag `to` cannot take links (a bad name, a file, a symbolic link in the way, a link out
// of the data directory), or "" when it can or does not exist yet. Writes nothing.
std::string writer_tag_refusal(const char* datadir, const std::string& to, bool links);
// Links the file at from into tag `to` under its own file name, making the tag directory when
// it is missing. ALREADY when `to` holds this very file under that name; refused when the name
// is taken there by another file, when `to` is a file or a symbolic link (unless links, and then
// only a link to a directory inside the data directory, not the data directory itself), or when
// the link cannot be made (then, with links, a relative symbolic link is made instead, kept only
// once it is seen to lead to the file). Appends its step to edit.
struct writer_result writer_tag(struct writer* w, const char* datadir,
                                const struct writer_path& from, const std::string& to, bool links,
                                struct writer_edit* edit);
// Removes the path at, while it is still a regular file that one of keep (other paths) holds
// too, or a symbolic link; refuses ("Cannot untag: TAG holds the only copy of NAME") otherwise,
// and when the entry changed under it. Appends its step to edit.
struct writer_result writer_untag(struct writer* w, const char* datadir,
                                  const struct writer_path& at,
                                  const std::vector<struct writer_path>& keep, bool links,
                                  struct writer_edit* edit);
// Takes back the steps of the edit on top of the stack, the last first, under the same checks,
// and pops it. Returns the report ("Undone: ..."), or why it stopped; *ok whether every step was
// taken back. An edit whose steps could not all be taken back stays off the stack.
std::string writer_undo(struct writer* w, const char* datadir, bool links, bool* ok);
// The import's operations, on a tag directory opened once for many links.
// Opens the tag directory tag (making it when create and it is missing, *made then), refused as
// writer_tag refuses a bad name, a file or a symbolic link in its place. -1 with *why.
int writer_import_dir(int datafd, const std::string& tag, bool create, bool* made,
                      std::string* why);
// Links the regular file at the absolute path src, while it is the file dev/ino, into the opened
// tag directory dir as name: a hard link, or with symlink (or when src lies on another file
// system) a symbolic link to src. ALREADY when name is that very file already. Refused when name
// is taken, when src is no longer that file, or when the system refuses (*err its errno, so that
// a full or read-only disk stops the caller). *link_ino: the inode of the entry made.
struct writer_result writer_import_link(struct writer* w, int dir, const std::string& tag,
                                        const std::string& src, uint64_t dev, uint64_t ino,
                                        const std::string& name, bool symlink,
                                        uint64_t* link_ino, int* err);
// Removes name from the opened tag directory dir while it is still the link the import made: the
// symbolic link link_ino to src, or the file dev/ino while another path of it remains; refuses
// ("Kept TAG/NAME: it is the only copy of the file") otherwise, ALREADY when it is gone.
struct writer_result writer_import_unlink(struct writer* w, int dir, const std::string& tag,
                                          const std::string& name, bool symlink,
                                          const std::string& src, uint64_t dev, uint64_t ino,
                                          uint64_t link_ino, int* err);
// Removes the tag directory tag when it is empty; ALREADY when it holds anything or is gone.
struct writer_result writer_import_rmdir(int datafd, const std::string& tag);
// Replaces the data directory's file name with the bytes produce hands to its sink (which
// returns false once a write failed), by a temporary file and a rename (synced first when sync):
// on any failure the old file stays whole and the temporary one goes. false with *why and *err.
bool writer_file_replace(
    int datafd, const char* name,
    const std::function<bool(const std::function<bool(std::string_view)>&)>& produce, bool sync,
    std::string* why, int* err);

// Whether the tags a and b are one directory (the same name, or links to one); false when either
// cannot be opened.
bool writer_same_tag(const char* datadir, const std::string& a, const std::string& b, bool links);
// The tag directories touched since the last call, each once; empties the list.
std::vector<std::string> writer_touched_take(struct writer* w);

} // namespace vorl
