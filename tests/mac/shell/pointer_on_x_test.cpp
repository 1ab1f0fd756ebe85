// The pointer the program sets, seen where a person sees it: on an X
// display of the test's own, over the program's windows. The capture
// overlay makes it a crosshair; hidden twice it needs showing once; and on
// a system without the private resize pointers the crosshair stands in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/app/app.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/standin/control.hpp"
#include "tests/mac/shell/program_fixture.hpp"
#include "tests/mac/standin/xvfb.hpp"
#include "tests/support/test_paths.hpp"

// After the program's headers: X's own defines names they use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kKey2 = 19;
constexpr uint16_t kEscape = 53;
constexpr uint64_t kCommand = 1u << 20;
constexpr uint64_t kShift = 1u << 17;

// What the X server shows as the pointer: the name it carries and whether
// any of its pixels can be seen.
struct XPointer {
    std::string name;
    bool visible = false;
    friend bool operator==(const XPointer&, const XPointer&) = default;
};

XPointer x_pointer(Display* person) {
    XPointer seen;
    XFixesCursorImage* image = XFixesGetCursorImage(person);
    if (image == nullptr) return seen;
    seen.name = image->name != nullptr ? image->name : "";
    const size_t count = size_t{image->width} * image->height;
    for (size_t i = 0; i < count && !seen.visible; ++i) seen.visible = (image->pixels[i] >> 24) != 0;
    XFree(image);
    return seen;
}

class PointerOnX : public shell_test::ProgramTest {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        saved_display_ = display == nullptr ? std::nullopt : std::optional<std::string>(display);
        server_ = std::make_unique<test::Xvfb>(1024, 768);
        if (server_->display().empty()) GTEST_SKIP() << "no Xvfb to start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        standin::control::use_home(home_.path().string());
        setenv("VORLANTA_STANDIN_DIR", system_.path().c_str(), 1);
        ASSERT_TRUE(standin::control::configure("x11=1"));
        const fs::path support = home_.path() / "Library/Application Support/Vorlanta";
        fs::create_directories(support);
        std::ofstream(support / "welcomed") << "";
        person_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(person_, nullptr);
        int event_base = 0, error_base = 0;
        if (!XFixesQueryExtension(person_, &event_base, &error_base)) GTEST_SKIP() << "the X server has no XFIXES";
    }
    void TearDown() override {
        if (person_ != nullptr) XCloseDisplay(person_);
        end_program();  // the mirror stops before its X server
        standin::control::set_private_cursors(true);
        if (saved_display_) {
            setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

    // Opens the capture overlay with its key and moves the X pointer over
    // it, once: the program answers the move with the crosshair, and no
    // later move comes to undo what a test sets after that.
    void open_overlay() {
        standin::control::press_key(kKey2, kCommand | kShift);
        ASSERT_TRUE(pump_until([] { return from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
        // From the arrow, so that the crosshair tells the move was handled.
        set(cursor_kind::arrow);
        ASSERT_TRUE(pointer_becomes({"arrowCursor", true})) << x_pointer(person_).name;
        XTestFakeMotionEvent(person_, 0, 500, 400, 0);
        XFlush(person_);
        ASSERT_TRUE(pointer_becomes({"crosshairCursor", true})) << x_pointer(person_).name;
    }

    bool pointer_becomes(const XPointer& want) {
        return pump_until([&] { return x_pointer(person_) == want; });
    }

    static void set(CursorKind kind) {
        shell::with_state([&](shell::MacPlatform& p) { p.set_cursor(kind); });
    }

    std::optional<std::string> saved_display_;
    std::unique_ptr<test::Xvfb> server_;
    test::TempDir home_;
    test::TempDir system_;
    Display* person_ = nullptr;
};

TEST_F(PointerOnX, TheOverlaysCrosshairIsOnTheScreenAndAHiddenPointerComesBackOnce) {
    shell::launch();
    ASSERT_NO_FATAL_FAILURE(open_overlay());

    // Hidden twice, it is gone from the screen; one showing brings it back.
    set(cursor_kind::hidden);
    set(cursor_kind::hidden);
    EXPECT_TRUE(pointer_becomes({"hidden", false})) << x_pointer(person_).name;
    set(cursor_kind::open_hand);
    EXPECT_TRUE(pointer_becomes({"openHandCursor", true})) << x_pointer(person_).name;

    standin::control::press_key(kEscape);
    ASSERT_TRUE(pump_until([] { return !from_app<bool>([](App& a) { return a.overlay.has_value(); }); }));
}

TEST_F(PointerOnX, WithoutThePrivateResizePointersTheCrosshairIsOnTheScreen) {
    standin::control::set_private_cursors(false);
    shell::launch();
    ASSERT_NO_FATAL_FAILURE(open_overlay());
    set(cursor_kind::hidden);
    EXPECT_TRUE(pointer_becomes({"hidden", false})) << x_pointer(person_).name;
    set(7);
    EXPECT_TRUE(pointer_becomes({"crosshairCursor", true})) << x_pointer(person_).name;
    set(6);
    EXPECT_TRUE(pointer_becomes({"resizeLeftRightCursor", true})) << x_pointer(person_).name;
    set(8);
    EXPECT_TRUE(pointer_becomes({"crosshairCursor", true})) << x_pointer(person_).name;
}

}  // namespace
