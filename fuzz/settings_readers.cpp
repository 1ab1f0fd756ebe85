// The readers of text that settings.txt holds: key chords, preset lines,
// recording options and the whole file. Whatever they accept must print back
// to text that reads to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/app.hpp"
#include "core/app/settings.hpp"
#include "core/base/text.hpp"
#include "core/prefs/hotkeys.hpp"
#include "core/prefs/presets.hpp"
#include "core/prefs/rec_options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    hotkeys::set_uses_command_key();

    if (const auto chord = hotkeys::parse(text)) {
        if (hotkeys::parse(chord->to_text(true)) != chord) std::abort();
        if (hotkeys::parse(chord->to_text(false)) != chord) std::abort();
    }

    for (const Preset& p : presets::parse_line(text)) {
        const auto again = presets::parse_line(presets::format_line(p));
        if (again.size() != 1 || again[0] != p) std::abort();
        if (p.name.empty() || p.name.size() > 24 * 4) std::abort();
    }

    const RecOptions o = RecOptions::parse(text);
    if (RecOptions::parse(o.to_text()) != o) std::abort();
    if (o.webcam_pos.x > 1000 || o.webcam_pos.y > 1000) std::abort();

    if (text::is_valid_utf8(text)) {
        App first;
        settings::read_into(first, text);
        const std::string written = settings::format(first);
        App second;
        settings::read_into(second, written);
        if (settings::format(second) != written) std::abort();
    }
    return 0;
}
