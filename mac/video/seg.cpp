#include "mac/video/seg.hpp"

#include "core/base/file_io.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/media.hpp"
#include "mac/video/av_asset.hpp"
#include "mac/video/grab_record.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

namespace seg {
namespace {

namespace fs = std::filesystem;
using objc::selector;
using objc::send;

// The movie made from the segments goes in place durably before any segment
// is deleted: a power cut after the deletion must find it whole.
Result<void> put_in_place(const std::string& from, const std::string& to) { return file_io::commit_written(from, to); }

void remove_tree(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Result<void> join_many(const std::string& folder, const std::vector<std::string>& segments, const std::string& out) {
    const objc::AutoreleasePool pool;
    const std::string joined = fmt::format("{}/joined.m4v", folder);
    std::error_code ignored;
    fs::remove(joined, ignored);
    const id composition = send<id>(objc::class_named("AVMutableComposition"), selector("composition"));
    for (const std::string& path : segments) {
        const id asset = av_asset::open(path);
        const CMTime length = send<CMTime>(asset, selector("duration"));
        const CMTime end = send<CMTime>(composition, selector("duration"));
        id error = nullptr;
        if (send<BOOL>(composition, selector("insertTimeRange:ofAsset:atTime:error:"),
                       CMTimeRangeMake(CMTimeMake(0, 1), length), asset, end, &error) == NO) {
            return objc::error_with_context("join", error);
        }
    }
    const id session = send<id>(send<id>(objc::class_named("AVAssetExportSession"), selector("alloc")),
                                selector("initWithAsset:presetName:"), composition, AVAssetExportPresetPassthrough);
    if (session == nullptr) return fail("join: this video cannot be exported");
    send<void>(session, selector("setOutputURL:"), objc::file_url(joined));
    send<void>(session, selector("setOutputFileType:"), AVFileTypeMPEG4);
    if (auto exported = av_asset::wait_export(session, "join"); !exported) return exported;
    return put_in_place(joined, out);
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> next_mp4(fs::directory_iterator& listing) {
    std::error_code ec;
    while (listing != fs::directory_iterator()) {
        std::string path = listing->path().string();
        listing.increment(ec);
        if (ec) {
            // An entry that cannot be read ends this listing's usable part.
            listing = fs::directory_iterator();
        }
        if (ends_with(path, ".mp4")) return path;
    }
    return std::nullopt;
}

Result<void> join_segments(std::string_view folder_view, std::string_view out_view) {
    const std::string folder(folder_view);
    const std::string out(out_view);
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return fail(fmt::format("{}: {}", folder, ec.message()));
    std::vector<std::string> segments;
    while (auto path = next_mp4(listing)) segments.push_back(std::move(*path));
    std::sort(segments.begin(), segments.end());
    std::erase_if(segments, [](const std::string& path) { return !av_asset::duration_ms(path).has_value(); });
    if (segments.empty()) {
        fs::rename(folder, folder + ".failed", ec);
        return fail("recording: no playable segment");
    }
    if (segments.size() == 1) {
        if (auto moved = put_in_place(segments.front(), out); !moved) return moved;
        remove_tree(folder);
        return {};
    }
    if (auto joined = join_many(folder, segments, out); !joined) {
        // The segments stay for a later join; a part-made movie only takes
        // room (on a full disk, all there is) that the next join needs.
        fs::remove(fmt::format("{}/joined.m4v", folder), ec);
        return joined;
    }
    remove_tree(folder);
    return {};
}

std::vector<std::string> leftovers(const std::string& recordings_folder) {
    std::vector<std::string> entries;
    std::error_code ec;
    fs::directory_iterator listing(recordings_folder, ec);
    if (ec) return entries;
    for (; listing != fs::directory_iterator(); listing.increment(ec)) {
        if (ec) break;
        entries.push_back(listing->path().string());
    }
    return entries;
}

std::vector<std::string> recover(const std::vector<std::string>& entries) {
    std::vector<std::string> recovered;
    const auto taken = [&](const std::string& path) { return std::ranges::find(entries, path) != entries.end(); };
    for (const std::string& entry : entries) {
        if (ends_with(entry, ".segs") && entry.size() > 4) {
            const std::string out = entry.substr(0, entry.size() - 5);
            if (taken(out) && av_asset::duration_ms(out).has_value()) {
                // The join had ended and the segments were on their way out:
                // the movie is whole, and joining what is left of them
                // would put a part of it in its place.
                remove_tree(entry);
                std::fprintf(stderr, "recovered recording %s\n", out.c_str());
                recovered.push_back(out);
                continue;
            }
            if (auto joined = join_segments(entry, out)) {
                std::fprintf(stderr, "recovered recording %s\n", out.c_str());
                recovered.push_back(out);
            } else {
                std::fprintf(stderr, "recovery of %s: %s\n", entry.c_str(), joined.error().c_str());
            }
        } else if (const std::string name = fs::path(entry).filename().string();
                   name.starts_with("Recording-") && ends_with(name, ".mp4") && !taken(entry + ".segs")) {
            // A joined movie that the program ended before taking into the
            // library; an empty or unreadable one is no recording.
            if (av_asset::duration_ms(entry).has_value()) recovered.push_back(entry);
        } else if (name.starts_with("Recording-") && ends_with(name, ".gif")) {
            // A GIF is written in place: one cut off ends after its last
            // whole frame, and one whole keeps all of it.
            if (auto closed = record::close_cut_gif(entry)) {
                std::fprintf(stderr, "recovered recording %s\n", entry.c_str());
                recovered.push_back(entry);
            } else {
                std::fprintf(stderr, "recovery of %s: %s\n", entry.c_str(), closed.error().c_str());
            }
        } else if (ends_with(entry, ".failed") && entry.size() > 6) {
            struct stat info {};
            if (::lstat(entry.c_str(), &info) != 0) continue;
            const auto now = std::chrono::system_clock::now();
            const auto changed = std::chrono::system_clock::from_time_t(info.st_mtime);
            if (changed < now && now - changed > std::chrono::seconds(604800)) remove_tree(entry);
        }
    }
    return recovered;
}

}  // namespace seg
