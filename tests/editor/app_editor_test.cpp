/*
 * Runs the editor inside the whole application on a fake platform: events go in through
 * App::handle_event, and the tests look at the editor state, the platform's flags and the settings
 * file. The fixture's open() must come first, since app.editor is empty until then.
 */
#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/editor/editor.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

struct AppEditor : ::testing::Test {
    // Declared before app, which is built from it; members are initialised in this order.
    test::FakePlatform platform;
    App app = test::new_app(platform);

    void open() {
        // The window's size and scale are sent before the editor opens, which takes them over.
        app.handle_event(platform, 1, Event::resize(1, 1200, 1000, 2.0f));
        EditDocument doc;
        doc.image = Image::create(400, 300);
        app_shots::open_editor(app, platform, std::move(doc), false, 0);
    }
    void send(Event e) { app.handle_event(platform, 1, std::move(e)); }
    std::string settings() const {
        const auto bytes = test::read_file(app.support_dir / "settings.txt");
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(AppEditor, OpensFittedWithTheArrowTool) {
    // Set before open(), because the new editor takes its first style from the preferences.
    app.editor_prefs.styles[static_cast<size_t>(Tool::Arrow)] = MarkStyle{0xFF00FF00, 5};
    open();
    ASSERT_TRUE(app.editor);
    const EditorState& e = *app.editor;
    EXPECT_EQ(e.tool, Tool::Arrow);
    EXPECT_EQ(e.style, (MarkStyle{0xFF00FF00, 5}));
    EXPECT_EQ(e.window_w, 1200u);
    EXPECT_EQ(e.scale, 2.0f);
    EXPECT_EQ(e.top, 80);
    EXPECT_TRUE(e.fitted);
    EXPECT_GT(e.offset_x, 0.0f);  // centred in the canvas area, right of the tool column
}

TEST_F(AppEditor, EventsReachTheEditorAndItsOutcomes) {
    open();
    // Forgets redraws asked for while opening, so the flag below comes from the key.
    platform.clear_redraw();
    send(Event::key_press(1, Key::character('r')));
    EXPECT_EQ(app.editor->tool, Tool::Box);
    EXPECT_TRUE(platform.redraw[1]);

    // The platform's Control byte is dropped; Command is the primary modifier.
    app.copied_marks = CopiedMarks{{Mark::Line{1, 1, 50, 50, 2, 0xFF000000}}, 10, 10};
    send(Event::key_press(1, Key::character('v'), true, Mods{1, 0, 0, 0}));
    EXPECT_TRUE(app.editor->doc.marks.empty());
    send(Event::key_press(1, Key::character('v'), true, Mods{0, 0, 0, 1}));
    EXPECT_EQ(app.editor->doc.marks.size(), 1u);

    // Up to three presses are needed: one to drop a selection, one to go from Box to Select, and
    // one to close.
    for (int i = 0; i < 3; ++i) send(Event::key_press(1, Key::named(KeyKind::Escape)));
    EXPECT_FALSE(app.editor);
    EXPECT_FALSE(platform.shown[1]);
}

TEST_F(AppEditor, ChangedPreferencesAreWrittenBack) {
    open();
    // The looks are changed directly in the editor state. The app picks the change up while
    // handling the next event, which is why an unused key is sent before the checks.
    app.editor->saved_looks = {};
    app.editor->style = MarkStyle{0xFF0000FF, 4};
    app.editor->saved_looks.push_back(app.editor->style);
    send(Event::key_press(1, Key::character('y')));  // no such tool: nothing else changes
    EXPECT_EQ(app.editor_prefs.favorites.size(), 1u);
    EXPECT_NE(settings().find("fav "), std::string::npos);
    send(Event::key_press(1, Key::character('c'), true, Mods{0, 0, 0, 1}));
    EXPECT_TRUE(app.editor);
}

}  // namespace
