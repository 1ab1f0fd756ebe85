#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/num.hpp"
#include "core/editor/ocr.hpp"
#include "core/raster/reduce.hpp"
#include "core/base/text.hpp"

namespace ocr {
namespace {

// The words found and the outcome of the action as its toast.
std::string copy_text(Platform& platform, const EditorState& editor, const std::vector<OcrLine>& lines) {
    const std::string text = join_text(lines, editor.doc.crop);
    if (text::trim(text).empty()) return "No text";
    if (!platform.clipboard_put_text(text)) platform.log("clipboard: text put failed");
    return "Copied";
}

std::string hide_info(EditorState& editor, const std::vector<OcrLine>& lines) {
    EditDocument& doc = editor.doc;
    const Rect area = doc.crop.value_or(
        Rect{0, 0, num::clamp_to<int32_t>(doc.image.width), num::clamp_to<int32_t>(doc.image.height)});
    const std::vector<Rect> rects = find_personal_data(lines, area);
    if (rects.empty()) return "Nothing found";

    const uint32_t block = std::max<uint32_t>(12, 3 * std::min<uint32_t>(editor.style.size, 1u << 20));
    const auto hidden = [&doc](const Rect& r) {
        return std::any_of(doc.marks.begin(), doc.marks.end(), [&r](const Mark& m) {
            const auto* p = m.as<Mark::Pixelate>();
            return p != nullptr && p->rect == r;
        });
    };
    std::vector<Mark> added;
    for (const Rect& r : rects) {
        if (!hidden(r)) added.push_back(Mark{Mark::Pixelate{r, block}});
    }
    if (added.empty()) return "Already hidden";

    EditSnapshot before = editor::snapshot_before(doc);
    const size_t count = added.size();
    std::move(added.begin(), added.end(), std::back_inserter(doc.marks));
    editor.selection.reset();
    editor::commit_undo(editor, std::move(before));
    if (editor.fitted) editor::fit_view(editor);
    return fmt::format("{} hidden", count);
}

}  // namespace

std::optional<std::vector<OcrLine>> recognize_full_size(Platform& platform, const Image& picture) {
    const uint32_t longer = std::max(picture.width, picture.height);
    if (longer <= max_side) return platform.recognize_text(picture);

    const float s = static_cast<float>(max_side) / static_cast<float>(longer);
    const auto reduced_side = [s](uint32_t side) {
        return std::max<uint32_t>(1, num::round_to<uint32_t>(static_cast<float>(side) * s));
    };
    const Image reduced = reduce::box_average(picture, reduced_side(picture.width), reduced_side(picture.height));
    auto lines = platform.recognize_text(reduced);
    if (!lines) return lines;
    const float back = 1.0f / s;
    const auto up = [back](int32_t v) { return num::round_to<int32_t>(static_cast<float>(v) * back); };
    for (OcrLine& line : *lines) {
        for (OcrWord& word : line) word.box = Rect{up(word.box.x), up(word.box.y), up(word.box.w), up(word.box.h)};
    }
    return lines;
}

void run_text_action(App& app, Platform& platform, TextAction action, bool run) {
    if (run) {
        if (!app.editor) return;
        EditorState& editor = *app.editor;
        const auto lines = recognize_full_size(platform, editor.doc.image);
        std::string outcome;
        if (!lines) {
            outcome = "Not available";
        } else if (action == TextAction::CopyText) {
            outcome = copy_text(platform, editor, *lines);
        } else {
            outcome = hide_info(editor, *lines);
        }
        app.set_toast(window_slot::editor, std::move(outcome));
    } else {
        app.set_toast(window_slot::editor, "Reading");
    }
    platform.request_redraw(window_slot::editor);
}

}  // namespace ocr
