#include "core/library/lib_search.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "core/base/text_case.hpp"
#include "core/base/text_case_data.hpp"

namespace library {
namespace {

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day count from 1970-01-01 (days >= 0), in
// unsigned arithmetic: every quantity is non-negative from there on, and
// unsigned division by a constant is a multiply with no sign fix-up.
CivilDate civil_from_days(int64_t days) {
    const uint64_t z = static_cast<uint64_t>(days) + 719468;
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int64_t>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

// The local time in milliseconds, 0 before 1970. In 64 bits unless an id near
// the top of its range plus the offset would wrap: a 128-bit division is a
// library call, and this runs for every item of a date search.
uint64_t local_ms(uint64_t id, int32_t utc_offset_minutes, bool& wrapped) {
    wrapped = false;
    const auto shift = static_cast<uint64_t>(utc_offset_minutes < 0 ? -int64_t{utc_offset_minutes} : utc_offset_minutes) *
                       60000;
    if (utc_offset_minutes < 0) return id < shift ? 0 : id - shift;
    uint64_t ms;
    wrapped = __builtin_add_overflow(id, shift, &ms);
    return ms;
}

// "YYYY-MM-DD HH:MM" written into `buf`; the year has four or more digits.
std::string_view write_local_date(uint64_t id, int32_t utc_offset_minutes, std::array<char, 40>& buf) {
    bool wrapped;
    const uint64_t ms64 = local_ms(id, utc_offset_minutes, wrapped);
    int64_t days;
    unsigned minute_of_day;
    if (!wrapped) {
        days = static_cast<int64_t>(ms64 / 86400000);
        minute_of_day = static_cast<unsigned>(ms64 % 86400000 / 60000);
    } else {
        const __int128 ms = static_cast<__int128>(id) + static_cast<__int128>(utc_offset_minutes) * 60000;
        days = static_cast<int64_t>(ms / 86400000);
        minute_of_day = static_cast<unsigned>(ms % 86400000 / 60000);
    }
    const CivilDate d = civil_from_days(days);
    char* p = buf.data();
    if (d.year >= 1000 && d.year <= 9999) {
        const auto y = static_cast<unsigned>(d.year);
        *p++ = static_cast<char>('0' + y / 1000);
        *p++ = static_cast<char>('0' + y / 100 % 10);
        *p++ = static_cast<char>('0' + y / 10 % 10);
        *p++ = static_cast<char>('0' + y % 10);
    } else {
        for (int64_t scale = 1000; scale > 1 && d.year < scale; scale /= 10) *p++ = '0';
        p = std::to_chars(p, buf.data() + buf.size(), d.year).ptr;
    }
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

// Lead bytes of the code points above ASCII that lower-case to something
// holding an ASCII character (such as the Kelvin sign to "k"); none at all
// when the case table would not lower ASCII as A to Z alone. Built from the
// same table text::to_lower() reads, so the two cannot drift apart.
struct AsciiLowering {
    std::array<bool, 256> special_lead{};
    std::vector<std::string> special;  // their UTF-8 forms
    bool ascii_is_a_to_z = true;
};

const AsciiLowering& ascii_lowering() {
    static const AsciiLowering table = [] {
        AsciiLowering t;
        const auto* const begin = text::case_data::kLower;
        const auto* const end = begin + text::case_data::kLowerCount;
        for (const auto* m = begin; m != end; ++m) {
            if (m->from < 0x80) {
                const bool a_to_z = m->from >= 'A' && m->from <= 'Z' && m->to == m->from - 'A' + 'a' && m->to_second == 0;
                if (!a_to_z) t.ascii_is_a_to_z = false;
                continue;
            }
            if (m->to >= 0x80 && (m->to_second == 0 || m->to_second >= 0x80)) continue;
            std::string utf8;
            text::append_utf8(utf8, m->from);
            t.special_lead[static_cast<unsigned char>(utf8[0])] = true;
            t.special.push_back(std::move(utf8));
        }
        for (char32_t c = 'A'; c <= 'Z'; ++c) {
            if (std::none_of(begin, end, [c](const text::case_data::LowerMapping& m) { return m.from == c; }))
                t.ascii_is_a_to_z = false;
        }
        return t;
    }();
    return table;
}

// string_view::find() for a haystack of a few bytes, without its calls.
bool short_contains(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    const char first = needle[0];
    const size_t last = hay.size() - needle.size();
    for (size_t i = 0; i <= last; ++i) {
        if (hay[i] != first) continue;
        size_t j = 1;
        while (j < needle.size() && hay[i + j] == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

char ascii_lower(char c) { return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c | 0x20) : c; }

// Whether the title in lower case contains the search text. Lower-casing only
// A to Z in place gives the same answer without building the lower-case copy
// when the search text is ASCII: above ASCII, the title's bytes lower-case to
// bytes above ASCII, except for the few code points found above, so every run
// of ASCII in the lower-case title is the same run lowered here, and an ASCII
// search text can only be found inside such a run.
bool title_contains(std::string_view title, std::string_view search) {
    const AsciiLowering& lowering = ascii_lowering();
    if (!text::is_ascii(search)) {
        // A title of ASCII alone stays ASCII in lower case.
        return !text::is_ascii(title) && text::to_lower(title).find(search) != std::string::npos;
    }
    bool plain = lowering.ascii_is_a_to_z;
    for (const char c : title) {
        if (plain && lowering.special_lead[static_cast<unsigned char>(c)]) {
            plain = std::none_of(lowering.special.begin(), lowering.special.end(),
                                 [title](const std::string& s) { return title.find(s) != std::string_view::npos; });
            break;
        }
    }
    if (!plain) return text::to_lower(title).find(search) != std::string::npos;
    const size_t n = title.size();
    const size_t m = search.size();
    if (m > n) return false;
    const char first = search[0];
    for (size_t i = 0; i + m <= n; ++i) {
        if (ascii_lower(title[i]) != first) continue;
        size_t j = 1;
        while (j < m && ascii_lower(title[i + j]) == search[j]) ++j;
        if (j == m) return true;
    }
    return false;
}

}  // namespace

std::string local_date_text(uint64_t id, int32_t utc_offset_minutes) {
    std::array<char, 40> buf;
    return std::string(write_local_date(id, utc_offset_minutes, buf));
}

bool matches_search(const LibraryItem& item, const Library& library, std::string_view search) {
    if (search.empty()) return true;
    if (!item.title.empty() && title_contains(item.title, search)) return true;
    // Only digits, hyphens, blanks and colons can be part of a date text.
    if (std::all_of(search.begin(), search.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == ' '; })) {
        std::array<char, 40> buf;
        if (short_contains(write_local_date(item.id, library.utc_offset_minutes, buf), search)) return true;
    }
    if (std::any_of(item.tags.begin(), item.tags.end(),
                    [&](const std::string& tag) { return tag.find(search) != std::string::npos; })) {
        return true;
    }
    return item.starred && search.size() <= 7 && std::string_view("starred").starts_with(search);
}

}  // namespace library
