// Releasing a whole library between the cases of a test or the runs of a benchmark. The program
// keeps its library for the whole run; the tests build many.
#pragma once

namespace vorl::test {

// Frees every track (its tag references and strings), every reference of the tag selection and
// every tag, however they were made, and empties tags, tracks, tags_sel and tracks_shown.
void library_release(void);

} // namespace vorl::test
