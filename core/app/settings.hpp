// settings.txt: the user's preferences, one "key value" line each, read once at
// start-up and rewritten whole after every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/file_io.hpp"
#include "core/base/result.hpp"
#include "core/base/settings_escape.hpp"
#include "core/editor/editor.hpp"
#include "core/widgets/theme.hpp"

struct App;

// The video editor's output size.
enum class VideoSize : uint8_t { Original = 0, P1080 = 1, P720 = 2, Small = 3 };

namespace settings {

// Fills the App's preferences from the settings text (every key of the file).
void read_into(App& app, std::string_view text);

// The whole file as the App's preferences give it.
std::string format(const App& app);

// Rewrites settings.txt in the App's support folder; a failure is ignored.
void save(const App& app);

// Writes the text as settings.txt of the folder, through a temporary file.
Result<void> save_text(const std::filesystem::path& support_dir, std::string_view text,
                       const file_io::RenameFn& rename = file_io::rename_path);

// The trimmed value of the first "folder " line; none when missing or empty.
std::optional<std::string> find_folder(std::string_view text);

// A colour in hexadecimal and a size step 1..10.
std::optional<MarkStyle> parse_style(std::string_view colour, std::string_view size);

Theme parse_theme(std::string_view text);

// The Tool's variant name in lower case ("style" lines).
std::string_view tool_word(Tool tool);

// Whether some "keys " line names a chord with "Ctrl+" (written on another platform).
bool keys_line_has_ctrl(std::string_view text);

}  // namespace settings
