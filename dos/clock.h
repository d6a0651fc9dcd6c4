// The local date, as DOS reports it.
#pragma once

namespace dos {

struct Date {
    int year;   // e.g. 2026
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// Today's date in the local time zone.
Date today();

}  // namespace dos
