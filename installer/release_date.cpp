#include "installer/release_date.h"

#include <ctime>

int ReleaseDate_Midnight(int year, int month, int day, int64_t* seconds) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    tzset();
    time_t when = mktime(&t);
    // mktime rolls 31 April into May: such a date is not a release date.
    if (when == (time_t)-1 || t.tm_mon != month - 1 || t.tm_mday != day) return 0;
    *seconds = (int64_t)when;
    return 1;
}
