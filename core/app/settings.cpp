/*
 * Converts the App's preferences to and from a text of lines, each a key, a blank and a value.
 * Reading looks up single keys by their first line and then walks all lines for the kinds that may
 * repeat. Writing builds the text from the App in a fixed order and stores it as one file. Both
 * directions share the word tables, whose positions are cast to and from enum values.
 */
#include "core/app/settings.hpp"

#include <array>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/text.hpp"

namespace settings {

namespace {

// Indexed by the Tool value, so the order must follow the enum. These words are stored in style
// lines; changing one makes lines already saved with it go unread.
constexpr std::array<std::string_view, tool_count> tool_words = {
    "select", "arrow", "line", "box", "ellipse", "pen", "marker", "eraser", "fill", "text",
    "step", "stamp", "blur", "pixelate", "spotlight", "callout", "magnify", "cut", "crop"};

// The tools' labels in lower case, as the "quick" line names them.
constexpr std::array<std::string_view, tool_count> tool_labels = {
    "select", "arrow", "line", "box", "circle", "pen", "marker", "eraser", "fill", "text",
    "step", "stamp", "blur", "pixel", "focus", "bubble", "zoom", "cut out", "crop"};

// The only tools that can be quick tools, in the order the reader tries them.
constexpr std::array<Tool, 8> quick_candidates = {Tool::Box,    Tool::Arrow, Tool::Callout, Tool::Pen,
                                                  Tool::Marker, Tool::Text,  Tool::Step,    Tool::Blur};

constexpr std::array<std::string_view, 4> format_words = {"png", "jpg", "pdf", "webp"};
constexpr std::array<std::string_view, 4> sort_words = {"newest", "oldest", "name", "size"};
// The setting is stored as the position in this table, not as the number: "90" is held as 2.
constexpr std::array<std::string_view, 4> clean_words = {"off", "30", "90", "365"};
constexpr std::array<std::string_view, 4> vsize_words = {"Original", "1080p", "720p", "Small"};
constexpr std::array<std::string_view, 3> theme_words = {"Auto", "Light", "Dark"};

// Passes views into the text, without the newline. Empty lines are visited, a last line needs no
// newline, and a closing newline adds no extra line: "a\n\nb\n" gives "a", "" and "b".
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

// The rest of the first line that begins with the key and one blank.
std::optional<std::string_view> first_value(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_line(text, [&](std::string_view line) {
        // The blank after the key is required, so "sort" does not match a line starting with
        // "sorted". The size test comes first and keeps line[key.size()] in range.
        if (!found && line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            found = line.substr(key.size() + 1);
    });
    return found;
}

std::optional<std::string_view> first_trimmed(std::string_view text, std::string_view key) {
    const auto v = first_value(text, key);
    if (!v) return std::nullopt;
    return text::trim(*v);
}

// Compares exactly, capitals included. An unknown word gives no format, which is how "last" in the
// savedefault line comes to mean none chosen.
std::optional<SaveFormat> format_from_word(std::string_view word) {
    for (size_t i = 0; i < format_words.size(); ++i)
        if (word == format_words[i]) return static_cast<SaveFormat>(i);
    return std::nullopt;
}

// Words that are not labels of a candidate are skipped, so the "none" written for an empty list
// reads back as an empty list.
QuickTools parse_quick(std::string_view value) {
    QuickTools quick;
    for (const std::string_view word : text::split_white_space(value))
        for (const Tool tool : quick_candidates)
            if (word == tool_labels[static_cast<size_t>(tool)]) {
                quick.add(tool);
                break;
            }
    return quick;
}

std::string colour_text(Color c) { return fmt::format("{:08X}", c); }

}  // namespace

std::optional<std::string> find_folder(std::string_view text) {
    const auto v = first_trimmed(text, "folder");
    if (!v || v->empty()) return std::nullopt;
    return std::string(*v);
}

// Both parts must parse and the size must be 1 to 10: "FF0000FF" with "4" gives a style, with "11"
// nothing.
std::optional<MarkStyle> parse_style(std::string_view colour, std::string_view size) {
    const auto c = text::parse_unsigned<uint32_t>(colour, 16);
    const auto s = text::parse_unsigned<uint32_t>(size);
    if (!c || !s || *s < 1 || *s > 10) return std::nullopt;
    return MarkStyle{*c, *s};
}

Theme parse_theme(std::string_view value) {
    const std::string_view t = text::trim(value);
    if (text::equals_ignoring_ascii_case(t, "light")) return Theme::Light;
    if (text::equals_ignoring_ascii_case(t, "dark")) return Theme::Dark;
    return Theme::Auto;
}

std::string_view tool_word(Tool tool) { return tool_words[static_cast<size_t>(tool) % tool_count]; }

// Looks at every keys line, where the reader takes only the first, and matches "Ctrl+" with
// exactly these capitals.
bool keys_line_has_ctrl(std::string_view text) {
    bool found = false;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("keys ") && line.find("Ctrl+") != std::string_view::npos) found = true;
    });
    return found;
}

// A missing line mostly leaves its field as it was. The folder and the presets are the exception:
// they are assigned on every call, so without their lines an earlier value is lost.
void read_into(App& app, std::string_view text) {
    if (const auto v = first_value(text, "theme")) app.theme = parse_theme(*v);
    // Unclear values fall to opposite sides: the frame is on only for "1", the cursor is off only
    // for "0".
    if (const auto v = first_trimmed(text, "frame")) app.frame = *v == "1";
    if (const auto v = first_trimmed(text, "cursor")) app.cursor = *v != "0";
    if (const auto v = first_trimmed(text, "picked")) {
        const auto c = text::parse_unsigned<uint32_t>(*v, 16);
        if (c) app.picked_color = *c;
    }
    app.custom_folder = find_folder(text);
    if (const auto v = first_trimmed(text, "sort")) {
        for (size_t i = 0; i < sort_words.size(); ++i)
            if (text::equals_ignoring_ascii_case(*v, sort_words[i])) {
                // The order is held in two places, the saved preference and the library view, and
                // both must be set together.
                app.lib_prefs.sort = static_cast<LibrarySort>(i);
                app.library_view.sort = app.lib_prefs.sort;
                break;
            }
    }
    if (const auto v = first_trimmed(text, "clean")) {
        for (size_t i = 0; i < clean_words.size(); ++i)
            if (*v == clean_words[i]) app.lib_prefs.clean = static_cast<uint8_t>(i);
    }
    if (const auto v = first_trimmed(text, "recent")) {
        const auto n = text::parse_unsigned<uint64_t>(*v);
        // Only 5 and 10 are taken as they are; any other value, such as 7 or a word, becomes 20.
        app.lib_prefs.recent = (n && (*n == 5 || *n == 10)) ? static_cast<uint32_t>(*n) : 20;
    }
    if (const auto v = first_value(text, "quick")) app.lib_prefs.quick = parse_quick(*v);
    if (const auto v = first_value(text, "keys")) {
        const auto words = text::split_white_space(*v);
        // Each chord stands alone: one that does not parse keeps its old key while the other is
        // still applied.
        for (size_t i = 0; i < 2 && i < words.size(); ++i)
            if (const auto chord = hotkeys::parse(words[i])) app.recording_keys[i] = *chord;
    }
    // Style, favourite and format lines apply in file order.
    for_each_line(text, [&](std::string_view line) {
        const auto words = text::split_white_space(line);
        if (words.size() == 4 && words[0] == "style") {
            for (size_t t = 0; t < tool_count; ++t) {
                if (words[1] != tool_words[t]) continue;
                const auto style = parse_style(words[2], words[3]);
                // Only tools from Arrow to Magnify take a style, so a line for "select" or "crop"
                // is ignored. If a tool has several valid lines, the last one wins.
                if (style && t >= static_cast<size_t>(Tool::Arrow) && t <= static_cast<size_t>(Tool::Magnify))
                    app.editor_prefs.styles[t] = style;
            }
        } else if (words.size() == 3 && words[0] == "fav") {
            const auto style = parse_style(words[1], words[2]);
            auto& favs = app.editor_prefs.favorites;
            // The size is tested before adding, so the list stops at six. A style already in it is
            // skipped.
            if (style && favs.size() <= 5 && std::find(favs.begin(), favs.end(), *style) == favs.end())
                favs.push_back(*style);
        } else if (words.size() == 2 && words[0] == "savefmt") {
            if (const auto f = format_from_word(words[1])) app.editor_prefs.save_format = *f;
        }
    });
    if (const auto v = first_trimmed(text, "savedefault")) app.save_default = format_from_word(*v);
    if (const auto v = first_value(text, "recopts")) app.rec_options = RecOptions::parse(text::trim(*v));
    app.presets = presets::parse_line(text);
    if (app.presets.size() > presets::max_presets) app.presets.resize(presets::max_presets);
    // Follows the trimming above, so there is exactly one empty slot for each preset that was
    // kept.
    app.preset_key_slots.assign(app.presets.size(), std::nullopt);
    if (const auto v = first_trimmed(text, "vsize")) {
        // Set before the search, so an unknown word ends as Original; the loop can therefore start
        // at 1.
        app.video_size = VideoSize::Original;
        for (size_t i = 1; i < vsize_words.size(); ++i)
            if (*v == vsize_words[i]) app.video_size = static_cast<VideoSize>(i);
    }
    // A chord that does not parse clears the field here, unlike the recording keys above.
    if (const auto v = first_trimmed(text, "capkey")) app.capkey = hotkeys::parse(*v);
    if (const auto v = first_trimmed(text, "mackeys")) app.mackeys = *v == "1";
}

std::string format(const App& app) {
    const bool words = hotkeys::uses_command_key();
    // The remainder keeps the index inside the table even for a value outside the enum; the other
    // word lookups here do the same.
    std::string out = fmt::format("theme {}\nframe {}\ncursor {}\n", theme_words[static_cast<size_t>(app.theme) % 3],
                                  app.frame ? 1 : 0, app.cursor ? 1 : 0);
    if (app.picked_color) out += fmt::format("picked {}\n", colour_text(*app.picked_color));
    out += fmt::format("recopts {}\n", app.rec_options.to_text());
    out += fmt::format("keys {} {}\n", app.recording_keys[0].to_text(words), app.recording_keys[1].to_text(words));
    if (app.capkey) out += fmt::format("capkey {}\n", app.capkey->to_text(words));
    if (app.mackeys) out += "mackeys 1\n";
    for (const Preset& p : app.presets) out += presets::format_line(p);
    for (size_t t = 0; t < tool_count; ++t)
        if (const auto& s = app.editor_prefs.styles[t])
            out += fmt::format("style {} {} {}\n", tool_words[t], colour_text(s->color), s->size);
    for (const MarkStyle& f : app.editor_prefs.favorites)
        out += fmt::format("fav {} {}\n", colour_text(f.color), f.size);
    out += fmt::format("savefmt {}\n", format_words[static_cast<size_t>(app.editor_prefs.save_format) % 4]);
    if (app.custom_folder) out += fmt::format("folder {}\n", *app.custom_folder);
    std::string quick;
    // Bounded by both the list's own count and 8, so a wrong count cannot read past the eighth
    // entry.
    for (uint32_t i = 0; i < app.lib_prefs.quick.n && i < 8; ++i) {
        if (!quick.empty()) quick += ' ';
        quick += tool_labels[static_cast<size_t>(app.lib_prefs.quick.list[i]) % tool_count];
    }
    out += fmt::format("sort {}\nclean {}\nrecent {}\nquick {}\n",
                       sort_words[static_cast<size_t>(app.lib_prefs.sort) % 4], clean_words[app.lib_prefs.clean % 4],
                       app.lib_prefs.recent, quick.empty() ? "none" : quick);
    out += fmt::format("vsize {}\n", vsize_words[static_cast<size_t>(app.video_size) % 4]);
    out += fmt::format("savedefault {}\n",
                       app.save_default ? format_words[static_cast<size_t>(*app.save_default) % 4] : "last");
    return out;
}

Result<void> save_text(const std::filesystem::path& support_dir, std::string_view text,
                       const file_io::RenameFn& rename) {
    // The rename step is handed in by the caller and passed on to the atomic write.
    return file_io::write_atomic(support_dir / "settings.txt", text, rename);
}

// Drops the result, so a caller that has to know whether the write worked uses save_text instead.
void save(const App& app) { (void)save_text(app.support_dir, format(app)); }

}  // namespace settings
