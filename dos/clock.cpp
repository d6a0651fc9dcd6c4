/*
 * Converts the system clock to a local date.
 */
#include "dos/clock.h"

#include <ctime>

namespace dos {

Date today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, tm_mon from 0.
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace dos
