// SPDX-License-Identifier: GPL-2.0-or-later
// The opening of every benchmark table: when and on what it was measured.
#pragma once

#include <ctime>
#include <string>
#include <sys/utsname.h>

namespace vorl::bench {

// "Measured YYYY-MM-DD on MACHINE Linux RELEASE", the date in UTC.
inline std::string measured_on()
{
    struct utsname u;
    uname(&u);
    time_t now = time(nullptr);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d", gmtime(&now));
    return std::string("Measured ") + date + " on " + u.machine + " Linux " + u.release;
}

} // namespace vorl::bench
