/*
 * Turns recording choices into semicolon-separated key=value text and back. Reading starts from a
 * default record and overwrites one field per recognised part, so missing or unknown keys do no
 * harm. Device names travel percent-encoded and are decoded on reading, while a separate formatter
 * gives a readable dump that is not meant to be parsed.
 */
#include "core/prefs/rec_options.hpp"

#include <fmt/format.h>

#include "core/base/hex.hpp"
#include "core/base/settings_escape.hpp"
#include "core/base/text.hpp"

namespace {

// "1" and "0" only; anything else keeps the field.
void read_flag(std::string_view value, bool& field) {
    if (value == "1") field = true;
    if (value == "0") field = false;
}

std::optional<WebcamPos> read_position(std::string_view value) {
    const size_t comma = value.find(',');
    // Exactly one comma is required, so "750" and "1,2,3" are both refused.
    if (comma == std::string_view::npos || value.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    const auto x = text::parse_unsigned<uint16_t>(text::trim(value.substr(0, comma)));
    const auto y = text::parse_unsigned<uint16_t>(text::trim(value.substr(comma + 1)));
    // Both coordinates must be good or neither is used; 1000 itself is allowed.
    if (!x || !y || *x > 1000 || *y > 1000) return std::nullopt;
    return WebcamPos{*x, *y};
}

// The quotes keep a device actually named none distinct from an absent one.
std::string quoted_or_none(const std::optional<std::string>& s) {
    return s ? fmt::format("\"{}\"", *s) : std::string("none");
}

}  // namespace

RecOptions RecOptions::parse(std::string_view value) {
    RecOptions o;
    const std::string_view whole = text::trim(value);
    size_t pos = 0;
    // The bound is inclusive because pos may equal the size after a trailing ';'. The last part
    // sets pos to size + 1, which ends the loop, even for empty text.
    while (pos <= whole.size()) {
        size_t end = whole.find(';', pos);
        if (end == std::string_view::npos) end = whole.size();
        const std::string_view part = whole.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = text::trim(part.substr(0, eq));
        // Split at the first '=', so later ones stay in the value. Unlike the key, the value is
        // not trimmed: "mic= 0" leaves the flag alone.
        const std::string_view v = part.substr(eq + 1);
        if (key == "mic") {
            read_flag(v, o.mic);
        } else if (key == "sys") {
            read_flag(v, o.system_audio);
        } else if (key == "cam") {
            read_flag(v, o.webcam);
        } else if (key == "cursor") {
            read_flag(v, o.cursor);
        } else if (key == "count") {
            read_flag(v, o.countdown);
        } else if (key == "fps") {
            if (v == "60") o.quality = RecQuality::Smooth60;
            if (v == "30") o.quality = RecQuality::Standard30;
        } else if (key == "campos") {
            if (const auto p = read_position(v)) o.webcam_pos = *p;
        } else if (key == "micdev") {
            o.mic_device = unescape_device(v);
        } else if (key == "camdev") {
            o.webcam_device = unescape_device(v);
        }
    }
    return o;
}

std::optional<std::string> RecOptions::unescape_device(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Two digits must follow the '%': "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" is refused.
        if (i + 2 >= value.size()) return std::nullopt;
        const int hi = hex::digit(value[i + 1]);
        const int lo = hex::digit(value[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked only after decoding, since one character may span several escapes, as in "%C3%A9".
    if (out.empty() || !text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::string RecOptions::to_text() const {
    std::string out = fmt::format("mic={};sys={};cam={};campos={},{};cursor={};fps={};count={}", mic ? 1 : 0,
                                  system_audio ? 1 : 0, webcam ? 1 : 0, webcam_pos.x, webcam_pos.y, cursor ? 1 : 0,
                                  quality == RecQuality::Smooth60 ? 60 : 30, countdown ? 1 : 0);
    // A raw ';' in a name would end the part in parse, hence the escaping. An absent name writes
    // no key, so it reads back as absent.
    if (mic_device) out += ";micdev=" + settings::escape_value(*mic_device);
    if (webcam_device) out += ";camdev=" + settings::escape_value(*webcam_device);
    return out;
}

std::string RecOptions::debug_text() const {
    // Doubled braces print as single ones.
    return fmt::format(
        "RecOptions {{ mic: {}, mic_device: {}, system_audio: {}, webcam: {}, webcam_device: {}, "
        "webcam_pos: ({}, {}), cursor: {}, quality: {}, countdown: {} }}",
        mic, quoted_or_none(mic_device), system_audio, webcam, quoted_or_none(webcam_device), webcam_pos.x,
        webcam_pos.y, cursor, quality == RecQuality::Smooth60 ? "Smooth60" : "Standard30", countdown);
}
