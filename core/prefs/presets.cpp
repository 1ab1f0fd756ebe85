/*
 * Reads and writes preset lines, builds names for presets and keeps their global hot keys in step
 * with the system. Two parallel lists share one index: a preset's key is the chosen chord, while
 * its slot is the chord currently registered through the Registrar. The two can differ, because a
 * chord the system refuses to take back is cleared from the slot but stays in the preset. set_key
 * and remove first grow the slots to the number of presets, so an index valid for one list is
 * valid for the other.
 */
#include "core/prefs/presets.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace presets {

namespace {

constexpr PresetKind all_kinds[] = {PresetKind::Picture, PresetKind::Scroll, PresetKind::Video, PresetKind::Gif,
                                    PresetKind::Text};

// Matching against kind_word keeps reading and writing on one set of words.
std::optional<PresetKind> kind_from_word(std::string_view word) {
    for (const PresetKind kind : all_kinds)
        if (text::equals_ignoring_ascii_case(word, kind_word(kind))) return kind;
    return std::nullopt;
}

// Reads "{w}x{h}". A size of zero or less would later ask for an empty capture
// area, so only positive sizes are kept.
std::optional<PresetSize> parse_size(std::string_view field) {
    // "800x600" splits into 800 and 600; the "-" of a preset without a size has no x and gives
    // none.
    const size_t x = field.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = text::parse_signed<int32_t>(field.substr(0, x));
    const auto h = text::parse_signed<int32_t>(field.substr(x + 1));
    if (!w || !h || !is_valid_size({*w, *h})) return std::nullopt;
    return PresetSize{*w, *h};
}

// Registers the slots from `first` on under their (new) indexes, dropping a
// slot whose chord the system does not take again.
void register_slots(std::vector<std::optional<KeyChord>>& slots, size_t first, const Registrar& registrar) {
    for (size_t i = first; i < slots.size(); ++i)
        if (slots[i] && !registrar(i, slots[i])) slots[i].reset();
}

}  // namespace

bool is_valid_size(const PresetSize& size) { return size.w > 0 && size.h > 0; }

std::string_view kind_word(PresetKind kind) {
    switch (kind) {
        case PresetKind::Picture: return "Picture";
        case PresetKind::Scroll: return "Scroll";
        case PresetKind::Video: return "Video";
        case PresetKind::Gif: return "GIF";
        case PresetKind::Text: return "Text";
    }
    return "Picture";
}

std::string format_line(const Preset& p) {
    // The "-" placeholders keep the field count fixed, which parse_line relies on. A countdown
    // picture of 800x600 without a key, named "My shot", becomes "preset Picture 1 800x600 - My
    // shot".
    const std::string size = p.size ? fmt::format("{}x{}", p.size->w, p.size->h) : std::string("-");
    const std::string key = p.key ? p.key->to_text(hotkeys::uses_command_key()) : std::string("-");
    return fmt::format("preset {} {} {} {} {}\n", kind_word(p.kind), p.countdown ? 1 : 0, size, key, p.name);
}

std::vector<Preset> parse_line(std::string_view settings_text) {
    std::vector<Preset> out;
    size_t pos = 0;
    while (pos < settings_text.size()) {
        size_t end = settings_text.find('\n', pos);
        // A last line without a newline still counts; pos then moves past the end and stops the
        // loop.
        if (end == std::string_view::npos) end = settings_text.size();
        std::string_view line = settings_text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("preset ")) continue;
        std::string_view rest = line.substr(7);

        // Four blank-separated fields, then the name (blanks included).
        std::string_view fields[4];
        bool complete = true;
        for (auto& field : fields) {
            // Two blanks in a row make an empty field rather than being merged, which shifts the
            // later fields by one.
            const size_t blank = rest.find(' ');
            if (blank == std::string_view::npos) {
                complete = false;
                break;
            }
            field = rest.substr(0, blank);
            rest.remove_prefix(blank + 1);
        }
        if (!complete) continue;
        const auto kind = kind_from_word(fields[0]);
        if (!kind) continue;

        Preset p;
        p.kind = *kind;
        p.countdown = fields[1] == "1";
        if (p.kind == PresetKind::Picture) p.size = parse_size(fields[2]);
        // An unreadable key or size, "-" included, leaves that part absent and keeps the preset;
        // an unknown kind or an empty name drops the line.
        p.key = hotkeys::parse(fields[3]);
        p.name = clean_name(rest);
        if (p.name.empty()) continue;
        out.push_back(std::move(p));
    }
    return out;
}

std::string clean_name(std::string_view input) {
    std::string kept;
    size_t count = 0;
    // The limit counts kept code points, not bytes, so 24 two-byte letters take 48 bytes and none
    // is cut in half. Trimming comes last, so outer blanks use up part of the 24.
    for (size_t i = 0; i < input.size() && count < 24;) {
        const text::CodePoint cp = text::decode_at(input, i);
        const std::string_view bytes = input.substr(i, cp.length);
        i += cp.length;
        if (cp.valid && (cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F))) continue;
        // A byte that is not UTF-8 would make the name unreadable later.
        if (!cp.valid) continue;
        kept += bytes;
        ++count;
    }
    return std::string(text::trim(kept));
}

std::string default_name(const std::optional<PresetSize>& size, bool countdown, PresetKind kind) {
    // A size wins over the countdown: "Picture 800x600" even with a countdown, "GIF 3s" without a
    // size.
    if (size) return fmt::format("{} {}x{}", kind_word(kind), size->w, size->h);
    if (countdown) return fmt::format("{} 3s", kind_word(kind));
    return std::string(kind_word(kind));
}

std::string unique_name(const std::vector<Preset>& presets, const std::optional<PresetSize>& size, bool countdown,
                        PresetKind kind) {
    const std::string base = default_name(size, countdown, kind);
    const auto taken = [&](const std::string& name) {
        for (const Preset& p : presets)
            if (p.name == name) return true;
        return false;
    };
    if (!taken(base)) return base;
    // With "Text" and "Text 2" taken the result is "Text 3". The loop ends because a finite list
    // cannot hold every number.
    for (uint64_t n = 2;; ++n) {
        std::string candidate = fmt::format("{} {}", base, n);
        if (!taken(candidate)) return candidate;
    }
}

bool is_key_taken(const std::vector<std::optional<KeyChord>>& slots, size_t index, const KeyChord& chord,
                  const FixedChords& fixed) {
    for (int i = 0; i < 2; ++i) {
        // An absent chord never equals a present one, so unset recording keys and empty slots
        // block nothing.
        if (fixed.recording_keys[i] == chord) return true;
        if (fixed.registered_recording_keys[i] == chord) return true;
    }
    for (size_t i = 0; i < slots.size(); ++i)
        if (i != index && slots[i] == chord) return true;
    return chord == hotkeys::reserved_chord();
}

uint8_t set_key(std::vector<Preset>& presets, std::vector<std::optional<KeyChord>>& slots, size_t index,
                const KeyChord& chord, const FixedChords& fixed, const Registrar& registrar) {
    if (index >= presets.size()) return 0;
    if (slots.size() < presets.size()) slots.resize(presets.size());
    // The chord is already registered for this preset, so the registrar is not called again and
    // just the preset's choice is updated.
    if (slots[index] == chord) {
        presets[index].key = chord;
        return 2;
    }
    if (is_key_taken(slots, index, chord, fixed)) return 0;
    if (registrar(index, chord)) {
        presets[index].key = chord;
        slots[index] = chord;
        return 2;
    }
    // The failed attempt dropped the old registration: put it back if we can.
    if (slots[index] && !registrar(index, slots[index])) slots[index].reset();
    // The preset keeps its earlier key here, even if its slot has just been cleared.
    return 1;
}

void remove(std::vector<Preset>& presets, std::vector<std::optional<KeyChord>>& slots, size_t index,
            const Registrar& registrar) {
    if (index >= presets.size()) return;
    if (slots.size() < presets.size()) slots.resize(presets.size());
    // Later chords must be released under their old indexes before any is registered under a new
    // one, or a chord would still be held when it is asked for again. Removing 1 of four presets
    // releases 1, 2 and 3, then registers the old 2 and 3 as 1 and 2.
    for (size_t i = index; i < presets.size(); ++i) registrar(i, std::nullopt);
    presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(index));
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
    register_slots(slots, index, registrar);
}

}  // namespace presets
