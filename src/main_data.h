// main: the library as the interface holds it. The tag and track lists and the loader that fills
// them from the data directory once, at start-up; the collection is never written.
#pragma once

#include "link.h"
#include "tag.h"
#include "track.h"

namespace vorl {

extern struct link tags;
extern struct link tracks;
extern struct link tags_sel;
// The number of tags in `tags`, set by the loader (and by whoever else builds the list).
extern int tag_count;

// Loads every tag directory of datadir and its tracks. Asserts that each directory opens.
void data_load(void);
// Appends the tracks of tag's directory to `tracks`, in listing order.
void tracks_load(struct tag* tag);
// The save point: the collection is never written, so it writes nothing.
void data_save(void);
void tracks_save(struct tag* tag);

} // namespace vorl
