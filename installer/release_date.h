// The update's release date as file times: 00:00:00 local time of that day
// in the process's time zone (TZ respected, daylight saving as the zone
// rules it).
#pragma once

#include <cstdint>

// Seconds since 1970 (UTC) of local midnight on the date; 0 for a date that
// does not exist (month outside 1..12, day outside the month).
int ReleaseDate_Midnight(int year, int month, int day, int64_t* seconds);
