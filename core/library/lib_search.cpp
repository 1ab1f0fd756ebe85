#include "core/library/lib_search.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/text_case.hpp"

namespace library {
namespace {

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day count from 1970-01-01 (days >= 0).
CivilDate civil_from_days(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// "YYYY-MM-DD HH:MM" written into `buf`; the year has four or more digits.
std::string_view write_local_date(uint64_t id, int32_t utc_offset_minutes, std::array<char, 40>& buf) {
    // In 128 bits: an id near the top of its range plus an offset must not wrap.
    const __int128 t = static_cast<__int128>(id) + static_cast<__int128>(utc_offset_minutes) * 60000;
    const __int128 ms = t < 0 ? 0 : t;
    const auto days = static_cast<int64_t>(ms / 86400000);
    const auto minute_of_day = static_cast<unsigned>(ms % 86400000 / 60000);
    const CivilDate d = civil_from_days(days);
    char* p = buf.data();
    for (int64_t scale = 1000; scale > 1 && d.year < scale; scale /= 10) *p++ = '0';
    p = std::to_chars(p, buf.data() + buf.size(), d.year).ptr;
    const auto two = [&p](char sep, unsigned v) {
        *p++ = sep;
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    two('-', d.month);
    two('-', d.day);
    two(' ', minute_of_day / 60);
    two(':', minute_of_day % 60);
    return {buf.data(), static_cast<size_t>(p - buf.data())};
}

}  // namespace

std::string local_date_text(uint64_t id, int32_t utc_offset_minutes) {
    std::array<char, 40> buf;
    return std::string(write_local_date(id, utc_offset_minutes, buf));
}

bool matches_search(const LibraryItem& item, const Library& library, std::string_view search) {
    if (search.empty()) return true;
    if (!item.title.empty() && text::to_lower(item.title).find(search) != std::string::npos) return true;
    // Only digits, hyphens, blanks and colons can be part of a date text.
    if (search.find_first_not_of("0123456789-: ") == std::string_view::npos) {
        std::array<char, 40> buf;
        if (write_local_date(item.id, library.utc_offset_minutes, buf).find(search) != std::string_view::npos)
            return true;
    }
    if (std::any_of(item.tags.begin(), item.tags.end(),
                    [&](const std::string& tag) { return tag.find(search) != std::string::npos; })) {
        return true;
    }
    return item.starred && search.size() <= 7 && std::string_view("starred").starts_with(search);
}

}  // namespace library
