/*
 * Checks how the library keeps its item files and its index in step on a real file system. Most
 * tests change a Library in memory, then load the folder again to see what really reached the
 * disk. An id serves as both the item's key and the stem of its file names, such as 42.png,
 * 42.base.png and 42.items. Several tests make a write fail on a small full disk or plant links,
 * to show that a failure leaves the earlier files whole and that nothing outside the folder is
 * touched.
 */
#include "core/library/lib_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>

#include "core/base/file_io.hpp"
#include "core/library/lib_index.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Copies the characters without a terminating zero, so file sizes equal the length of the text.
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string read_text(const fs::path& p) {
    // The fallback lets a missing file fail a comparison with a readable message instead of ending
    // the test.
    return file_io::read_text(p).value_or("<unreadable>");
}

// ASSERT_TRUE returns from this helper alone: on a failed write the test is marked as failed but
// the caller carries on.
void touch(const fs::path& p, std::string_view content = "x") { ASSERT_TRUE(file_io::write_text(p, content)); }

// Members are initialised in this order, and each one uses the one before it. The temporary folder
// is destroyed last, after the Library that works in it.
struct LibraryFixture : ::testing::Test {
    test::TempDir dir;
    fs::path folder = dir.path() / "lib";
    Library lib = library::load_index(folder.string());
    // A second Library read from disk. It shares nothing with lib, so it proves what was saved and
    // knows nothing of items deleted but not yet purged.
    Library reloaded() { return library::load_index(folder.string()); }
};

TEST(LibFiles, FolderIsValid) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    touch(dir.path() / "file");
    EXPECT_TRUE(library::folder_is_valid(d));
    // A path is taken exactly as given: surrounding spaces or line ends make it invalid and are
    // not trimmed away. It must also be absolute and name an existing directory; a link to one is
    // accepted below.
    for (const std::string& bad : {std::string(""), std::string("relative"), " " + d, d + " ", d + "\n", d + "/missing",
                                   (dir.path() / "file").string(), d + "\r"}) {
        EXPECT_FALSE(library::folder_is_valid(bad)) << bad;
    }
    fs::create_directory_symlink(dir.path(), dir.path() / "link");
    EXPECT_TRUE(library::folder_is_valid((dir.path() / "link").string()));
    EXPECT_EQ(library::library_folder("/support", d), d);
    // A folder that is not usable falls back to the default below the support folder.
    EXPECT_EQ(library::library_folder("/support", d + "/missing"), "/support/library");
    EXPECT_EQ(library::recordings_folder("/support", std::nullopt), "/support/Recordings");
}

TEST(LibFiles, JoinPath) {
    EXPECT_EQ(library::join_path("/lib", "1.png"), "/lib/1.png");
    EXPECT_EQ(library::join_path("/lib/", "1.png"), "/lib/1.png");
    // An absolute name stands by itself and the folder is ignored; tests further down rely on this
    // for items stored elsewhere.
    EXPECT_EQ(library::join_path("/lib", "/elsewhere/1.png"), "/elsewhere/1.png");
    // Bytes that are not UTF-8 become U+FFFD, which is EF BF BD. The literal is split because b is
    // a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(library::join_path("/lib", "a\xff" "b.png"), "/lib/a\xEF\xBF\xBD" "b.png");
    EXPECT_EQ(library::join_path("/l\xe2\x82", "x"), "/l\xEF\xBF\xBD/x");  // one U+FFFD for a cut-off sequence
}

// The id is the given time, moved up by one until it is free. With 1000 taken the second picture
// gets 1001, and because the deleted 1001 can still be restored, the third gets 1002.
TEST_F(LibraryFixture, PicturesGetDistinctIds) {
    const auto a = library::add_picture(lib, bytes("png-a"), 10, 20, "first", 1000);
    const auto b = library::add_picture(lib, bytes("png-b"), 30, 40, "", 1000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, 1000u);
    EXPECT_EQ(*b, 1001u);
    EXPECT_EQ(read_text(folder / "1001.png"), "png-b");
    // An id still held by a deleted item is skipped too.
    library::delete_item(lib, 1001);
    EXPECT_EQ(*library::add_picture(lib, bytes("png-c"), 1, 1, "", 1000), 1002u);
    // The deleted picture's file is still there; reusing its id would have overwritten it.
    EXPECT_TRUE(fs::exists(folder / "1001.png"));

    const Library again = reloaded();
    // Items are listed with the highest id first, so 1002 comes before 1000.
    ASSERT_EQ(again.items.size(), 2u);
    EXPECT_EQ(again.items[0].id, 1002u);
    EXPECT_EQ(again.items[1].title, "first");
    EXPECT_EQ(again.items[1].width, 10u);
    EXPECT_EQ(again.items[1].kind, ItemKind::Image);
    EXPECT_EQ(library::item_path(lib, 1000), (folder / "1000.png").string());
    EXPECT_EQ(library::item_path(lib, 1001), std::nullopt);
}

// With no room left the picture cannot be written. The item must not appear in memory either, and
// no partly written temporary file may stay behind.
TEST(LibFiles, FailedPictureWriteChangesNothing) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 256 << 10);
    const fs::path folder = disk.path() / "lib";
    Library lib = library::load_index(folder.string());
    disk.fill();
    EXPECT_FALSE(library::add_picture(lib, bytes("png"), 1, 1, "", 5));
    EXPECT_TRUE(lib.items.empty());
    EXPECT_FALSE(fs::exists(folder / "5.png"));
    EXPECT_TRUE(test::temporaries(folder).empty());
}

// The start of a PNG file that declares the size, padded to `length` bytes.
std::vector<uint8_t> png_head(uint32_t width, uint32_t height, size_t length) {
    // Signature, chunk length and chunk name take 16 bytes and the two sizes 8 more, so length
    // must be at least 24 or the resize below would cut the sizes off.
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Both sizes are written with the highest byte first: 480 becomes 00 00 01 E0.
    for (const uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    }
    out.resize(length, 0);
    return out;
}

// File times are kept to a few milliseconds: a file made next is later.
void let_the_clock_move() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The picture is written but the disk fills before the index is: the library
// says its list could not be written, and the next load lists the picture
// all the same, from its file.
TEST(LibFiles, AnItemWhoseIndexWriteFailedIsReportedAndFoundByTheNextLoad) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 256 << 10);
    const fs::path folder = disk.path() / "lib";
    Library lib = library::load_index(folder.string());
    ASSERT_TRUE(library::add_picture(lib, png_head(10, 20, 100), 10, 20, "first", 1000));
    EXPECT_FALSE(lib.index_unsaved);
    const std::string index_before = read_text(folder / "index.txt");
    // The next load recognises the new picture by its file being later than the index, so the two
    // times must differ.
    let_the_clock_move();

    // Room for the picture's three pages and not one more.
    const std::vector<uint8_t> picture = png_head(30, 40, 3 * 4096);
    // This file reserves exactly 12288 bytes. It is written before the disk is filled and removed
    // afterwards, which leaves space for the picture and none for the index that follows it.
    ASSERT_TRUE(file_io::write_atomic(disk.path() / "room", picture));
    disk.fill();
    fs::remove(disk.path() / "room");
    const auto added = library::add_picture(lib, picture, 30, 40, "", 2000);
    // The call succeeds because the picture itself is safe on disk; the trouble with the index is
    // reported separately in index_unsaved.
    ASSERT_TRUE(added);
    ASSERT_TRUE(lib.index_unsaved);
    EXPECT_NE(lib.index_unsaved->find(std::strerror(ENOSPC)), std::string::npos) << *lib.index_unsaved;
    // The old index is still complete: a failed write must not truncate or replace it.
    EXPECT_EQ(read_text(folder / "index.txt"), index_before);
    EXPECT_TRUE(test::temporaries(folder).empty());

    const Library next = library::load_index(folder.string());
    ASSERT_EQ(next.items.size(), 2u);
    EXPECT_EQ(next.items[0].id, 2000u);
    EXPECT_EQ(next.items[0].name, "2000.png");
    EXPECT_EQ(next.items[0].kind, ItemKind::Image);
    // The index knows nothing of this picture, so its size comes from the PNG header in the file.
    EXPECT_EQ(next.items[0].width, 30u);
    EXPECT_EQ(next.items[0].height, 40u);
    EXPECT_EQ(next.items[1].title, "first");

    // The next write with room lists it for good and clears the report.
    disk.unfill();
    // Starring is used here simply as a change that writes the index again; the write includes the
    // picture found missing from it before.
    library::toggle_star(lib, 1000);
    EXPECT_FALSE(lib.index_unsaved);
    EXPECT_EQ(library::parse_index(read_text(folder / "index.txt")).size(), 2u);
    EXPECT_EQ(library::load_index(folder.string()).items.size(), 2u);
}

// Which files of the folder a load lists besides the index's items: the
// item files that came after the index's last write, not a deleted item's
// file that waits to be removed, nor any other file.
TEST_F(LibraryFixture, ItemFilesTheIndexDoesNotNameAreListedUnlessDeleted) {
    ASSERT_TRUE(library::add_picture(lib, png_head(5, 5, 64), 5, 5, "", 10));
    ASSERT_TRUE(library::add_picture(lib, png_head(6, 6, 64), 6, 6, "kept", 11));
    // The deletion writes the index, so 10.png is older than that write and is not taken for a new
    // arrival.
    library::delete_item(lib, 10);
    let_the_clock_move();
    touch(folder / "20.mp4", "movie");
    // The video's listed size, 480 by 270, is read from this thumbnail.
    ASSERT_TRUE(file_io::write_atomic(folder / "20.thumb.png", png_head(480, 270, 64)));
    // The length is given because the text contains zero bytes: 6 for the signature, 4 for the
    // sizes and 4 for the rest. GIF stores the low byte first, so 40 00 is 64 and 30 00 is 48.
    touch(folder / "30.gif", std::string_view("GIF89a\x40\x00\x30\x00rest", 14));
    ASSERT_TRUE(file_io::write_atomic(folder / "40.png", bytes("not a png")));
    // None of these is an item's main file: exports, side files, names that are not a number, and
    // a number too large for 64 bits.
    for (const char* other : {"50.jpg", "50.pdf", "50.webp", "50.base.png", "50.items", "pic.png", ".png",
                              "99999999999999999999999.png", "index.damaged.txt"}) {
        touch(folder / other);
    }
    // A directory and a link have fitting names but are not regular files, so they are not listed.
    fs::create_directory(folder / "60.png");
    fs::create_symlink(folder / "20.mp4", folder / "70.mp4");

    const Library again = reloaded();
    std::vector<std::tuple<uint64_t, ItemKind, uint32_t, uint32_t, std::string>> seen;
    for (const LibraryItem& item : again.items) seen.emplace_back(item.id, item.kind, item.width, item.height, item.title);
    // Highest id first. The file 40.png is listed although its header cannot be read, with 0 for
    // both sizes, while 11 keeps the title from the index.
    const std::vector<std::tuple<uint64_t, ItemKind, uint32_t, uint32_t, std::string>> expected{
        {40, ItemKind::Image, 0, 0, ""},
        {30, ItemKind::Gif, 64, 48, ""},
        {20, ItemKind::Video, 480, 270, ""},
        {11, ItemKind::Image, 6, 6, "kept"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(again.items[2].size, 5u);
}

TEST(LibFiles, RecordingExtension) {
    struct Case {
        const char* source;
        const char* extension;
    };
    // The extension is the part after the last dot of the file name, in lower case. A name without
    // one, a leading dot, or an extension that is not valid text gives mp4, and dots in a
    // directory's name do not count. A name that ends in a dot has an empty extension, which is
    // kept.
    const Case cases[] = {
        {"/tmp/rec.mp4", "mp4"}, {"/tmp/rec.GIF", "gif"},   {"/tmp/Rec.MoV", "mov"}, {"/tmp/noext", "mp4"},
        {"/tmp/.hidden", "mp4"}, {"/tmp/ends.", ""},         {"/tmp/a.b.Tar", "tar"}, {"/tmp/..", "mp4"},
        {"rec.webm", "webm"},   {"/tmp/x.\xff", "mp4"},      {"/tmp/dir.d/file", "mp4"},
    };
    for (const Case& c : cases) EXPECT_EQ(library::recording_extension(c.source), c.extension) << c.source;
}

TEST_F(LibraryFixture, RecordingsMoveIn) {
    const fs::path src = dir.path() / "Capture.GIF";
    touch(src, "gif-bytes");
    // The recording is moved, not copied: its source must be gone afterwards. The extension is
    // lowered and decides the kind, here Gif.
    const auto id = library::add_recording(lib, src.string(), bytes("thumb"), 320, 200, 77);
    ASSERT_TRUE(id);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_text(folder / "77.gif"), "gif-bytes");
    EXPECT_EQ(read_text(folder / "77.thumb.png"), "thumb");
    EXPECT_EQ(lib.items[0].kind, ItemKind::Gif);
    EXPECT_EQ(lib.items[0].name, "77.gif");

    const fs::path dotted = dir.path() / "movie.";
    touch(dotted, "v");
    ASSERT_TRUE(library::add_recording(lib, dotted.string(), bytes("t"), 1, 1, 77));
    // 77 is taken, so the id moves on to 78. The empty extension leaves the dot at the end of the
    // name, and the kind falls back to Video.
    EXPECT_EQ(lib.items[0].name, "78.");
    EXPECT_EQ(lib.items[0].kind, ItemKind::Video);

    // A source that does not exist adds no item and creates no file.
    EXPECT_FALSE(library::add_recording(lib, (dir.path() / "missing.mp4").string(), bytes("t"), 1, 1, 90));
    EXPECT_EQ(lib.items.size(), 2u);
    EXPECT_FALSE(fs::exists(folder / "90.mp4"));
}

// A rename cannot cross file systems, so the recording has to be copied in and its source removed.
// The test is skipped where no second file system can be used.
TEST_F(LibraryFixture, RecordingIsCopiedWhenRenameFails) {
    // /dev/shm is another file system than the temporary folder on most machines.
    std::error_code ec;
    const fs::path other = fs::path("/dev/shm") / fs::path(dir.path()).filename();
    if (!fs::create_directory(other, ec) || fs::status(other).type() != fs::file_type::directory) {
        GTEST_SKIP() << "no second file system";
    }
    const fs::path src = other / "rec.mp4";
    touch(src, "video");
    const auto id = library::add_recording(lib, src.string(), bytes("t"), 1, 1, 5);
    // Cleaned up before the assertion, because a failed ASSERT returns at once and would leave the
    // directory behind.
    fs::remove_all(other, ec);
    ASSERT_TRUE(id);
    EXPECT_EQ(read_text(folder / "5.mp4"), "video");
    EXPECT_FALSE(fs::exists(src));
}

// The base is the picture before its first edit. The second call offers "edit-1" as the base, but
// 42.base.png exists already and must stay "original", or the user could no longer get back to the
// unedited picture. The picture, the marks and the size are replaced each time.
TEST_F(LibraryFixture, EditedPictureKeepsItsFirstBase) {
    const uint64_t id = *library::add_picture(lib, bytes("original"), 10, 10, "", 42);
    ASSERT_TRUE(library::store_edited_picture(lib, id, bytes("edit-1"), 20, 30, bytes("original"), "marks-1"));
    ASSERT_TRUE(library::store_edited_picture(lib, id, bytes("edit-2"), 40, 50, bytes("edit-1"), "marks-2"));
    EXPECT_EQ(read_text(folder / "42.base.png"), "original");
    EXPECT_EQ(read_text(folder / "42.png"), "edit-2");
    EXPECT_EQ(read_text(folder / "42.items"), "marks-2");
    EXPECT_EQ(reloaded().items[0].width, 40u);
    EXPECT_EQ(reloaded().items[0].height, 50u);
}

TEST(LibFiles, EditedPictureOnAFullDiskStaysWhole) {
    test::SmallDisk disk;
    SMALL_DISK(disk, 256 << 10);
    const fs::path folder = disk.path() / "lib";
    Library lib = library::load_index(folder.string());
    const uint64_t id = *library::add_picture(lib, bytes("original"), 10, 10, "", 42);
    ASSERT_TRUE(library::store_edited_picture(lib, id, bytes("edit-1"), 20, 30, bytes("original"), "marks-1"));
    disk.fill();
    // The store fails, and the picture and its base keep their earlier contents together.
    EXPECT_FALSE(library::store_edited_picture(lib, id, bytes("edit-2"), 1, 1, bytes("x"), "marks-2"));
    EXPECT_EQ(read_text(folder / "42.png"), "edit-1");
    EXPECT_EQ(read_text(folder / "42.base.png"), "original");
    EXPECT_TRUE(test::temporaries(folder).empty());
}

// Size is the recording's length in bytes, 10 here, and duration_ms comes from the call that
// writes the thumbnail. An unknown id is not an error, yet it must not create a file.
TEST_F(LibraryFixture, ThumbnailRecordsSizeAndLength) {
    const fs::path src = dir.path() / "r.mp4";
    touch(src, "0123456789");
    const uint64_t id = *library::add_recording(lib, src.string(), bytes("t0"), 0, 0, 9);
    ASSERT_TRUE(library::write_thumbnail(lib, id, bytes("t1"), 1920, 1080, 5000));
    ASSERT_TRUE(library::write_thumbnail(lib, 12345, bytes("t2"), 1, 1, 1));  // unknown: nothing
    EXPECT_FALSE(fs::exists(folder / "12345.thumb.png"));
    const Library again = reloaded();
    const LibraryItem& item = again.items.at(0);
    EXPECT_EQ(item.size, 10u);
    EXPECT_EQ(item.duration_ms, 5000u);
    EXPECT_EQ(item.width, 1920u);
    EXPECT_EQ(read_text(folder / "9.thumb.png"), "t1");
}

TEST_F(LibraryFixture, StarsAndTags) {
    const uint64_t id = *library::add_picture(lib, bytes("p"), 1, 1, "", 3);
    library::toggle_star(lib, id);
    library::toggle_star(lib, 999);
    EXPECT_TRUE(reloaded().items[0].starred);
    EXPECT_TRUE(library::set_tags(lib, id, " Blue, blue ,İX,, "));
    EXPECT_FALSE(library::set_tags(lib, 999, "x"));
    EXPECT_EQ(reloaded().items[0].tags, (std::vector<std::string>{"blue", "i\xcc\x87x"}));
}

// Deletion has two stages. delete_item takes the item off the list and the saved index but leaves
// its files, so that undo_delete can restore it; purge_deleted then removes the files for good,
// including side files and exports.
TEST_F(LibraryFixture, DeleteUndoAndPurge) {
    for (uint64_t id : {10, 20, 30}) ASSERT_TRUE(library::add_picture(lib, bytes("p"), 1, 1, "", id));
    for (const char* extra : {"20.base.png", "20.items", "20.thumb.png", "20.jpg", "20.pdf", "20.webp"}) {
        touch(folder / extra);
    }
    library::delete_item(lib, 20);
    // An unknown id is ignored and must not become the deletion that undo_delete would take back.
    library::delete_item(lib, 999);
    EXPECT_EQ(reloaded().items.size(), 2u);
    EXPECT_TRUE(fs::exists(folder / "20.png"));  // files stay until purged
    EXPECT_EQ(library::undo_delete(lib), 20u);
    EXPECT_EQ(lib.items[1].id, 20u);  // back at its place by id
    EXPECT_EQ(reloaded().items.size(), 3u);
    // One deletion, one undo: there is nothing left to restore.
    EXPECT_EQ(library::undo_delete(lib), std::nullopt);

    library::delete_item(lib, 20);
    library::delete_item(lib, 30);
    library::purge_deleted(lib);
    EXPECT_TRUE(lib.deleted.empty());
    for (const char* f : {"20.png", "20.base.png", "20.items", "20.thumb.png", "20.jpg", "20.pdf", "20.webp", "30.png"}) {
        EXPECT_FALSE(fs::exists(folder / f)) << f;
    }
    EXPECT_TRUE(fs::exists(folder / "10.png"));
    EXPECT_TRUE(fs::exists(folder / "index.txt"));
}

// The index is plain text that anyone can edit, so its names must not lead a purge out of the
// folder. Four precious files are reachable from it by a parent path, an absolute path, a linked
// directory and a linked file, and all must survive.
TEST_F(LibraryFixture, NamesOutsideTheFolderAreNeverDeleted) {
    const fs::path outside = dir.path() / "outside";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    touch(outside, "precious");
    touch(elsewhere / "abs.png", "precious");
    fs::create_directory_symlink(elsewhere, folder / "link");
    touch(elsewhere / "via-link.png", "precious");
    touch(elsewhere / "pointed.png", "precious");
    fs::create_symlink(elsewhere / "pointed.png", folder / "5.png");
    touch(folder / "inside.png");
    // Names that are not one file of the folder are not read at all (an
    // absolute name of a file in it is read as its plain name); a link in the
    // folder is the item's file, and goes, not what it points at.
    ASSERT_TRUE(file_io::write_text(folder / "index.txt",
                                    "pamtelix-library 1\n"
                                    "6\timage\t1\t1\tinside.png\t\n"
                                    "5\timage\t1\t1\t5.png\t\n"
                                    "4\timage\t1\t1\t../outside\t\n"
                                    "3\timage\t1\t1\t" + (elsewhere / "abs.png").string() + "\t\n"
                                    "2\timage\t1\t1\tlink/via-link.png\t\n"
                                    "1\timage\t1\t1\t" + (folder / "inside.png").string() + "\t\n"));
    lib = reloaded();
    // Ids 6, 5 and 1 remain. Both 6 and 1 name inside.png, so the purge meets a file it has
    // already removed and has to cope with that.
    ASSERT_EQ(lib.items.size(), 3u);
    EXPECT_EQ(lib.items.back().name, "inside.png");
    for (uint64_t id : {1, 5, 6}) library::delete_item(lib, id);
    library::purge_deleted(lib);
    EXPECT_EQ(read_text(outside), "precious");
    EXPECT_EQ(read_text(elsewhere / "abs.png"), "precious");
    EXPECT_EQ(read_text(elsewhere / "via-link.png"), "precious");
    EXPECT_EQ(read_text(elsewhere / "pointed.png"), "precious");
    // symlink_status looks at the link itself; a plain exists would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "5.png")));
    EXPECT_FALSE(fs::exists(folder / "inside.png"));
    EXPECT_TRUE(reloaded().items.empty());
}

TEST_F(LibraryFixture, CheckFilesDropsGoneItemsOnly) {
    for (uint64_t id : {1, 2, 3}) ASSERT_TRUE(library::add_picture(lib, bytes("p"), 1, 1, "", id));
    touch(folder / "2.thumb.png");
    // The picture vanishes behind the library's back while its thumbnail stays. The check drops
    // the item, saves the index and clears the leftover thumbnail.
    fs::remove(folder / "2.png");
    const auto check = library::check_files(lib, (folder / "1.png").string());
    EXPECT_TRUE(check.path_exists);
    EXPECT_EQ(check.gone, std::vector<uint64_t>{2});
    EXPECT_EQ(check.log_lines, std::vector<std::string>{"library: 2.png is gone from disk, dropped"});
    EXPECT_EQ(lib.items.size(), 2u);
    EXPECT_EQ(reloaded().items.size(), 2u);
    EXPECT_FALSE(fs::exists(folder / "2.thumb.png"));
    EXPECT_FALSE(library::check_files(lib, (folder / "2.png").string()).path_exists);
    // Without a path to ask about, the answer is true.
    EXPECT_TRUE(library::check_files(lib, std::nullopt).path_exists);
}

TEST_F(LibraryFixture, CheckFilesKeepsItemsOfAMissingOrEmptyFolder) {
    ASSERT_TRUE(library::add_picture(lib, bytes("p"), 1, 1, "", 1));
    const fs::path gone_disk = dir.path() / "unmounted";
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    // Absolute names put these items in other folders. One folder does not exist and the other is
    // empty, as a mount point is when its disk is absent, so missing files there do not prove that
    // the items are gone.
    for (const fs::path& p : {gone_disk / "a.png", gone_disk / "b.png", empty / "c.png"}) {
        LibraryItem item;
        item.name = p.string();
        lib.items.push_back(item);
    }
    // Repeated runs must neither drop items nor repeat the log lines. The two items in the missing
    // folder share one line.
    for (int run = 0; run < 3; ++run) {
        const auto check = library::check_files(lib, std::nullopt);
        EXPECT_EQ(lib.items.size(), 4u);
        EXPECT_TRUE(check.gone.empty());
        if (run == 0) {
            EXPECT_EQ(check.log_lines,
                      (std::vector<std::string>{"library: " + gone_disk.string() + " cannot be read, its items are kept",
                                                "library: " + empty.string() + " cannot be read, its items are kept"}));
        } else {
            EXPECT_TRUE(check.log_lines.empty());  // each folder is reported once
        }
    }
    // The whole library folder gone (a disk not mounted): nothing is dropped.
    Library away = lib;
    away.folder = (dir.path() / "not-mounted").string();
    // Forgets the folders already reported, so the copy starts its check afresh. The item 1.png is
    // now looked for in a folder that does not exist and must still be kept.
    away.unreadable_folders.clear();
    EXPECT_TRUE(library::check_files(away, std::nullopt).gone.empty());
    EXPECT_EQ(away.items.size(), 4u);
}

// Changing folders ends the chance to undo a deletion, so waiting files are purged from the old
// folder first. The time offset is not part of a folder and carries over, and the new folder is
// created if needed.
TEST_F(LibraryFixture, OpenFolderPurgesAndKeepsTheOffset) {
    ASSERT_TRUE(library::add_picture(lib, bytes("p"), 1, 1, "", 1));
    library::delete_item(lib, 1);
    lib.utc_offset_minutes = -300;
    const fs::path other = dir.path() / "other";
    library::open_folder(lib, other.string());
    EXPECT_FALSE(fs::exists(folder / "1.png"));
    EXPECT_EQ(lib.folder, other.string());
    EXPECT_EQ(lib.utc_offset_minutes, -300);
    EXPECT_TRUE(lib.deleted.empty());
    EXPECT_TRUE(fs::is_directory(other));
}

// Links planted in the library under the names its files take are replaced by
// the files, never written through nor taken for the files themselves.
TEST_F(LibraryFixture, LinksPlantedUnderItemNamesAreReplaced) {
    const fs::path victim = dir.path() / "victim";
    touch(victim, "not yours");
    fs::create_directories(folder);
    // Every name that the calls below will write, the index included, already leads to the victim.
    // Opening such a name for writing would overwrite the victim's text.
    for (const char* name : {"42.png", "42.base.png", "42.items", "42.thumb.png", "index.txt"})
        fs::create_symlink(victim, folder / name);

    const uint64_t id = *library::add_picture(lib, bytes("original"), 10, 10, "", 42);
    ASSERT_TRUE(library::store_edited_picture(lib, id, bytes("edit-1"), 20, 30, bytes("original"), "marks-1"));
    ASSERT_TRUE(library::write_thumbnail(lib, id, bytes("thumb"), 20, 30, 0));
    EXPECT_EQ(read_text(victim), "not yours");
    for (const char* name : {"42.png", "42.base.png", "42.items", "42.thumb.png", "index.txt"})
        EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
    EXPECT_EQ(read_text(folder / "42.base.png"), "original");
    EXPECT_EQ(read_text(folder / "42.items"), "marks-1");
    EXPECT_EQ(reloaded().items.size(), 1u);
    // "edit-1" has 6 bytes and the victim 9, so the size shows which file was measured.
    EXPECT_EQ(reloaded().items[0].size, 6u);  // the item's own file, not the link's target
    EXPECT_TRUE(test::temporaries(folder).empty());
}

// A recording copied in from another file system replaces a link planted
// under its name instead of writing through it.
TEST_F(LibraryFixture, RecordingCopiedInReplacesAPlantedLink) {
    std::error_code ec;
    // The suffix keeps this directory apart from the one the earlier copy test makes from its own
    // temporary folder's name.
    const fs::path other = fs::path("/dev/shm") / (fs::path(dir.path()).filename().string() + "-link");
    if (!fs::create_directory(other, ec) || fs::status(other).type() != fs::file_type::directory) {
        GTEST_SKIP() << "no second file system";
    }
    const fs::path victim = dir.path() / "victim";
    touch(victim, "not yours");
    fs::create_directories(folder);
    fs::create_symlink(victim, folder / "5.mp4");
    const fs::path src = other / "rec.mp4";
    touch(src, "video");
    // The move has to fall back to copying, which must put a new file in the link's place. The
    // victim's unchanged text shows that the link was not followed.
    const auto id = library::add_recording(lib, src.string(), bytes("t"), 1, 1, 5);
    fs::remove_all(other, ec);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(read_text(victim), "not yours");
    EXPECT_FALSE(fs::is_symlink(folder / "5.mp4"));
    EXPECT_EQ(read_text(folder / "5.mp4"), "video");
    EXPECT_TRUE(test::temporaries(folder).empty());
}

}  // namespace
