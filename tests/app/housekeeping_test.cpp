/*
 * Checks the upkeep the app does while it handles ordinary window events: ending an update trial,
 * tracking idleness, showing share results, deleting old library items once per local day and
 * installing a staged update. Each test plants state in the app, sends a timer event to window 2
 * and reads what changed. The clock is a field that the tests move by hand, so days can pass
 * between two events. Upkeep that runs once a day depends on the day number recorded by an earlier
 * event, so the order of events matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/app/app.hpp"
#include "core/base/file_io.hpp"
#include "core/net/update_install.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int64_t day_ms = 86'400'000;

struct Housekeeping : ::testing::Test {
    test::FakePlatform platform;
    App app = test::new_app(platform);
    int64_t wall = 0;

    Housekeeping() {
        // Reads the field at the time of the call, so a test can move the clock after the app has
        // been built.
        app.wall_clock_ms = [this] { return wall; };
    }
    void event() { app.handle_event(platform, 2, Event::timer(2)); }

    // Only the id is set, and the clean-up compares it with a time in milliseconds, so the id also
    // decides how old the item is. The file is a placeholder that merely has to exist.
    LibraryItem add_item(uint64_t id, bool starred = false) {
        LibraryItem item;
        item.id = id;
        item.name = std::to_string(id) + ".png";
        item.starred = starred;
        std::ofstream(fs::path(app.library.folder) / item.name) << "png";
        app.library.items.push_back(item);
        return item;
    }
};

TEST_F(Housekeeping, FirstEventEndsTheUpdateTrial) {
    const fs::path trial = app.support_dir / "update.trial";
    ASSERT_TRUE(file_io::write_text(trial, "0.1.3 1"));
    app.update_trial_pending = true;
    event();
    EXPECT_FALSE(app.update_trial_pending);
    EXPECT_FALSE(fs::exists(trial));
}

// The idle installer swapped in a newer version during the first run of
// this one, before its first event: the newer version's marker stays, so
// that it too starts on trial and can be rolled back.
TEST_F(Housekeeping, FirstEventLeavesANewerVersionsTrial) {
    const fs::path trial = app.support_dir / "update.trial";
    const fs::path bundle = app.support_dir / "Applications" / "Vorlanta.app";
    fs::create_directories(bundle / "old");
    // An update waiting to be installed sits next to the bundle under the same name with ".new"
    // added.
    fs::create_directories(update::sibling_path(bundle, ".new") / "fresh");
    ASSERT_TRUE(file_io::write_text(trial, "0.1.3 1"));
    app.update_trial_pending = true;
    app.update_state->version = "0.2.0";
    update::install_staged(bundle, app.support_dir, app.update_state);  // as the idle-install thread does
    ASSERT_EQ(file_io::read_text(trial), "0.2.0 0");
    event();
    EXPECT_FALSE(app.update_trial_pending);
    EXPECT_EQ(file_io::read_text(trial), "0.2.0 0");
}

TEST_F(Housekeeping, IdleStretchStartsOnceAndBusyClearsIt) {
    const auto first = app.last_activity->since;
    event();
    EXPECT_EQ(app.last_activity->since, first);  // idle events do not move it
    // An open editor counts as busy. Repeating the event shows that the idle start stays cleared
    // and is not set again by the next event.
    app.editor.emplace();
    for (int i = 0; i < 3; ++i) {
        event();
        EXPECT_FALSE(app.last_activity->since);
    }
    app.editor.reset();
    event();
    ASSERT_TRUE(app.last_activity->since);
    // The new idle stretch may begin at the same clock reading as the first, so equal times are
    // accepted.
    EXPECT_GE(*app.last_activity->since, *first);
}

TEST_F(Housekeeping, ShareResultsAreShownInOrder) {
    // The first number tells a link, 0, from an error message, 1. The failure in the middle must
    // not stop the link after it from being copied.
    app.share_results->results = {{0, "https://x/1"}, {1, "Upload failed"}, {0, "https://x/2"}};
    event();
    EXPECT_TRUE(app.share_results->results.empty());
    EXPECT_EQ(platform.calls_of("clipboard_put_text"), (std::vector<std::string>{"https://x/1", "https://x/2"}));
    EXPECT_EQ(platform.clipboard, ClipboardData(std::string("https://x/2")));
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Link copied");
    EXPECT_EQ(app.toast->window, 1);
    // One redraw for each of the three results.
    EXPECT_EQ(platform.count("request_redraw"), 3u);

    app.share_results->results = {{1, "Upload failed"}};
    event();
    EXPECT_EQ(app.toast->text, "Upload failed");
}

TEST_F(Housekeeping, FailedClipboardWriteIsNotReportedAsCopied) {
    // The link did arrive, but the toast has to report what became of the clipboard write.
    platform.clipboard_works = false;
    app.share_results->results = {{0, "https://x/1"}};
    event();
    EXPECT_EQ(platform.log_lines, std::vector<std::string>{"clipboard: text put failed"});
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Could not copy");
}

TEST_F(Housekeeping, CleanupByAgeAtTheCutoffAndOncePerDay) {
    platform.utc_offset = 120;
    wall = 1'000 * day_ms + 5'000;
    app.lib_prefs.clean = 1;  // keep 30 days
    // An item exactly at the cutoff stays and one a millisecond older goes. The starred item is
    // older still and stays regardless of age.
    const uint64_t cutoff = static_cast<uint64_t>(wall - 30 * day_ms);
    add_item(cutoff + 10);
    add_item(cutoff);
    const LibraryItem old = add_item(cutoff - 1);
    add_item(cutoff - 5, true);
    event();
    EXPECT_EQ(app.library.items.size(), 3u);
    EXPECT_FALSE(fs::exists(fs::path(app.library.folder) / old.name));
    ASSERT_TRUE(app.toast);
    EXPECT_EQ(app.toast->text, "Cleaned up 1 old item");
    EXPECT_EQ(app.toast->window, 2);
    EXPECT_EQ(platform.log_lines,
              std::vector<std::string>{fmt::format("library: {} is past the cleanup age, deleted", old.name)});
    // The index on disk has to match the list in memory, or the deleted item would return at the
    // next start.
    EXPECT_EQ(library::load_index(app.library.folder).items, app.library.items);
    EXPECT_EQ(app.library.utc_offset_minutes, 120);
    // The local day: (wall + 2 h) / 1 day, floor.
    EXPECT_EQ(app.lib_prefs.cleanup_day, 1'000);

    // Later the same local day nothing runs, even with more to clean.
    add_item(cutoff - 100);
    // One millisecond before local midnight: adding the 120 minutes gives 1,001 days less 1 ms,
    // which still floors to day 1,000.
    wall = 1'001 * day_ms - 120 * 60'000 - 1;
    event();
    EXPECT_EQ(app.library.items.size(), 4u);
    // After local midnight it runs again, with the cutoff a day later: only the
    // starred item stays.
    wall += 1;
    event();
    ASSERT_EQ(app.library.items.size(), 1u);
    EXPECT_TRUE(app.library.items[0].starred);
    EXPECT_EQ(app.toast->text, "Cleaned up 3 old items");
    EXPECT_EQ(app.lib_prefs.cleanup_day, 1'001);
}

TEST_F(Housekeeping, CleanupCountsAndRetentionChanges) {
    wall = 500 * day_ms;
    event();  // the day is recorded while "keep all" holds
    for (uint64_t id = 1; id <= 3; ++id) add_item(id);
    app.lib_prefs.clean = 1;
    // The day was already recorded by the first event, so no clean-up runs although ids 1 to 3 are
    // far past the age limit.
    event();
    EXPECT_EQ(app.library.items.size(), 3u);  // the change takes effect on the next day
    wall += day_ms;
    event();
    EXPECT_TRUE(app.library.items.empty());
    EXPECT_EQ(app.toast->text, "Cleaned up 3 old items");
}

TEST_F(Housekeeping, DayNumbersUseFloorDivision) {
    platform.utc_offset = -60;
    // Shifted by -60 minutes this is -30 minutes, which plain integer division would turn into day
    // 0 instead of day -1.
    wall = 30 * 60'000;  // 00:30 UTC on 1 January 1970 is 23:30 the day before
    event();
    EXPECT_EQ(app.lib_prefs.cleanup_day, -1);
}

TEST_F(Housekeeping, MissingOrEmptyLibraryFolderDeletesNothing) {
    wall = 400 * day_ms;
    app.lib_prefs.clean = 3;
    LibraryItem item;
    item.id = 1;
    item.name = "1.png";
    app.library.items = {item};  // no file: the folder is empty
    event();
    EXPECT_EQ(app.library.items.size(), 1u);

    // Clears the recorded day, so that the second event looks at the folder again instead of
    // stopping at the once-a-day rule.
    app.lib_prefs.cleanup_day.reset();
    app.library.folder = (app.support_dir / "unmounted").string();
    event();
    EXPECT_EQ(app.library.items.size(), 1u);
    EXPECT_FALSE(app.toast);
}

TEST_F(Housekeeping, StagedUpdateGoesInOnlyWhileIdle) {
    const fs::path apps = app.support_dir / "Applications";
    const fs::path bundle = apps / "Vorlanta.app";
    fs::create_directories(bundle / "old");
    fs::create_directories(apps / "Vorlanta.app.new" / "fresh");
    app.app_bundle = bundle;
    app.update_state->version = "0.2.0";

    // An open overlay counts as busy, so the first event has to leave the old bundle in place.
    app.overlay.emplace();
    event();
    EXPECT_TRUE(fs::exists(bundle / "old"));
    app.overlay.reset();
    event();
    EXPECT_TRUE(fs::exists(bundle / "fresh"));
    // The replaced bundle is kept beside the new one, which makes a rollback possible.
    EXPECT_TRUE(fs::exists(apps / "Vorlanta.app.prev" / "old"));
    EXPECT_EQ(file_io::read_text(app.support_dir / "update.trial"), "0.2.0 0");
}

}  // namespace
