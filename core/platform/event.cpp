/*
 * Builds the events that the shell and the tests hand on, one maker for each shape of event. They
 * all go through one helper that fills kind, sub, payload and slot, so what a maker passes there
 * decides which typed accessor of the event answers and which return null. Facts that fit in a
 * byte, such as a button or a flag, travel in sub rather than in the payload.
 */
#include "core/platform/event.hpp"

#include <utility>

namespace {

// Leaves aux at its default 0; a maker that needs it sets it afterwards.
Event make(EventKind kind, uint64_t slot, EventPayload payload, uint8_t sub = 0) {
    Event e;
    e.kind = kind;
    e.sub = sub;
    e.payload = std::move(payload);
    e.slot = slot;
    return e;
}

}  // namespace

Event Event::pointer_down(uint64_t slot, float x, float y, uint8_t button, Mods mods) {
    return make(EventKind::PointerDown, slot, PointerPayload{x, y, mods}, button);
}
Event Event::pointer_move(uint64_t slot, float x, float y, Mods mods) {
    return make(EventKind::PointerMove, slot, PointerPayload{x, y, mods});
}
Event Event::pointer_up(uint64_t slot, float x, float y, uint8_t button, Mods mods) {
    return make(EventKind::PointerUp, slot, PointerPayload{x, y, mods}, button);
}
Event Event::scroll_by(uint64_t slot, float x, float y, float dx, float dy, Mods mods) {
    return make(EventKind::Scroll, slot, ScrollPayload{x, y, dx, dy, mods});
}
// Press and release share one kind; sub tells them apart, 1 for down and 0 for up.
Event Event::key_press(uint64_t slot, Key key, bool down, Mods mods) {
    return make(EventKind::Key, slot, KeyPayload{key, mods}, down ? 1 : 0);
}
Event Event::text_input(uint64_t slot, std::string text) {
    return make(EventKind::Text, slot, TextPayload(std::move(text)));
}
Event Event::resize(uint64_t slot, uint32_t width, uint32_t height, float scale) {
    return make(EventKind::Resize, slot, SizePayload{width, height, scale});
}
Event Event::drop(uint64_t slot, std::vector<std::string> paths) {
    return make(EventKind::Drop, slot, PathsPayload(std::move(paths)));
}
// The slot is fixed at 2, whatever window is in use.
Event Event::theme(bool dark) { return make(EventKind::Theme, 2, std::monostate{}, dark ? 1 : 0); }
// The index travels in slot, and the payload stays empty.
Event Event::timer(uint64_t index) { return make(EventKind::Timer, index, std::monostate{}); }
Event Event::close_request(uint64_t slot) { return make(EventKind::CloseRequest, slot, std::monostate{}); }
Event Event::window_state(uint64_t slot, bool maximised) {
    return make(EventKind::WindowState, slot, std::monostate{}, maximised ? 1 : 0);
}
Event Event::of_kind(EventKind kind, uint8_t sub) { return make(kind, 0, std::monostate{}, sub); }
Event Event::preset_key(uint64_t index) { return make(EventKind::PresetKey, 0, IndexPayload{index}); }
// For example, code 5 with preset 2 gives sub 5, aux 2 and slot 0.
Event Event::menu_command(uint8_t code, uint8_t preset) {
    Event e = make(EventKind::MenuCommand, 0, std::monostate{}, code);
    e.aux = preset;
    return e;
}
Event Event::area_capture(CaptureKind kind, Rect area) {
    return make(EventKind::AreaCapture, 0, AreaPayload{area, kind});
}
// The path uses the same payload type as typed text, so text() answers for both and only kind
// distinguishes them.
Event Event::video_rewritten(std::string path) {
    return make(EventKind::VideoRewritten, 0, TextPayload(std::move(path)));
}
Event Event::system_screenshot_key(uint32_t number) {
    return make(EventKind::SystemScreenshotKey, 0, NumberPayload{number});
}
