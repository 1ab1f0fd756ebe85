/*
 * Finds runs of words that read as an e-mail address, card number or phone number and turns them
 * into rectangles to cover. Each line is scanned from left to right: close neighbours form a
 * candidate run, which is shortened from its right end until it classifies or is used up.
 * Classification tries the words glued together as an address first, then their cleaned-up number
 * text as a card and last as a phone number. Matched runs do not overlap within a line, and their
 * boxes become clipped rectangles. Nothing is kept between calls.
 */
#include "core/editor/ocr_personal.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>

#include "core/base/text.hpp"

namespace ocr {
namespace {

// A run of neighbouring words never grows past this many.
constexpr size_t max_run = 7;

// Stripped from both ends of a would-be address ("<a@b.org>," and the like).
constexpr std::string_view email_punctuation = "\"'(),.:;<>[]{}";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_label_char(char c) { return is_letter(c) || is_digit(c) || c == '-'; }
bool is_local_char(char c) {
    return is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

// Whether the gap between two words of a line is small enough for them to
// belong to one phrase: at most one and a half word heights. In 64 bits: the
// boxes are whatever recognition said.
bool joins(const OcrWord& current, const OcrWord& next) {
    const int64_t gap = int64_t{next.box.x} - (int64_t{current.box.x} + current.box.w);
    // With word heights of 20 and 16 the gap may be up to 30 pixels. Overlapping boxes give a
    // negative gap and normally join as well.
    return gap <= 3 * std::max<int64_t>(current.box.h, next.box.h) / 2;
}

std::string_view strip_email_punctuation(std::string_view s) {
    const size_t first = s.find_first_not_of(email_punctuation);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(email_punctuation);
    return s.substr(first, last - first + 1);
}

// Neighbouring words that recognition split inside an address meet at "."
// or "@".
bool meets_inside_address(const OcrWord& earlier, const OcrWord& later) {
    const std::string_view a = earlier.text;
    const std::string_view b = later.text;
    return a.ends_with('.') || a.ends_with('@') || b.starts_with('@') || b.starts_with('.');
}

bool looks_like_email(std::span<const OcrWord> words) {
    // A single word skips this loop and is judged by its text alone. For longer runs every seam
    // must qualify, so that ordinary words beside an address are not glued onto it.
    for (size_t i = 1; i < words.size(); ++i) {
        if (!meets_inside_address(words[i - 1], words[i])) return false;
    }
    std::string joined;
    for (const OcrWord& w : words) joined += w.text;
    // Punctuation goes only from the two ends of the joined text; inside it, is_email still
    // rejects whatever it does not allow.
    return is_email(strip_email_punctuation(joined));
}

// The words cut down to their number part ("Tel:" before and "," after go),
// joined by single spaces; none when a word has no digit left.
std::optional<std::string> number_text(std::span<const OcrWord> words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i].text;
        // Only the first word may lose leading text. A letter at the front of a later word stays
        // in and makes digit_groups refuse the whole run.
        if (i == 0) {
            const size_t start = w.find_first_of("0123456789+(");
            w = start == std::string_view::npos ? std::string_view{} : w.substr(start);
        }
        const size_t end = w.find_last_of("0123456789)");
        w = end == std::string_view::npos ? std::string_view{} : w.substr(0, end + 1);
        // A first word such as "Tel:" is empty by now and ends the attempt, so the number is found
        // when the scan starts again at the next word.
        if (std::none_of(w.begin(), w.end(), is_digit)) return std::nullopt;
        if (i > 0) out += ' ';
        out += w;
    }
    return out;
}

bool passes_luhn(std::string_view s) {
    uint32_t sum = 0;
    bool doubled = false;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        // Separators are skipped without flipping `doubled`, so grouping does not change the
        // result.
        if (!is_digit(*it)) continue;
        uint32_t d = static_cast<uint32_t>(*it - '0');
        if (doubled) {
            d *= 2;
            // Subtracting 9 equals adding the two digits of the product: 7 doubles to 14 and
            // counts as 5. A text without digits would sum to 0 and pass, so is_card checks the
            // digit count beforehand.
            if (d > 9) d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

size_t digit_count(const std::vector<size_t>& groups) { return std::accumulate(groups.begin(), groups.end(), size_t{0}); }

bool is_card(std::string_view t) {
    const auto groups = digit_groups(t, " -");
    if (!groups || groups->empty()) return false;
    const size_t digits = digit_count(*groups);
    if (digits < 13 || digits > 19) return false;
    // Groups of 4, 4, 4 and 4 digits or of 4, 6 and 5 go on to the checksum; a group of one or two
    // digits rules a card out.
    if (std::any_of(groups->begin(), groups->end(), [](size_t g) { return g < 3; })) return false;
    return passes_luhn(t);
}

bool is_phone(std::string_view v) {
    const bool plus = v.starts_with('+');
    // The sign has to go first, since digit_groups does not take "+" as a separator; a second one
    // further on therefore rejects the text.
    if (plus) v.remove_prefix(1);
    const auto found = digit_groups(v, " -.()");
    if (!found) return false;
    const std::vector<size_t>& g = *found;
    const size_t t = digit_count(g);
    const size_t f = g.size();
    // The lower limit also turns away an empty group list, so g[0] exists from here on.
    if (t < 7 || t > 15 || f > 5) return false;
    // An unbroken run of digits counts only with a leading "+" and at least 8 digits; without the
    // sign it could be any long number.
    if (f == 1) return plus && t >= 8;

    const bool paren = v.find('(') != std::string_view::npos;
    const bool dash = v.find('-') != std::string_view::npos;
    const bool dot = v.find('.') != std::string_view::npos;
    const bool space = v.find(' ') != std::string_view::npos;

    // Lets a lone leading 1 stand as the first group, as in groups of 1, 3, 3 and 4 digits.
    // Otherwise the first group needs two digits or a "+" before it.
    const bool trunk_one = t == 11 && g[0] == 1 && v.starts_with('1');
    if (!(g[0] >= 2 || plus || trunk_one)) return false;
    if (std::any_of(g.begin() + 1, g.end(), [](size_t n) { return n < 2; })) return false;
    if (std::any_of(g.begin(), g.end(), [](size_t n) { return n > 8; })) return false;
    // Keeps out dotted quads, and texts that mix dots with spaces.
    if (dot && (f == 4 || space)) return false;
    // Groups of 3 and 4 digits pass with a dash but not with just a space, because 7 digits are
    // fewer than 9.
    if (f == 2) return plus || (!dot && (dash || paren || t >= 9));
    const bool all_four = std::all_of(g.begin(), g.end(), [](size_t n) { return n == 4; });
    // Three or more groups without "+" or a bracket need 9 digits, so a date split 4-2-2 fails
    // with its 8. Three groups of 4 fail too, despite their 12 digits.
    return plus || paren || (t >= 9 && !all_four);
}

int32_t clamp_i32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The union of the words' boxes grown by the rim and clipped to the area;
// none when nothing of it is left.
std::optional<Rect> cover(std::span<const OcrWord> words, Rect area) {
    // The extremes let the first word set all four edges. `words` must not be empty, or the height
    // below would be computed from the extremes themselves.
    int64_t x0 = std::numeric_limits<int64_t>::max();
    int64_t y0 = std::numeric_limits<int64_t>::max();
    int64_t x1 = std::numeric_limits<int64_t>::min();
    int64_t y1 = std::numeric_limits<int64_t>::min();
    for (const OcrWord& w : words) {
        x0 = std::min<int64_t>(x0, w.box.x);
        y0 = std::min<int64_t>(y0, w.box.y);
        x1 = std::max<int64_t>(x1, int64_t{w.box.x} + w.box.w);
        y1 = std::max<int64_t>(y1, int64_t{w.box.y} + w.box.h);
    }
    // A union 30 pixels high gets a rim of 6; one 8 pixels high would get 1 and is raised to 2.
    const int64_t rim = std::max<int64_t>(2, (y1 - y0) / 5);
    const int64_t left = std::max<int64_t>(area.x, x0 - rim);
    const int64_t top = std::max<int64_t>(area.y, y0 - rim);
    const int64_t right = std::min<int64_t>(int64_t{area.x} + area.w, x1 + rim);
    const int64_t bottom = std::min<int64_t>(int64_t{area.y} + area.h, y1 + rim);
    if (right - left < 1 || bottom - top < 1) return std::nullopt;
    return Rect{clamp_i32(left), clamp_i32(top), clamp_i32(right - left), clamp_i32(bottom - top)};
}

}  // namespace

bool is_email(std::string_view text) {
    // Splits at the first "@"; a second one lands in a domain label and is refused there.
    const size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view local = text.substr(0, at);
    if (!std::all_of(local.begin(), local.end(), is_local_char)) return false;

    std::string_view domain = text.substr(at + 1);
    size_t labels = 0;
    std::string_view last;
    for (;;) {
        const size_t dot = domain.find('.');
        const std::string_view label = domain.substr(0, dot);
        // The empty-label test rejects doubled, leading and trailing dots in the domain.
        if (label.empty() || !std::all_of(label.begin(), label.end(), is_label_char)) return false;
        ++labels;
        last = label;
        if (dot == std::string_view::npos) break;
        domain.remove_prefix(dot + 1);
    }
    return labels >= 2 && last.size() >= 2 && std::all_of(last.begin(), last.end(), is_letter);
}

std::optional<std::vector<size_t>> digit_groups(std::string_view text, std::string_view separators) {
    std::vector<size_t> groups;
    size_t run = 0;
    for (const char c : text) {
        if (is_digit(c)) {
            ++run;
            continue;
        }
        // Every byte of a non-ASCII character is at least 0x80, so it can
        // never pass for an (ASCII) separator.
        if (static_cast<unsigned char>(c) >= 0x80 || separators.find(c) == std::string_view::npos) return std::nullopt;
        // Adjacent separators, as in ") ", add no empty group. A text without digits yields an
        // empty list, not none, so callers must handle both.
        if (run > 0) groups.push_back(run);
        run = 0;
    }
    if (run > 0) groups.push_back(run);
    return groups;
}

std::optional<std::string_view> classify_span(std::span<const OcrWord> words) {
    if (words.empty()) return std::nullopt;
    if (looks_like_email(words)) return "email";
    const auto t = number_text(words);
    if (!t) return std::nullopt;
    const std::string_view trimmed = text::trim(*t);
    // The card test comes first because 13 to 15 digits can satisfy both; such a number is a phone
    // only when the card test fails.
    if (is_card(trimmed)) return "card";
    if (is_phone(trimmed)) return "phone";
    return std::nullopt;
}

std::vector<Rect> find_personal_data(std::span<const OcrLine> lines, Rect area) {
    std::vector<Rect> found;
    for (const OcrLine& line : lines) {
        std::vector<std::span<const OcrWord>> spans;
        size_t start = 0;
        while (start < line.size()) {
            size_t end = start + 1;
            while (end < line.size() && end - start < max_run && joins(line[end - 1], line[end])) ++end;
            size_t next = start + 1;
            // Longest first, so that a number is covered whole: groups of 2, 2 and 4 digits after
            // a "+" already pass as a phone and would leave a further group of 4 visible.
            for (size_t len = end - start; len >= 1; --len) {
                const std::span<const OcrWord> span(line.data() + start, len);
                if (classify_span(span)) {
                    spans.push_back(span);
                    // Continues behind the match, so no word is used twice; without a match the
                    // scan moves on by just one word.
                    next = start + len;
                    break;
                }
            }
            start = next;
        }
        for (const auto& span : spans) {
            const auto rect = cover(span, area);
            // Compares with the rectangles of all earlier lines too, not just this one's.
            if (rect && std::find(found.begin(), found.end(), *rect) == found.end()) found.push_back(*rect);
        }
    }
    return found;
}

}  // namespace ocr
