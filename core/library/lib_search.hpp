// The library's search test: titles, local capture dates, tags and the star.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/library/library.hpp"

namespace library {

// The local date and time of an id (milliseconds since 1970 UTC) as
// "YYYY-MM-DD HH:MM", the year with at least four digits; times before 1970 count as 1970.
std::string local_date_text(uint64_t id, int32_t utc_offset_minutes);

// Whether the item matches a search text that is already trimmed and lower case.
bool matches_search(const LibraryItem& item, const Library& library, std::string_view search);

}  // namespace library
