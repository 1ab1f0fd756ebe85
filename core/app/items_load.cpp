// Opening a library item in the editor that suits it.
#include "core/app/items_load.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/app_video.hpp"
#include "core/base/file_io.hpp"
#include "core/base/picture_limits.hpp"
#include "core/codec/png.hpp"
#include "core/editor/items_file.hpp"
#include "core/library/lib_files.hpp"
#include "core/platform/platform.hpp"

namespace items_file {

namespace {

// Far more marks than any edit holds.
constexpr size_t kMaxItemsBytes = size_t{64} << 20;

// The file reader returns text, so the bytes are viewed as unsigned without a copy. The decoder's
// error is dropped: callers only need to know whether there is a picture.
std::optional<Image> decode_png(const std::string& bytes) {
    auto img = png::decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!img) return std::nullopt;
    return std::move(*img);
}

// The picture with its edit, when both files read and the base picture decodes.
std::optional<EditDocument> read_edit(const std::string& folder, uint64_t id) {
    // For id 7 the files are "7.base.png" and "7.items". Decoding the pixels comes last, so a
    // missing or unreadable marks file ends the attempt before that work.
    const auto base =
        file_io::read_text(library::join_path(folder, fmt::format("{}.base.png", id)), picture_limits::kMaxFileBytes);
    if (!base) return std::nullopt;
    const auto text = file_io::read_text(library::join_path(folder, fmt::format("{}.items", id)), kMaxItemsBytes);
    if (!text) return std::nullopt;
    auto contents = read(*text);
    if (!contents) return std::nullopt;
    auto picture = decode_png(*base);
    if (!picture) return std::nullopt;
    return EditDocument{std::move(*picture), std::move(contents->marks), contents->look, contents->crop};
}

}  // namespace

void load(App& app, Platform& platform, uint64_t id) {
    const auto it = std::find_if(app.library.items.begin(), app.library.items.end(),
                                 [&](const LibraryItem& i) { return i.id == id; });
    if (it == app.library.items.end()) return;
    // The item and folder are copied, so nothing below points into app.library while the open
    // calls run with the App in hand.
    const LibraryItem item = it->clone();
    const std::string folder = app.library.folder;
    const std::string file = library::join_path(folder, item.name);
    // Every kind other than Image takes the video path, and the file is revealed only if that
    // editor does not open.
    if (item.kind != ItemKind::Image) {
        if (!app_video::open_video(app, platform, id)) platform.reveal_in_finder(file);
        return;
    }
    // The edit is tried first because it brings the untouched base picture and its marks, which
    // stay editable. The item's own file is read only when that fails, and opens with no marks, a
    // default look and no crop.
    if (auto doc = read_edit(folder, id)) {
        app_shots::open_editor(app, platform, std::move(*doc), true, id);
        return;
    }
    const auto bytes = file_io::read_text(file, picture_limits::kMaxFileBytes);
    if (!bytes) return;
    auto picture = decode_png(*bytes);
    if (!picture) return;
    app_shots::open_editor(app, platform, EditDocument{std::move(*picture), {}, {}, std::nullopt}, true, id);
}

}  // namespace items_file
