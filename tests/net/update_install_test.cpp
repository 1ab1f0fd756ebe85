/*
 * Runs the install side of updating on real folder trees in temporary directories: a staged build
 * is swapped into the bundle path, tried, and rolled back if its trial fails. The Startup tests
 * create an App whose process hooks write starts and exits to a log, then read the text inside
 * each fake executable to see which build ended up where. The Swap and RollBack tests call single
 * steps directly and pass in rename functions that fail, record or end the process at a chosen
 * point. What must outlast a process lies on disk: the staged record and the trial marker in the
 * support folder, and the builds beside the bundle under suffixes such as .new, .prev and .bad.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/app/app.hpp"
#include "core/app/app_startup.hpp"
#include "core/base/file_io.hpp"
#include "core/net/update_config.hpp"
#include "core/net/update_install.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// A folder tree laid out like an installed application: Applications/Vorlanta.app
// with its executable inside, and the support folder beside it.
struct BundleTree {
    // Members are initialised in the order they are written, so root has to stay first and each
    // path has to follow the one it is built from.
    test::TempDir root;
    fs::path apps = root.path() / "Applications";
    fs::path bundle = apps / "Vorlanta.app";
    fs::path executable = bundle / "Contents" / "MacOS" / "vorlanta";
    fs::path support = root.path() / "support";
    fs::path trial = support / "update.trial";

    BundleTree() {
        make_build(bundle, "running");
        fs::create_directories(support);
    }
    // The fake executable holds nothing but the mark, so a build can still be recognised after it
    // was renamed. Calling this on an existing build overwrites its mark, which the tests use to
    // stage a second build at the same path.
    static void make_build(const fs::path& at, const std::string& mark) {
        fs::create_directories(at / "Contents" / "MacOS");
        std::ofstream(at / "Contents" / "MacOS" / "vorlanta") << mark;
    }
    static std::string build_at(const fs::path& at) {
        return file_io::read_text(at / "Contents" / "MacOS" / "vorlanta").value_or("<none>");
    }
    fs::path sibling(std::string_view suffix) const { return update::sibling_path(bundle, suffix); }
    // Writes both halves of a staged update: the .new build, and a record of four fields parted by
    // spaces (the version, a positive number, 64 hex digits and 128 hex digits). The ASSERT leaves
    // only this helper when it fails, not the test that called it.
    void stage(const std::string& version) {
        make_build(sibling(".new"), "new " + version);
        ASSERT_TRUE(file_io::write_text(support / "update.staged",
                                        version + " 17 " + std::string(64, 'a') + " " + std::string(128, 'b')));
    }
};

// Ties an App to the bundle tree: the platform's support folder is the one in the tree, so markers
// and records written by a test are the ones that the start reads.
struct Startup : ::testing::Test {
    BundleTree tree;
    test::FakePlatform platform;
    // Grows over all starts of one test. A test that starts several times and counts entries has
    // to clear it before each round.
    test::ProcessLog processes;

    Startup() {
        platform.support = tree.support.string();
        // Lets each staged bundle pass verification, until a test puts its own callback here.
        platform.net->on_verify_app = [](const std::string&) { return true; };
    }
    // The hooks get the address of the log, so an exit asked for during startup is written down
    // and App::create still returns to the test.
    App start(std::optional<std::string> exe) {
        return App::create(platform, test::quiet_startup(std::move(exe), &processes));
    }
    App start() { return start(tree.executable.string()); }
};

TEST(UpdatePaths, SiblingsAndBundles) {
    EXPECT_EQ(update::sibling_path("/Applications/Vorlanta.app", ".new"), fs::path("/Applications/Vorlanta.app.new"));
    // With a trailing slash the suffix must still go on the bundle's name; joined naively it would
    // name something inside the bundle.
    EXPECT_EQ(update::sibling_path("/Applications/Vorlanta.app/", ".prev"), fs::path("/Applications/Vorlanta.app.prev"));
    EXPECT_EQ(update::find_app_bundle("/A/Vorlanta.app/Contents/MacOS/vorlanta"), fs::path("/A/Vorlanta.app"));
    // Of nested bundles the innermost one around the path is taken, here y.app and not x.app.
    EXPECT_EQ(update::find_app_bundle("/A/x.app/B/y.app/c"), fs::path("/A/x.app/B/y.app"));
    // A folder called just ".app" has no name before the suffix and does not count as a bundle.
    EXPECT_EQ(update::find_app_bundle("/A/.app/c"), std::nullopt);
    // The suffix is matched with its case, so "x.App" is passed over.
    EXPECT_EQ(update::find_app_bundle("/A/x.App/c"), std::nullopt);
    EXPECT_EQ(update::find_app_bundle("/usr/bin/vorlanta"), std::nullopt);
}

// Parts compare as numbers, so 1.10.0 is above 1.9.9. Missing parts count as 0, a fourth part and
// anything after a dash are ignored, and leading letters v are skipped, so "vv2" is 2. A part too
// large to hold counts as 0, which makes the last row equal to 1.0.
TEST(UpdatePaths, Versions) {
    struct Case { std::string_view a, b; int order; };
    const Case cases[] = {
        {"v1.2", "1.2.0", 0},       {"1.10.0", "1.9.9", 1}, {"1.2.3.4", "1.2.3", 0}, {"1.2.3-beta", "1.2.3", 0},
        {"1.2-rc1", "1.2.0", 0},    {"0.1.3", "0.1.4", -1}, {"x", "0", 0},           {"vv2", "1.99", 1},
        {"1.99999999999999999999", "1.0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(update::compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

// Every row of the trial-state table on a bundle tree.
TEST_F(Startup, TrialFirstStartMarksTheTrial) {
    // The marker is a version, a space and a count. Count 0 stands for a trial whose first start
    // is still to come: this start raises it to 1 and runs on, and a later start that finds the 1
    // takes the trial as failed.
    ASSERT_TRUE(file_io::write_text(tree.trial, std::string(update::running_version) + " 0"));
    tree.stage("9.0.0");  // not installed while a trial is under way
    const App app = start();
    EXPECT_TRUE(app.update_trial_pending);
    EXPECT_EQ(file_io::read_text(tree.trial), std::string(update::running_version) + " 1");
    EXPECT_EQ(app.app_bundle, tree.bundle);
    EXPECT_TRUE(processes.exits.empty());
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
}

// A marker has a say only if it names the running version and a space follows. The bare "0.1.3" is
// therefore dropped here, while the same version with a space and an empty count is a failed trial
// in the next test. Markers of other versions are dropped as well, without a roll-back.
TEST_F(Startup, TrialFilesThatSayNothingAreRemoved) {
    for (const std::string text : {"", "0.1.3", "9.9.9 0", " 0.1.2 0 ", "\n"}) {
        ASSERT_TRUE(file_io::write_text(tree.trial, text));
        const App app = start();
        EXPECT_FALSE(app.update_trial_pending) << text;
        EXPECT_FALSE(fs::exists(tree.trial)) << text;
        EXPECT_TRUE(processes.exits.empty());
    }
}

TEST_F(Startup, FailedTrialRollsBackToThePreviousBuild) {
    // Only a count of 0 lets a trial begin, so text that is no number is handled like a count of 1
    // or 7. The value 4294967296 is one more than 32 bits can hold; cut down to 32 bits it would
    // become 0 and pass for a fresh trial.
    for (const std::string count : {"1", "", "x", "+", "4294967296", "7"}) {
        SCOPED_TRACE(count);
        BundleTree::make_build(tree.sibling(".prev"), "previous");
        // A failed build from an earlier roll-back is already in the way, and has to give its
        // place to the one that fails now.
        BundleTree::make_build(tree.sibling(".bad"), "older bad");
        ASSERT_TRUE(file_io::write_text(tree.trial, std::string(update::running_version) + " " + count));
        // Without this the checks below would also count the start and the exit of the rounds
        // before.
        processes = {};
        start();
        EXPECT_FALSE(fs::exists(tree.trial));
        EXPECT_EQ(BundleTree::build_at(tree.bundle), "previous");
        EXPECT_EQ(BundleTree::build_at(tree.sibling(".bad")), "running");
        EXPECT_FALSE(fs::exists(tree.sibling(".prev")));
        ASSERT_EQ(processes.started.size(), 1u);
        // The previous build is started with no arguments and no extra environment, unlike the
        // relaunch after a swap, which has both.
        EXPECT_EQ(processes.started[0], (test::ProcessStart{tree.executable.string(), {}, {}}));
        EXPECT_EQ(processes.exits, std::vector<int>{0});
        // Put the running build back for the next round.
        fs::remove_all(tree.bundle);
        fs::rename(tree.sibling(".bad"), tree.bundle);
    }
}

// With no .prev there is nothing to go back to. The marker still has to go, or each later start
// would find the same failed trial again.
TEST_F(Startup, FailedTrialWithoutPreviousBuildGoesOn) {
    ASSERT_TRUE(file_io::write_text(tree.trial, std::string(update::running_version) + " 1"));
    const App app = start();
    EXPECT_FALSE(fs::exists(tree.trial));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
    EXPECT_TRUE(processes.exits.empty());
    EXPECT_FALSE(app.update_trial_pending);
}

// A rename that fails for one source path, as a full or failing disk would.
file_io::RenameFn failing_rename_of(fs::path from) {
    return [from](const fs::path& a, const fs::path& b) -> Result<void> {
        if (a == from) return fail("rename failed");
        return file_io::rename_path(a, b);
    };
}

// A rename that fails for one target path.
file_io::RenameFn failing_rename_onto(fs::path to) {
    // Chosen by target because the marker is first written to a temporary file, whose name a test
    // does not know beforehand, and then renamed onto its own path.
    return [to](const fs::path& a, const fs::path& b) -> Result<void> {
        if (b == to) return fail("rename failed");
        return file_io::rename_path(a, b);
    };
}

// Stands for a file system that cannot trade two paths in one step, which sends the callers to
// their way with two renames.
Result<void> exchange_unsupported(const fs::path&, const fs::path&) { return fail("exchange not supported"); }

TEST(RollBack, PreviousBuildThatCannotBeMovedInLeavesTheBundle) {
    BundleTree tree;
    BundleTree::make_build(tree.sibling(".prev"), "previous");
    test::ProcessLog processes;
    // Only the process part of the startup hooks is needed here, as roll_back is called without an
    // App.
    const auto hooks = test::quiet_startup(tree.executable.string(), &processes).process;
    // The exchange is refused and .prev cannot be moved, so the running build, once moved aside,
    // has to be moved back. That is why .bad must not exist afterwards and no start or exit may be
    // logged.
    EXPECT_FALSE(roll_back(tree.bundle, tree.trial, hooks, failing_rename_of(tree.sibling(".prev")), exchange_unsupported));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".prev")), "previous");
    EXPECT_FALSE(fs::exists(tree.sibling(".bad")));
    EXPECT_TRUE(processes.exits.empty());
    EXPECT_TRUE(processes.started.empty());

    // A bundle that cannot be moved aside stops before anything moved.
    EXPECT_FALSE(roll_back(tree.bundle, tree.trial, hooks, failing_rename_of(tree.bundle), exchange_unsupported));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
}

// A process ended at any step of a roll-back (the marker rewritten, the
// builds traded, the failed one moved on, the new start): an application is
// at the bundle path all along, and the next starts end with the previous
// build in place, the failed one kept as ".bad" and no marker. Without an
// exchange the same holds at every step but the one between the two
// renames, the only moment without an application.
TEST(RollBack, AProcessEndedAtAnyStepIsFinishedByTheNextStart) {
    const std::string failed(update::running_version);
    const std::string previous = "0.1.2";
    for (const bool exchange : {true, false}) {
        // The loop has no bound of its own. It ends in the first round where end_at lies past the
        // last step, because roll_back then reaches its own exit with status 0.
        for (int end_at = 0;; ++end_at) {
            SCOPED_TRACE(fmt::format("exchange {} ended before step {}", exchange, end_at));
            // Without the exchange, step 0 puts the marker in place, step 1 is the refused
            // exchange and step 2 moves the bundle aside. Ending before step 3 would leave the
            // bundle path empty, and the check on at_bundle below would fail.
            if (!exchange && end_at == 3) continue;  // between the two renames
            BundleTree tree;
            BundleTree::make_build(tree.sibling(".prev"), "previous");
            BundleTree::make_build(tree.sibling(".bad"), "older bad");
            ASSERT_TRUE(file_io::write_text(tree.trial, failed + " 1"));

            int steps = 0;
            // Runs before the step itself is done, so end_at 0 ends the child with nothing changed
            // and end_at 1 ends it after exactly one step. Status 9 tells the parent that the end
            // came from here.
            const auto step = [&] {
                if (steps++ == end_at) _exit(9);
            };
            // The child works on the same files with its own copy of memory, so its sudden end
            // leaves on disk just what a killed process would. It leaves through _exit, which runs
            // no destructors, so the tree stays for the parent to look at.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                process::Hooks hooks;
                hooks.executable_path = [&] { return std::optional<std::string>(tree.executable.string()); };
                hooks.start = [&](const std::string&, const std::vector<std::string>&, const process::Env&) {
                    step();
                    return true;
                };
                // Carries roll_back's own status out to the parent, where 0 means that all steps
                // were done.
                hooks.exit = [](int status) { _exit(status); };
                const file_io::RenameFn rename = [&](const fs::path& a, const fs::path& b) {
                    step();
                    return file_io::rename_path(a, b);
                };
                const file_io::RenameFn trade = [&](const fs::path& a, const fs::path& b) -> Result<void> {
                    step();
                    return exchange ? file_io::exchange_paths(a, b) : exchange_unsupported(a, b);
                };
                (void)roll_back(tree.bundle, tree.trial, hooks, rename, trade, failed);
                // Reached only if roll_back returns instead of exiting. The parent sees status 1,
                // which is neither 0 nor 9, and the round fails.
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            const bool finished = WEXITSTATUS(status) == 0;
            if (!finished) {
                EXPECT_EQ(WEXITSTATUS(status), 9);
            }
            const std::string at_bundle = BundleTree::build_at(tree.bundle);
            // Stops the test here, as the starts simulated below need a build that could be run.
            ASSERT_NE(at_bundle, "<none>");

            // The starts that follow, each of the build at the bundle path,
            // until one goes on running.
            test::ProcessLog processes;
            const auto hooks = test::quiet_startup(tree.executable.string(), &processes).process;
            for (int start = 0; start < 3; ++start) {
                // The version has to follow the build that now lies at the bundle path. While the
                // failed build is there its version matches the marker; once the builds are
                // traded, 0.1.2 is running and the marker belongs to another version.
                const std::string running = BundleTree::build_at(tree.bundle) == "running" ? failed : previous;
                processes = {};
                (void)settle_pending_update(tree.support, nullptr, hooks, "", running);
                // A start that logs no exit is one that goes on running, which ends the chain.
                if (processes.exits.empty()) break;
            }
            EXPECT_TRUE(processes.exits.empty());
            EXPECT_EQ(BundleTree::build_at(tree.bundle), "previous");
            EXPECT_EQ(BundleTree::build_at(tree.sibling(".bad")), "running");
            EXPECT_FALSE(fs::exists(tree.sibling(".prev")));
            EXPECT_FALSE(fs::exists(tree.trial));
            if (finished) break;
        }
    }
}

TEST_F(Startup, OutsideABundleOnlyTheTrialIsSettled) {
    BundleTree::make_build(tree.sibling(".prev"), "previous");
    ASSERT_TRUE(file_io::write_text(tree.trial, std::string(update::running_version) + " 1"));
    tree.stage("9.0.0");
    // The executable has no .app folder above it, so there is no bundle to roll back or to swap.
    // The failed trial's marker is removed all the same, and the staged build stays where it is.
    const App app = start("/usr/local/bin/vorlanta");
    EXPECT_FALSE(app.app_bundle);
    EXPECT_FALSE(fs::exists(tree.trial));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
    EXPECT_TRUE(fs::exists(tree.sibling(".new")));
    EXPECT_TRUE(processes.started.empty());
}

TEST_F(Startup, StagedUpdateIsSwappedInAndRelaunched) {
    ASSERT_TRUE(file_io::write_text(tree.trial, "0.0.1 1"));  // another version's marker
    tree.stage("0.2.0");
    start();
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "new 0.2.0");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".prev")), "running");
    // The marker names the new version with count 0, so the relaunched build finds its trial not
    // yet begun.
    EXPECT_EQ(file_io::read_text(tree.trial), "0.2.0 0");
    ASSERT_EQ(processes.started.size(), 1u);
    EXPECT_EQ(processes.started[0].program, tree.executable.string());
    EXPECT_EQ(processes.started[0].args, std::vector<std::string>{"--from-test"});
    // The relaunched process gets this variable besides the arguments, which the roll-back's start
    // leaves out.
    EXPECT_EQ(processes.started[0].env, (process::Env{{"VORLANTA_RELAUNCH", "1"}}));
    EXPECT_EQ(processes.exits, std::vector<int>{0});
    // Verified once and at its .new path, which means before the swap renamed it.
    EXPECT_EQ(platform.net->log.calls_of("verify_app"), std::vector<std::string>{tree.sibling(".new").string()});
}

TEST_F(Startup, InconsistentStageIsRemoved) {
    // Each row spoils one thing in the kind of record that stage writes. In order: the version is
    // not newer, the number is negative, the first digit string has 63 characters, the second has
    // 129, the second ends in g, which is no hex digit, and the second is missing. The last row
    // has a sound record whose bundle fails verification.
    struct Case { std::string staged; bool verifies; };
    const std::string sha(64, 'a'), sig(128, 'b');
    const Case cases[] = {
        {"0.1.3 17 " + sha + " " + sig, true},              // not newer than the running version
        {"0.2.0 -17 " + sha + " " + sig, true},
        {"0.2.0 17 " + sha.substr(1) + " " + sig, true},
        {"0.2.0 17 " + sha + " " + sig + "b", true},
        {"0.2.0 17 " + sha + " " + sig.substr(0, 127) + "g", true},
        {"0.2.0 17 " + sha, true},
        {"0.2.0 17 " + sha + " " + sig, false},              // the bundle does not verify
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.staged);
        // Made anew in each round, since the start before removed it.
        BundleTree::make_build(tree.sibling(".new"), "new");
        ASSERT_TRUE(file_io::write_text(tree.support / "update.staged", c.staged));
        platform.net->on_verify_app = [&](const std::string&) { return c.verifies; };
        start();
        EXPECT_FALSE(fs::exists(tree.sibling(".new")));
        EXPECT_FALSE(fs::exists(tree.sibling(".unpack")));  // nor where it was moved to be removed
        EXPECT_FALSE(fs::exists(tree.support / "update.staged"));
        EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
        // The log is not cleared between rounds, so this also shows that no earlier row led to an
        // exit.
        EXPECT_TRUE(processes.exits.empty());
    }
}

TEST_F(Startup, NoStageFileOrBadKeyChangesNothing) {
    BundleTree::make_build(tree.sibling(".new"), "new");
    start();
    EXPECT_TRUE(fs::exists(tree.sibling(".new")));  // an unreadable stage file changes nothing
    tree.stage("0.2.0");
    auto hooks = test::quiet_startup(tree.executable.string(), &processes);
    // A key that cannot be decoded stops the install but does not condemn the stage: the record
    // stays, whereas an inconsistent one is removed.
    hooks.update_public_key = "not hex";
    App::create(platform, hooks);
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
    EXPECT_TRUE(fs::exists(tree.support / "update.staged"));
}

TEST(Swap, SwapsReplacesPrevAndPutsTheBundleBackOnFailure) {
    BundleTree tree;
    const UpdateState state = std::make_shared<UpdateStateRecord>();
    update::install_staged(tree.bundle, tree.support, state);  // nothing staged and ready
    EXPECT_FALSE(fs::exists(tree.trial));

    // swap_in_new looks for the .new build itself and reports its absence as an error, while
    // install_staged above simply did nothing.
    EXPECT_EQ(update::swap_in_new(tree.bundle, tree.trial, "1.0.0"), fail("nothing staged"));
    BundleTree::make_build(tree.sibling(".prev"), "ancient");
    BundleTree::make_build(tree.sibling(".new"), "new");
    // install_staged takes the version from the shared state, and it comes back in the marker
    // below as "1.0.0 0".
    state->version = "1.0.0";
    update::install_staged(tree.bundle, tree.support, state);
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "new");
    // Only one earlier build is kept under .prev: "ancient" has made room for the build that was
    // just replaced.
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".prev")), "running");
    EXPECT_EQ(file_io::read_text(tree.trial), "1.0.0 0");

    // A second call finds nothing staged and leaves the marker alone.
    ASSERT_TRUE(file_io::write_text(tree.trial, "1.0.0 1"));
    update::install_staged(tree.bundle, tree.support, state);
    // The count was set to 1 by hand because a rewritten marker would start at 0 again and so give
    // itself away.
    EXPECT_EQ(file_io::read_text(tree.trial), "1.0.0 1");

    // When the second rename fails, the old bundle is back and no marker is written.
    fs::remove(tree.trial);
    BundleTree::make_build(tree.sibling(".new"), "newer");
    EXPECT_EQ(update::swap_in_new(tree.bundle, tree.trial, "2.0.0", failing_rename_of(tree.sibling(".new"))),
              fail("rename failed"));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "new");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".new")), "newer");
    EXPECT_FALSE(fs::exists(tree.trial));
}

// The swap, made under the install lock, only renames the build before last
// out of the way; its tree goes once the lock is let go.
TEST(Swap, TheBuildBeforeLastIsRemovedOutsideTheLock) {
    BundleTree tree;
    BundleTree::make_build(tree.sibling(".prev"), "ancient");
    BundleTree::make_build(tree.sibling(".new"), "new");
    ASSERT_TRUE(update::swap_in_new(tree.bundle, tree.trial, "1.0.0"));
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".prev")), "running");
    // swap_in_new leaves the displaced build at .old. Removing that tree is the work of
    // install_staged, which the second half of this test checks.
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".old")), "ancient");

    const UpdateState state = std::make_shared<UpdateStateRecord>();
    state->version = "2.0.0";
    BundleTree::make_build(tree.sibling(".new"), "newer");
    bool lock_free_while_removing = false;
    std::thread watcher;
    {
        // The lock is held here until install_staged takes it; the tree left
        // by the first swap goes before, the one made by this swap after.
        std::unique_lock lock(state->mutex);
        // Has to remove "ancient" from .old before it waits for the mutex held here. If it took
        // the lock first, .old would stay for as long as this scope lasts.
        watcher = std::thread([&] { update::install_staged(tree.bundle, tree.support, state); });
        // Limits the wait, so a wrong order ends in a failed check after 20 seconds and not in a
        // test that hangs.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fs::exists(tree.sibling(".old")) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        // Looked up once more while the lock is still held, because the loop also ends when the
        // time is up.
        lock_free_while_removing = !fs::exists(tree.sibling(".old"));
    }
    // The lock must be released by now: install_staged needs the mutex to finish, and joining
    // while holding it would block for good.
    watcher.join();
    EXPECT_TRUE(lock_free_while_removing);
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "newer");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".prev")), "new");
    // The second swap moved "running" out of .prev to .old, and install_staged removed it after
    // letting go of the lock.
    EXPECT_FALSE(fs::exists(tree.sibling(".old")));
}

TEST(Swap, AnApplicationIsAtTheBundlePathAtEveryStep) {
    BundleTree tree;
    BundleTree::make_build(tree.sibling(".prev"), "ancient");
    BundleTree::make_build(tree.sibling(".new"), "new");
    std::vector<std::string> steps;
    // Wraps a rename so that each call is carried out, noted as "what from to", and followed by a
    // look at the bundle path.
    const auto watched = [&](file_io::RenameFn fn, std::string what) -> file_io::RenameFn {
        // fn and what are copied, as they are parameters that end when watched returns. The steps
        // list and the tree live as long as the test and are taken by reference.
        return [&, fn, what](const fs::path& a, const fs::path& b) {
            auto r = fn(a, b);
            // The temporary file's name is replaced by a fixed word, so that the whole list can be
            // compared as text.
            const std::string from = a.extension() == ".tmp" ? "<temporary>" : a.filename().string();
            steps.push_back(what + " " + from + " " + b.filename().string());
            EXPECT_EQ(BundleTree::build_at(tree.bundle) == "<none>", false) << steps.back();
            return r;
        };
    };
    ASSERT_TRUE(update::swap_in_new(tree.bundle, tree.trial, "1.0.0", watched(file_io::rename_path, "rename"),
                                    watched(file_io::exchange_paths, "exchange")));
    // The first rename puts "new" at .prev, and the exchange then trades it with the bundle. In
    // one step "new" is at the bundle path and "running" at .prev.
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "new");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".prev")), "running");
    EXPECT_FALSE(fs::exists(tree.sibling(".new")));
    EXPECT_EQ(file_io::read_text(tree.trial), "1.0.0 0");
    // The marker is in place before anything moves.
    EXPECT_EQ(steps, (std::vector<std::string>{"rename <temporary> update.trial",
                                               "rename Vorlanta.app.new Vorlanta.app.prev",
                                               "exchange Vorlanta.app.prev Vorlanta.app"}));

    // A file system without the exchange gets the two renames.
    BundleTree::make_build(tree.sibling(".new"), "newer");
    const file_io::RenameFn no_exchange = [](const fs::path&, const fs::path&) -> Result<void> {
        return fail("exchange not supported");
    };
    // The plain rename is passed here and not a watched one: between the two renames the bundle
    // path is empty, and the check in watched would fail.
    ASSERT_TRUE(update::swap_in_new(tree.bundle, tree.trial, "2.0.0", file_io::rename_path, no_exchange));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "newer");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".prev")), "new");
    EXPECT_EQ(file_io::read_text(tree.trial), "2.0.0 0");
}

TEST(Swap, NoSwapWithoutItsMarker) {
    BundleTree tree;
    ASSERT_TRUE(file_io::write_text(tree.trial, "0.1.3 1"));  // the running version's trial
    BundleTree::make_build(tree.sibling(".new"), "new");

    // The marker cannot be written (a full disk): nothing moves, the old marker stays whole.
    EXPECT_FALSE(update::swap_in_new(tree.bundle, tree.trial, "2.0.0", failing_rename_onto(tree.trial)));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".new")), "new");
    EXPECT_EQ(file_io::read_text(tree.trial), "0.1.3 1");
    // The marker's new text had already gone to a temporary file when the rename failed, so that
    // file has to be cleaned up too.
    EXPECT_TRUE(test::temporaries(tree.trial.parent_path()).empty());

    // The marker was written but the bundles could not move: it is put back.
    EXPECT_FALSE(update::swap_in_new(tree.bundle, tree.trial, "2.0.0", failing_rename_of(tree.sibling(".new"))));
    EXPECT_EQ(file_io::read_text(tree.trial), "0.1.3 1");
    const file_io::RenameFn no_exchange = [](const fs::path&, const fs::path&) -> Result<void> {
        return fail("exchange not supported");
    };
    // Fails only when the bundle itself is the source. With the exchange refused as well there is
    // no way left to swap, so the .new build and the old marker both have to read as they did
    // before.
    const file_io::RenameFn bundle_stuck = [&](const fs::path& a, const fs::path& b) -> Result<void> {
        if (a == tree.bundle) return fail("rename failed");
        return file_io::rename_path(a, b);
    };
    EXPECT_FALSE(update::swap_in_new(tree.bundle, tree.trial, "2.0.0", bundle_stuck, no_exchange));
    EXPECT_EQ(BundleTree::build_at(tree.bundle), "running");
    EXPECT_EQ(BundleTree::build_at(tree.sibling(".new")), "new");
    EXPECT_EQ(file_io::read_text(tree.trial), "0.1.3 1");
}

TEST(IdleInstaller, InstallsAfterTwoIdleMinutes) {
    using namespace std::chrono;
    BundleTree tree;
    BundleTree::make_build(tree.sibling(".new"), "new");
    update::IdleInstallJob job{tree.bundle, tree.support, std::make_shared<LastActivityRecord>(),
                               std::make_shared<UpdateStateRecord>()};
    job.update_state->version = "1.0.0";
    // The fake clock's base. Both times in a row are offsets from it, so the third row has been
    // idle for 119 seconds.
    const steady_clock::time_point start{seconds(1000)};

    // An empty idle_since means that work is going on. The rows share one tree, so the one that
    // installs has to stay last. The limit is inclusive: 119.999 seconds are too few and 120 are
    // enough.
    struct Step { std::optional<seconds> idle_since; milliseconds now; bool installed; };
    const Step steps[] = {
        {std::nullopt, seconds(5000), false},   // busy
        {seconds(100), seconds(50), false},     // in the future
        {seconds(0), seconds(119), false},
        {seconds(0), seconds(119) + milliseconds(999), false},
        {seconds(0), seconds(120), true},
    };
    for (const Step& s : steps) {
        job.last_activity->since = s.idle_since ? std::optional(start + *s.idle_since) : std::nullopt;
        int sleeps = 0;
        update::IdleClock clock;
        // Returning false ends run_idle_installer. The first call gives true, which allows one
        // check, and the second ends the run.
        clock.sleep = [&](seconds d) {
            EXPECT_EQ(d, seconds(30));
            return sleeps++ == 0;  // one round
        };
        clock.now = [&] { return start + s.now; };
        update::run_idle_installer(job, clock);
        EXPECT_EQ(BundleTree::build_at(tree.bundle), s.installed ? "new" : "running") << s.now.count();
    }
    EXPECT_TRUE(job.last_activity->since);  // the installer never moves it
}

TEST(Relaunch, StartsTheProgramWithTheArgumentsAndTheFlag) {
    test::TempDir dir;
    const fs::path out = dir.path() / "out.txt";
    process::Hooks hooks = process::Hooks::real();
    std::vector<int> exits;
    // relaunch asks for an exit once the program is started. It is written down here, since the
    // real one would end the test run.
    hooks.exit = [&](int status) { exits.push_back(status); };
    // With sh -c the argument after the script becomes $0, here the output path, and the rest are
    // "$@". The printf repeats its format for each of them, giving "a b|--selftest|", and the flag
    // is appended. The text goes to a .tmp file that is renamed at the end, so the output path
    // appears only when it is complete.
    const std::string script = "printf '%s|' \"$@\" > \"$0.tmp\"; printf '%s' \"$VORLANTA_RELAUNCH\" >> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";
    hooks.arguments = [&] { return std::vector<std::string>{"-c", script, out.string(), "a b", "--selftest"}; };
    update::relaunch("/bin/sh", hooks);
    EXPECT_EQ(exits, std::vector<int>{0});
    // The started shell runs on its own, so the test polls for its result for up to 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(file_io::read_text(out), "a b|--selftest|1");
}

}  // namespace

namespace {

// Counts this process's threads through Linux's /proc. The comm file ends in a newline, which the
// comparison has to include, and a thread that ends during the walk reads as empty and is not
// counted.
size_t threads_named(const std::string& name) {
    size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (file_io::read_text(task.path() / "comm").value_or("") == name + "\n") ++n;
    return n;
}

TEST(UpdateThreads, IdleInstallerRunsOnlyForABundle) {
    BundleTree tree;
    test::FakePlatform platform;
    platform.support = tree.support.string();
    auto hooks = test::quiet_startup("/usr/local/bin/vorlanta");
    hooks.start_threads = true;
    // Threads of this name may already be running in the test process, so the checks look at the
    // increase over this number.
    const size_t before = threads_named("vorlanta-net");
    App::create(platform, hooks);
    EXPECT_EQ(threads_named("vorlanta-net"), before);

    hooks = test::quiet_startup(tree.executable.string());
    hooks.start_threads = true;
    const App app = App::create(platform, hooks);
    ASSERT_TRUE(app.app_bundle);
    // The idle installer and the update feed.
    for (int i = 0; i < 200 && threads_named("vorlanta-net") < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A new thread may not carry its name yet when create returns, hence the wait of up to one
    // second before this check.
    EXPECT_EQ(threads_named("vorlanta-net"), before + 2);
}

}  // namespace
