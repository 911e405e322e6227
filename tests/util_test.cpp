#include <gtest/gtest.h>

#include "util.h"

namespace vorl {

TEST(Timestr, FormatsMinutesAndHours)
{
    EXPECT_STREQ(timestr(0), "00:00");
}

} // namespace vorl
