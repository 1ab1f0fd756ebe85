/*
 * Turns button presses, typed text and keys into changes of one pending edit, its undo list and
 * its selection. Undo works on whole copies of the edit: a copy is pushed before a change, and
 * run_command moves the newest one back. Typing writes straight into the mark without a push;
 * end_text_edit then removes a mark left blank and drops the newest undo entry if the edit equals
 * it again. run_command ends a text edit before anything else, so its cases work on a settled
 * edit. Indices into the marks go stale when marks are erased or restored, so those paths clear
 * the selection.
 */
#include "core/video/video_session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/num.hpp"

namespace {

// Unicode white space, as far as a typed text can hold it.
bool is_space_only(std::string_view text) {
    // An empty text skips the loop and counts as space only, so end_text_edit removes a mark with
    // no text as well as one holding blanks.
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            ++i;
            continue;
        }
        // U+0085, U+00A0: C2 85, C2 A0.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d == 0x85 || d == 0xA0) {
                i += 2;
                continue;
            }
        }
        // substr stops at the end of the text, so a sequence cut short compares unequal instead of
        // reading past the end.
        if (c == 0xE1 && text.substr(i, 3) == "\xE1\x9A\x80") {  // U+1680
            i += 3;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            const auto e = static_cast<unsigned char>(text[i + 2]);
            // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F.
            if ((d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) || (d == 0x81 && e == 0x9F)) {
                i += 3;
                continue;
            }
        }
        if (text.substr(i, 3) == "\xE3\x80\x80") {  // U+3000
            i += 3;
            continue;
        }
        return false;
    }
    return true;
}

// Drops the last UTF-8 sequence of the text.
void pop_last_character(std::string& text) {
    if (text.empty()) return;
    // Continuation bytes have the form 10xxxxxx, so the walk back stops at the lead byte. For C3
    // A9 it goes from index 1 to 0 and both bytes go. A character built from several code points
    // loses just its last one.
    size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    text.erase(i);
}

}  // namespace

namespace video_session {

FrameSize output_size(const VideoEdit& edit, uint8_t out_height) {
    // Clearing the lowest bit makes a side even: 1921 becomes 1920. A crop replaces this base as
    // it stands, with negative sides raised to 0.
    FrameSize base{edit.width & ~uint32_t{1}, edit.height & ~uint32_t{1}};
    if (edit.crop) base = {static_cast<uint32_t>(std::max(edit.crop->w, 0)), static_cast<uint32_t>(std::max(edit.crop->h, 0))};
    static constexpr uint32_t targets[] = {0, 1080, 720, 480};
    if (out_height < 1 || out_height > 3) return base;
    const uint32_t t = targets[out_height];
    const uint32_t shorter = std::min(base.width, base.height);
    // Frames are never enlarged. Past this line the shorter side is above 480 or more, so the
    // division below cannot be by zero.
    if (shorter <= t) return base;
    const auto side = [&](uint32_t x) {
        // Rounding half the side and doubling it gives an even result. For 1920x1080 at target
        // 480, 1920 gives 426.67, then 427, then 854, and 1080 gives 480. The doubling runs in 64
        // bits so that it cannot wrap before the cap, and no side falls below 2.
        const double half = static_cast<double>(x) * t / shorter / 2.0;
        const auto rounded = num::round_to<uint32_t>(half);
        return std::max<uint32_t>(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{rounded} * 2, UINT32_MAX)), 2);
    };
    return {side(base.width), side(base.height)};
}

VideoEdit fresh_edit(uint32_t width, uint32_t height, uint32_t duration_ms, bool gif) {
    return VideoEdit::create(width, height, duration_ms, gif);
}

bool is_gif_name(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".gif";
}

}  // namespace video_session

bool VideoSession::is_gif() const { return video_session::is_gif_name(path); }

bool VideoSession::has_changes() const {
    const VideoEdit& e = edit;
    if (e.trim_start != 0 || e.trim_end < e.duration_ms || !e.cuts.empty() || e.crop || !e.blur_boxes.empty() ||
        !e.overlays.empty() || !e.marks.empty())
        return true;
    if (!size_chosen || out_height < 1 || out_height > 3) return false;
    // Both sizes come from output_size, so the cut to even sides alone is no change, nor is
    // choosing 720 for a 1280x720 source.
    return video_session::output_size(e, out_height) != video_session::output_size(e, 0);
}

void VideoSession::push_undo() { video_edit::push_undo(edit, undo); }

void VideoSession::drop_unchanged_undo() {
    if (!undo.empty() && VideoEdit::eq(undo.back(), edit)) undo.pop_back();
}

void VideoSession::add_image_overlay(Image image) { video_edit::add_image_overlay(edit, undo, std::move(image)); }

void VideoSession::set_frame(std::optional<Image> image) {
    if (!image) return;
    picture = std::move(image);
    ++picture_key;
    preview.reset();
}

std::optional<size_t> VideoSession::selected_mark() const {
    // The index is checked against the present marks because selection_index is stored apart from
    // them and may point past their end.
    if (selection_kind != 1 || selection_index >= edit.marks.size()) return std::nullopt;
    return selection_index;
}

bool VideoSession::end_text_edit() {
    if (!text_edit) return false;
    const size_t index = *text_edit;
    text_edit.reset();
    if (index < edit.marks.size()) {
        const auto* text = edit.marks[index].mark.as<Mark::Text>();
        if (text != nullptr && is_space_only(text->text)) {
            // Erasing moves later marks down by one, so a kept selection_index could name a
            // different mark.
            edit.marks.erase(edit.marks.begin() + static_cast<std::ptrdiff_t>(index));
            selection_kind = 0;
            selection_index = 0;
        }
    }
    // This has to follow the erase: only then can an edit whose new mark stayed blank equal the
    // copy pushed before it.
    drop_unchanged_undo();
    return true;
}

// Appends at the end of the text being edited. True means that a text edit took the input, even if
// every character was filtered out.
bool VideoSession::type_text(std::string_view typed) {
    if (!text_edit || *text_edit >= edit.marks.size()) return false;
    auto* text = edit.marks[*text_edit].mark.as<Mark::Text>();
    if (text == nullptr) return false;
    size_t i = 0;
    while (i < typed.size()) {
        const auto c = static_cast<unsigned char>(typed[i]);
        size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        // A sequence cut off at the end of the input is clipped to the bytes left, so i never
        // passes typed.size().
        len = std::min(len, typed.size() - i);
        const std::string_view ch = typed.substr(i, len);
        i += len;
        // Control characters are dropped except the line feed, which Shift+Return sends through
        // here: "a\tb" is stored as "ab".
        if (len == 1 && c < 32 && c != '\n') continue;
        if (len == 1 && c == 127) continue;
        // U+0080..U+009F: C2 80..C2 9F.
        if (len == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) continue;
        text->text.append(ch);
    }
    return true;
}

// True means the key was handled. Delete, Escape and Return without Shift report true even with no
// text edit open.
bool VideoSession::text_key(const Event& event) {
    const KeyPayload* key = event.key();
    if (key == nullptr) return false;
    switch (key->key.kind) {
        case KeyKind::Delete:
            if (text_edit && *text_edit < edit.marks.size())
                if (auto* text = edit.marks[*text_edit].mark.as<Mark::Text>()) pop_last_character(text->text);
            return true;
        case KeyKind::Return:
            if (key->mods.shift != 0) return type_text("\n");
            (void)end_text_edit();
            return true;
        case KeyKind::Escape:
            (void)end_text_edit();
            return true;
        default:
            return false;
    }
}

bool VideoSession::delete_selected() {
    // The index is read before the selection is cleared, since selected_mark depends on it. The
    // undo copy is pushed only once a mark is known to go, so a failed delete leaves no empty
    // step.
    const std::optional<size_t> index = selected_mark();
    const bool was_mark = selection_kind == 1;
    selection_kind = 0;
    selection_index = 0;
    if (!was_mark || !index) return false;
    push_undo();
    edit.marks.erase(edit.marks.begin() + static_cast<std::ptrdiff_t>(*index));
    return true;
}

uint32_t VideoSession::run_command(size_t index) {
    (void)end_text_edit();
    switch (index) {
        case 0: {
            if (playing) {
                playing = false;
                return video_action::redraw;
            }
            playing = true;
            const std::optional<uint32_t> next = VideoEdit::next_kept_time(edit, playhead_ms);
            // Play restarts from trim_start when no kept time follows or less than 100 ms remain.
            // With trim_end at 10000, 9900 plays on and 9901 starts over. The sum is 64-bit so
            // that it cannot wrap.
            if (!next || uint64_t{*next} + 100 > edit.trim_end) {
                playhead_ms = edit.trim_start;
                return video_action::seek;
            }
            return video_action::redraw;
        }
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            const auto chosen = static_cast<uint8_t>(index);
            // Indices 1 to 5 equal the video_tool values from cut to arrow, so the two must stay
            // in step. Pressing the active tool's button again turns it off.
            tool = tool == chosen ? video_tool::none : chosen;
            return video_action::redraw;
        }
        case 6:
            if (undo.empty()) return video_action::none;
            // The current edit is overwritten, not kept, so an undo cannot be redone. The
            // selection is cleared because its index belonged to the replaced marks.
            edit = std::move(undo.back());
            undo.pop_back();
            selection_kind = 0;
            selection_index = 0;
            text_edit.reset();
            return video_action::redraw;
        case 7:
            return video_action::copy;
        case 8:
            return video_action::drag_out;
        case 9:
            return video_action::share;
        case 10:
            return video_action::join;
        case 11:
            return video_action::split;
        case 12:
            return video_action::photo;
        default:
            return video_action::none;
    }
}
