// Releasing a whole library between the cases of a test or the runs of a benchmark. The program
// keeps its library for the whole run; the tests build many.
#pragma once

namespace vorl::test {

// Frees every track (its tag references and strings), every reference of the tag selection and
// every tag (those a rescan dropped too), however they were made, and empties tags, tracks,
// tags_sel, tracks_shown, tags_shown and the library's arrays.
void library_release(void);

} // namespace vorl::test
