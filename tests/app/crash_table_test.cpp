// The program killed at every step of every write of the user's data: a
// capture, a save of edits, an index write, a settings write, an update swap.
// Each run is a child process that takes the step's place in the file layer
// and is killed there; the next start must find everything the user had,
// and the new work either whole or not there at all.
//
// The file layer's calls below stand in front of the C library's for this
// whole test program; they pass every call through unless a child armed them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/app/app_shots.hpp"
#include "core/app/app_startup.hpp"
#include "core/app/settings.hpp"
#include "core/base/file_io.hpp"
#include "core/codec/png.hpp"
#include "core/editor/items_file.hpp"
#include "core/library/lib_files.hpp"
#include "core/net/update_install.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace crash {

// The step at which the armed child is killed; -1 passes every call on.
int kill_at = -1;
int steps = 0;

// Counts one step of the file layer; at the chosen one the process ends at
// once, as a crash or a forced quit ends it.
bool ends_here() { return kill_at >= 0 && steps++ == kill_at; }

template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace crash

extern "C" {

int rename(const char* from, const char* to) noexcept {
    if (crash::ends_here()) raise(SIGKILL);
    static const auto next = crash::real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    if (crash::ends_here()) raise(SIGKILL);
    static const auto next = crash::real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) noexcept {
    if (crash::ends_here()) raise(SIGKILL);
    static const auto next = crash::real<int (*)(const char*, const char*)>("link");
    return next(from, to);
}

int unlink(const char* path) noexcept {
    if (crash::ends_here()) raise(SIGKILL);
    static const auto next = crash::real<int (*)(const char*)>("unlink");
    return next(path);
}

int remove(const char* path) noexcept {
    if (crash::ends_here()) raise(SIGKILL);
    static const auto next = crash::real<int (*)(const char*)>("remove");
    return next(path);
}

int fsync(int fd) {
    if (crash::ends_here()) raise(SIGKILL);
    static const auto next = crash::real<int (*)(int)>("fsync");
    return next(fd);
}

// Killed in the middle of a write: half of it reaches the file.
ssize_t write(int fd, const void* bytes, size_t n) {
    static const auto next = crash::real<ssize_t (*)(int, const void*, size_t)>("write");
    if (crash::ends_here()) {
        (void)next(fd, bytes, n / 2);
        raise(SIGKILL);
    }
    return next(fd, bytes, n);
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;

Image solid(uint32_t w, uint32_t h, Color c) {
    Image img = Image::create(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), c);
    return img;
}

// What the user has in the library: each item's listing and its picture.
struct Kept {
    LibraryItem item;
    Image picture;
};

std::map<uint64_t, Kept> what_the_user_has(const App& app) {
    std::map<uint64_t, Kept> out;
    for (const LibraryItem& item : app.library.items) {
        const auto bytes = file_io::read_text(fs::path(app.library.folder) / item.name);
        std::optional<Image> picture;
        if (bytes) {
            if (auto decoded = png::decode(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size())))
                picture = std::move(*decoded);
        }
        EXPECT_TRUE(picture) << item.name << " is not a whole picture";
        out[item.id] = {item, picture ? std::move(*picture) : Image{}};
    }
    return out;
}

struct Row {
    const char* what;
    // Done by the child after its start; the step counting is armed around it.
    std::function<void(App&, Platform&)> act;
    // Checks the next start beyond "everything the user had is still there":
    // `before` is what the user had, `app` the next start's.
    std::function<void(const std::map<uint64_t, Kept>& before, const App& app)> check;
};

class CrashTable : public ::testing::Test {
protected:
    test::TempDir made;  // the support folder as the user left it
    uint64_t edited = 0;

    void SetUp() override {
        test::FakePlatform platform;
        platform.support = made.path().string();
        App app = test::new_app(platform);
        int64_t clock = 1'700'000'000'000;
        app.wall_clock_ms = [&] { return clock++; };
        for (uint32_t i = 0; i < 3; ++i) {
            app.copy_only = true;
            app_shots::keep_picture(app, platform, solid(12 + i, 9, 0xFF203040u + i));
        }
        for (const LibraryItem& item : app.library.items) {
            ASSERT_TRUE(library::set_tags(app.library, item.id, fmt::format("work, n{}", item.id % 7)));
            library::toggle_star(app.library, item.id);
        }
        // One picture with marks kept beside it.
        edited = app.library.items[1].id;
        EditDocument doc;
        doc.image = solid(13, 9, 0xFF203041u);
        ASSERT_TRUE(app_shots::open_editor(app, platform, std::move(doc), true, edited));
        app.editor->doc.marks.push_back(Mark::Box{std::nullopt, Rect{1, 1, 8, 5}, 2.0f, 0xFFFF0000});
        app.editor->changed = true;
        ASSERT_TRUE(app.save_picture_edits(platform));
        app.editor.reset();
        app.theme = Theme::Dark;
        settings::save(app);
    }

    // Runs the row with the child killed at each step in turn, until a child
    // runs it to its end; each time from the folder as the user left it.
    void run(const Row& row) {
        for (int step = 0;; ++step) {
            SCOPED_TRACE(fmt::format("{}, killed at step {}", row.what, step));
            test::TempDir work;
            fs::copy(made.path(), work.path(), fs::copy_options::recursive);
            test::FakePlatform platform;
            platform.support = work.path().string();
            std::map<uint64_t, Kept> before;
            {
                const App start = test::new_app(platform);
                before = what_the_user_has(start);
                ASSERT_EQ(before.size(), 3u);
            }

            // File times are kept to a few milliseconds; what the child
            // writes comes after what the user had.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                App app = test::new_app(platform);
                app.wall_clock_ms = [] { return int64_t{1'800'000'000'000}; };
                crash::kill_at = step;
                row.act(app, platform);
                crash::kill_at = -1;
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            const bool ran_to_its_end = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!ran_to_its_end) {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            }

            const App next = test::new_app(platform);
            EXPECT_FALSE(next.library.damaged_index);
            const std::map<uint64_t, Kept> after = what_the_user_has(next);
            for (const auto& [id, had] : before) {
                const auto found = after.find(id);
                ASSERT_NE(found, after.end()) << "item " << id << " is gone";
                // The newest item's tags are the ones the index row changes.
                const std::vector<std::string> new_tags{"work", fmt::format("n{}", id % 7), "later"};
                if (found->second.item.tags != new_tags || id != before.rbegin()->first) {
                    EXPECT_EQ(found->second.item.tags, had.item.tags);
                }
                EXPECT_EQ(found->second.item.title, had.item.title);
                if (id != edited) {
                    EXPECT_EQ(found->second.picture, had.picture);
                }
            }
            EXPECT_EQ(next.theme, Theme::Dark);  // the settings read whole
            if (row.check) row.check(before, next);
            if (ran_to_its_end) break;
        }
    }
};

TEST_F(CrashTable, Capture) {
    const Image shot = solid(20, 10, 0xFF00AA00);
    run({"capture", [&](App& app, Platform& platform) { app_shots::keep_picture(app, platform, shot); },
         [&](const std::map<uint64_t, Kept>& before, const App& app) {
             // A capture is listed only with its whole picture, and is
             // listed once its file has its name, index line or not.
             for (const LibraryItem& item : app.library.items)
                 if (!before.contains(item.id)) {
                     EXPECT_EQ(what_the_user_has(app).at(item.id).picture, shot);
                 }
             for (const auto& entry : fs::directory_iterator(app.library.folder)) {
                 const std::string name = entry.path().filename().string();
                 if (!name.starts_with("18") || !name.ends_with(".png") || name.find(".base.") != std::string::npos)
                     continue;
                 EXPECT_TRUE(std::ranges::any_of(app.library.items, [&](const LibraryItem& i) { return i.name == name; }))
                     << name << " is in the folder but not in the library";
             }
         }});
}

TEST_F(CrashTable, SaveOfEdits) {
    run({"save of edits",
         [&](App& app, Platform& platform) {
             EditDocument doc;
             doc.image = solid(13, 9, 0xFF203041u);
             (void)app_shots::open_editor(app, platform, std::move(doc), true, edited);
             app.editor->doc.marks.push_back(Mark::Box{std::nullopt, Rect{2, 2, 9, 6}, 2.0f, 0xFF0000FF});
             app.editor->changed = true;
             (void)app.save_picture_edits(platform);
         },
         [&](const std::map<uint64_t, Kept>& before, const App& app) {
             // The edited picture reads whole (checked with every item), and
             // so do its marks.
             EXPECT_TRUE(before.contains(edited));
             const auto items =
                 file_io::read_text(fs::path(app.library.folder) / fmt::format("{}.items", edited));
             ASSERT_TRUE(items);
             const auto doc = items_file::read(*items);
             ASSERT_TRUE(doc);
             EXPECT_GE(doc->marks.size(), 1u);
         }});
}

TEST_F(CrashTable, IndexWrite) {
    run({"index write",
         [&](App& app, Platform&) {
             const uint64_t id = app.library.items[0].id;
             library::toggle_star(app.library, id);
             (void)library::set_tags(app.library, id, fmt::format("work, n{}, later", id % 7));
         },
         nullptr});
}

TEST_F(CrashTable, SettingsWrite) {
    run({"settings write",
         [&](App& app, Platform&) {
             app.video_size = VideoSize::P720;
             settings::save(app);
         },
         [&](const std::map<uint64_t, Kept>&, const App& app) {
             EXPECT_TRUE(app.video_size == VideoSize::P720 || app.video_size == VideoSize{});
         }});
}

// The update swap, killed at each step: an application is at the bundle
// path, and when it is the new one its trial marker is there, so that a new
// version that fails can still be rolled back.
TEST(CrashTableUpdate, Swap) {
    for (int step = 0;; ++step) {
        SCOPED_TRACE(fmt::format("killed at step {}", step));
        test::TempDir root;
        const fs::path bundle = root.path() / "Vorlanta.app";
        const fs::path trial = root.path() / "update.trial";
        const auto build = [](const fs::path& at, const std::string& mark) {
            fs::create_directories(at / "Contents");
            ASSERT_TRUE(file_io::write_text(at / "Contents" / "vorlanta", mark));
        };
        build(bundle, "running");
        build(update::sibling_path(bundle, ".new"), "new");
        build(update::sibling_path(bundle, ".prev"), "ancient");

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            crash::kill_at = step;
            (void)update::swap_in_new(bundle, trial, "2.0.0");
            crash::kill_at = -1;
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool ran_to_its_end = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string at_bundle = file_io::read_text(bundle / "Contents" / "vorlanta").value_or("<none>");
        ASSERT_TRUE(at_bundle == "running" || at_bundle == "new") << at_bundle;
        if (at_bundle == "new") {
            EXPECT_EQ(file_io::read_text(trial), "2.0.0 0");
            EXPECT_EQ(file_io::read_text(update::sibling_path(bundle, ".prev") / "Contents" / "vorlanta"), "running");
        }
        if (ran_to_its_end) {
            EXPECT_EQ(at_bundle, "new");
            break;
        }
    }
}

}  // namespace
