/*
 * Lower-cases UTF-8 text by table lookup, with a shortcut that hands pure ASCII to ascii_lower.
 * Other text is decoded into code points with their byte offsets, then rewritten in a second pass.
 * The full decode comes first because the form of a capital sigma depends on what stands on both
 * sides of it.
 */
#include "core/base/text_case.hpp"

#include <algorithm>
#include <vector>

#include "core/base/text.hpp"
#include "core/base/text_case_data.hpp"

namespace text {
namespace {

// Needs sorted, disjoint ranges: only the last one starting at or before c can hold it. With 65–90
// and 97–122, c = 91 falls back to the first range, whose end 90 rules it out.
bool in_ranges(const case_data::CodeRange* ranges, size_t count, char32_t c) {
    const auto* end = ranges + count;
    const auto* it = std::upper_bound(ranges, end, c, [](char32_t v, const case_data::CodeRange& r) { return v < r.first; });
    return it != ranges && c <= (it - 1)->last;
}

bool is_cased(char32_t c) { return in_ranges(case_data::kCased, case_data::kCasedCount, c); }
bool is_case_ignorable(char32_t c) {
    return in_ranges(case_data::kCaseIgnorable, case_data::kCaseIgnorableCount, c);
}

const case_data::LowerMapping* find_lower(char32_t c) {
    const auto* end = case_data::kLower + case_data::kLowerCount;
    const auto* it = std::lower_bound(case_data::kLower, end, c,
                                      [](const case_data::LowerMapping& m, char32_t v) { return m.from < v; });
    return it != end && it->from == c ? it : nullptr;
}

// Skipping case-ignorable code points from `from` in steps of `step`, whether the
// first other one is cased. A byte that is not UTF-8 counts as neither.
bool cased_after_ignorables(const std::vector<CodePoint>& cps, ptrdiff_t from, ptrdiff_t step) {
    for (ptrdiff_t i = from; i >= 0 && i < static_cast<ptrdiff_t>(cps.size()); i += step) {
        if (!cps[i].valid) return false;
        // Tested before is_cased, so a code point in both tables is skipped and does not end the
        // search.
        if (is_case_ignorable(cps[i].value)) continue;
        return is_cased(cps[i].value);
    }
    return false;
}

}  // namespace

std::string to_lower(std::string_view s) {
    if (is_ascii(s)) {
        return ascii_lower(s);
    }
    std::vector<CodePoint> cps;
    std::vector<size_t> offsets;
    for (size_t i = 0; i < s.size();) {
        cps.push_back(decode_at(s, i));
        offsets.push_back(i);
        i += cps.back().length;
    }
    std::string out;
    out.reserve(s.size());
    for (size_t k = 0; k < cps.size(); ++k) {
        const CodePoint& cp = cps[k];
        if (!cp.valid) {
            // Copies a single byte, so keeping the input intact relies on invalid entries having
            // length 1.
            out.push_back(s[offsets[k]]);
            continue;
        }
        if (cp.value == 0x03A3) {
            // Capital sigma ends a word as the final form.
            const auto at = static_cast<ptrdiff_t>(k);
            // At k = 0 the backward scan starts at -1 and yields false, so a sigma opening the
            // text takes the ordinary form.
            const bool final = cased_after_ignorables(cps, at - 1, -1) && !cased_after_ignorables(cps, at + 1, 1);
            append_utf8(out, final ? 0x03C2 : 0x03C3);
            continue;
        }
        if (const auto* m = find_lower(cp.value)) {
            append_utf8(out, m->to);
            if (m->to_second != 0) append_utf8(out, m->to_second);
        } else {
            out.append(s.substr(offsets[k], cp.length));
        }
    }
    return out;
}

}  // namespace text
