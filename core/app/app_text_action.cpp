// The editor's text actions carried out on the App: copying the recognised
// text, or hiding personal data under Pixelate marks.
#include "core/app/app_text_action.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/num.hpp"
#include "core/base/text.hpp"
#include "core/editor/ocr.hpp"

namespace ocr {
namespace {

// The words found and the outcome of the action as its toast.
std::string copy_text(Platform& platform, const EditorState& editor, const std::vector<OcrLine>& lines) {
    // The crop goes along to the join, so the copied text follows the part of the picture the user
    // kept.
    const std::string text = join_text(lines, editor.doc.crop);
    if (text::trim(text).empty()) return "No text";
    if (!platform.clipboard_put_text(text)) platform.log("clipboard: text put failed");
    return "Copied";
}

// Looks for personal data inside the crop, or the whole picture without one, and lays a Pixelate
// mark over each rectangle that has none yet. The new marks go in together as one undo step.
std::string hide_info(EditorState& editor, const std::vector<OcrLine>& lines) {
    EditDocument& doc = editor.doc;
    const Rect area = doc.crop.value_or(
        Rect{0, 0, num::clamp_to<int32_t>(doc.image.width), num::clamp_to<int32_t>(doc.image.height)});
    const std::vector<Rect> rects = find_personal_data(lines, area);
    if (rects.empty()) return "Nothing found";

    // The block grows with the style size but is never under 12: size 2 gives 12, size 5 gives 15.
    // Capping the size at 1048576 keeps the product by 3 inside 32 bits.
    const uint32_t block = std::max<uint32_t>(12, 3 * std::min<uint32_t>(editor.style.size, 1u << 20));
    // Only a mark with exactly the same rectangle counts as hiding it; a larger one around it does
    // not.
    const auto hidden = [&doc](const Rect& r) {
        return std::any_of(doc.marks.begin(), doc.marks.end(), [&r](const Mark& m) {
            const auto* p = m.as<Mark::Pixelate>();
            return p != nullptr && p->rect == r;
        });
    };
    // Gathered apart first, so that "Already hidden" leaves the marks and the undo history
    // untouched.
    std::vector<Mark> added;
    for (const Rect& r : rects) {
        if (!hidden(r)) added.push_back(Mark{Mark::Pixelate{r, block}});
    }
    if (added.empty()) return "Already hidden";

    // Must be taken before the new marks go in, or undo would bring them back.
    EditSnapshot before = editor::snapshot_before(doc);
    const size_t count = added.size();
    std::move(added.begin(), added.end(), std::back_inserter(doc.marks));
    editor.selection.reset();
    editor::commit_undo(editor, std::move(before));
    if (editor.fitted) editor::fit_view(editor);
    return fmt::format("{} hidden", count);
}

}  // namespace

void run_text_action(App& app, Platform& platform, TextAction action, bool run) {
    if (run) {
        if (!app.editor) return;
        EditorState& editor = *app.editor;
        const auto lines = recognize_full_size(platform, editor.doc.image);
        std::string outcome;
        // A missing result means recognition did not run; an empty list of lines still goes on to
        // the action, which words its own toast.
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
