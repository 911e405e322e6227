// SPDX-License-Identifier: GPL-2.0-or-later
#include "tagfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

namespace vorl {

namespace {

// Each field's keys in TagLib's property map, the first that holds a value winning.
const char* const field_keys[TAGFILE_FIELDS][3] = {
    {"TITLE", nullptr, nullptr},
    {"ARTIST", nullptr, nullptr},
    {"ALBUMARTIST", "ALBUM ARTIST", nullptr},
    {"ALBUM", nullptr, nullptr},
    {"TRACKNUMBER", nullptr, nullptr},
    {"DISCNUMBER", nullptr, nullptr},
    {"DATE", "YEAR", "ORIGINALDATE"},
    {"GENRE", nullptr, nullptr},
    {"MOOD", nullptr, nullptr},
    {"COMPOSER", nullptr, nullptr},
    {"GROUPING", "CONTENTGROUP", nullptr},
    {"LABEL", "ORGANIZATION", "PUBLISHER"},
};

bool ends_with_ci(const char* path, const char* ext)
{
    size_t n = strlen(path), e = strlen(ext);
    return n > e && strcasecmp(path + n - e, ext) == 0;
}

// The format the file's name says, opened on stream with the fast properties; null for a name
// TagLib's content detection is left to.
TagLib::File* open_by_name(const char* path, TagLib::IOStream* stream)
{
    const auto fast = TagLib::AudioProperties::Fast;
    auto* frames = TagLib::ID3v2::FrameFactory::instance();
    if (ends_with_ci(path, ".mp3") || ends_with_ci(path, ".mp2"))
        return new TagLib::MPEG::File(stream, frames, true, fast);
    if (ends_with_ci(path, ".flac"))
        return new TagLib::FLAC::File(stream, frames, true, fast);
    if (ends_with_ci(path, ".opus"))
        return new TagLib::Ogg::Opus::File(stream, true, fast);
    if (ends_with_ci(path, ".spx"))
        return new TagLib::Ogg::Speex::File(stream, true, fast);
    if (ends_with_ci(path, ".m4a") || ends_with_ci(path, ".mp4") || ends_with_ci(path, ".m4b") ||
        ends_with_ci(path, ".aac"))
        return new TagLib::MP4::File(stream, true, fast);
    if (ends_with_ci(path, ".wav"))
        return new TagLib::RIFF::WAV::File(stream, true, fast);
    if (ends_with_ci(path, ".aif") || ends_with_ci(path, ".aiff"))
        return new TagLib::RIFF::AIFF::File(stream, true, fast);
    if (ends_with_ci(path, ".wv"))
        return new TagLib::WavPack::File(stream, true, fast);
    if (ends_with_ci(path, ".ape"))
        return new TagLib::APE::File(stream, true, fast);
    if (ends_with_ci(path, ".mpc"))
        return new TagLib::MPC::File(stream, true, fast);
    if (ends_with_ci(path, ".wma") || ends_with_ci(path, ".asf"))
        return new TagLib::ASF::File(stream, true, fast);
    // .ogg and .oga may hold Vorbis, FLAC, Opus or Speex: the content says which.
    return nullptr;
}

// value cut to at most TAGFILE_VALUE_MAX bytes, never inside a UTF-8 sequence.
std::string bounded(std::string value)
{
    if (value.size() <= TAGFILE_VALUE_MAX)
        return value;
    size_t cut = TAGFILE_VALUE_MAX;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        cut--;
    value.resize(cut);
    return value;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// TagLib's notes on odd files would land on the screen: they go nowhere.
class quiet_listener : public TagLib::DebugListener {
  public:
    void printMessage(const TagLib::String&) override {}
};

void quiet_taglib(void)
{
    static quiet_listener listener;
    static const bool set = (TagLib::setDebugListener(&listener), true);
    (void)set;
}

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

const char* tagfile_field_name(enum tagfile_field field)
{
    return field < TAGFILE_FIELDS ? field_keys[field][0] : "";
}

enum tagfile_status tagfile_read(const char* path, struct tagfile* out)
{
    for (auto& v : out->values)
        v.clear();
    out->length_ms = 0;
    out->dev = 0;
    out->ino = 0;
    out->size = 0;
    out->mtime_ns = 0;

    struct stat before;
    if (stat(path, &before) != 0)
        return TAGFILE_UNREADABLE;
    if (!S_ISREG(before.st_mode))
        return TAGFILE_NOT_REGULAR;
    // The path may have become a FIFO or a device since: O_NONBLOCK keeps the open from waiting
    // on a writer, and the opened file's own type decides.
    fd_closer fd{open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (fd.fd < 0)
        return TAGFILE_UNREADABLE;
    struct stat opened;
    if (fstat(fd.fd, &opened) != 0)
        return TAGFILE_UNREADABLE;
    if (!S_ISREG(opened.st_mode))
        return TAGFILE_NOT_REGULAR;
    out->dev = opened.st_dev;
    out->ino = opened.st_ino;
    out->size = opened.st_size;
    out->mtime_ns = static_cast<long long>(opened.st_mtim.tv_sec) * 1000000000LL +
                    opened.st_mtim.tv_nsec;

    quiet_taglib();
    // The stream closes the descriptor it is given; ours stays open for the last fstat.
    int streamfd = fcntl(fd.fd, F_DUPFD_CLOEXEC, 0);
    if (streamfd < 0)
        return TAGFILE_UNREADABLE;
    TagLib::FileStream stream(streamfd, true);
    if (!stream.isOpen()) {
        close(streamfd);
        return TAGFILE_UNREADABLE;
    }
    std::unique_ptr<TagLib::File> file(open_by_name(path, &stream));
    TagLib::FileRef ref;
    TagLib::File* f = file.get();
    // Named as no format TagLib knows, or not what its name says (a FLAC file named .mp3 passes
    // as an MPEG stream with neither tags nor length): the content decides.
    // The property map is made once: making it is much of a small file's read.
    TagLib::PropertyMap props;
    if (f != nullptr && f->isValid())
        props = f->properties();
    if (f == nullptr || !f->isValid() ||
        (props.isEmpty() &&
         (f->audioProperties() == nullptr || f->audioProperties()->lengthInMilliseconds() <= 0))) {
        file.reset();
        stream.seek(0);
        stream.clear();
        ref = TagLib::FileRef(&stream, true, TagLib::AudioProperties::Fast);
        f = ref.file();
        if (f != nullptr && f->isValid())
            props = f->properties();
    }
    if (f == nullptr || !f->isValid())
        return TAGFILE_UNREADABLE;

    bool any = false;
    for (int field = 0; field < TAGFILE_FIELDS; field++) {
        for (const char* key : field_keys[field]) {
            if (key == nullptr)
                break;
            auto it = props.find(key);
            if (it == props.end() || it->second.isEmpty())
                continue;
            for (const TagLib::String& s : it->second) {
                if (out->values[field].size() == TAGFILE_VALUES_MAX)
                    break;
                std::string v = bounded(s.to8Bit(true));
                if (!v.empty())
                    out->values[field].push_back(std::move(v));
            }
            if (!out->values[field].empty())
                break;
        }
        any = any || !out->values[field].empty();
    }
    if (const TagLib::AudioProperties* audio = f->audioProperties()) {
        int ms = audio->lengthInMilliseconds();
        out->length_ms = ms > 0 ? static_cast<unsigned>(ms) : 0;
    }

    // A file rewritten while it was read may have given a mix of old and new: not to be trusted.
    struct stat after;
    if (fstat(fd.fd, &after) != 0 || !same_file(opened, after)) {
        for (auto& v : out->values)
            v.clear();
        out->length_ms = 0;
        return TAGFILE_UNREADABLE;
    }
    return any ? TAGFILE_OK : TAGFILE_NOTAGS;
}

} // namespace vorl
