/*
 * Brings an older support folder over into the new one, rewrites the paths kept inside the copy,
 * and deletes launch agent files that name the old product. run chooses the outcome from a marker
 * file, the old folder and the contents of the new one. copy_old does all copying and rewriting in
 * a staging folder and renames it into place last, so a failure midway leaves no half-filled
 * support folder. The marker is written only after success, which is what makes a failed run start
 * again. The old folder itself is only read.
 */
#include "core/app/carry_over.hpp"

#include <fmt/format.h>

#include "core/app/settings.hpp"
#include "core/base/file_io.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/library/library.hpp"

namespace fs = std::filesystem;

namespace carry_over {

namespace {

// Kept in lower case because both searches for it lower the text first.
constexpr std::string_view product_word = "pamtelix";

Result<void> from_ec(const std::error_code& ec, std::string_view what, const fs::path& path) {
    if (!ec) return {};
    return fail(fmt::format("{} {}: {}", what, path.string(), ec.message()));
}

// A path's components without the empty one that a trailing slash leaves.
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& c : p)
        if (!c.empty()) out.push_back(c);
    return out;
}

std::optional<std::string> read_utf8(const fs::path& path) {
    auto t = file_io::read_text(path);
    if (!t || !text::is_valid_utf8(*t)) return std::nullopt;
    return t;
}

// A folder that is missing or cannot be listed counts as having no entries.
bool has_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

// Points the folder lines of the copied settings at the new folder.
Result<void> relocate_settings(const fs::path& staging, const fs::path& old_root, const fs::path& support) {
    const fs::path file = staging / "settings.txt";
    const auto text = read_utf8(file);
    if (!text) return {};
    const auto folder = settings::find_folder(*text);
    if (!folder) return {};
    const auto moved = relocate_path(*folder, old_root, support);
    // A library folder outside the old root was not copied, so its setting stays as it is.
    if (!moved) return {};
    std::string out;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        const std::string_view line = std::string_view(*text).substr(pos, end - pos);
        // find_folder is asked again for each single line to tell folder lines from others. Each
        // folder line gets the same moved path, and the last line gains a newline if it had none.
        out += settings::find_folder(line) ? "folder " + *moved : std::string(line);
        out += '\n';
        pos = end + 1;
    }
    return file_io::write_text(file, out);
}

// Points item names of a copied library index that name the old folder at the new one.
Result<void> relocate_index(const fs::path& index, const fs::path& old_root, const fs::path& support) {
    const auto text = read_utf8(index);
    // Unlike the settings file, which may be absent, an index in the list has just been copied, so
    // failing to read it fails the whole carry-over.
    if (!text) return fail(fmt::format("cannot read {}", index.string()));
    std::vector<LibraryItem> items = library::parse_index(*text);
    bool changed = false;
    for (LibraryItem& item : items)
        if (auto moved = relocate_path(item.name, old_root, support)) {
            item.name = std::move(*moved);
            changed = true;
        }
    // An index without moved names is not rewritten and stays byte for byte as copied.
    if (!changed) return {};
    return file_io::write_text(index, library::format_index(items));
}

Result<CarryOver> copy_old(const fs::path& old_root, const fs::path& support) {
    std::error_code ec;
    // With a trailing slash the path has no filename, and adding the suffix would name something
    // inside the folder: "x/App/" has to give "x/App.migrating", not "x/App/.migrating".
    const fs::path base = support.has_filename() ? support : support.parent_path();
    const fs::path staging = fs::path(base.string() + ".migrating");  // beside the support folder
    // Clears what an interrupted run left behind, so old files cannot mix with the new copy.
    // symlink_status does not follow links, so a dangling link is found too.
    if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found) {
        fs::remove_all(staging, ec);
        if (auto r = from_ec(ec, "remove", staging); !r) return fail(r.error());
    }
    std::vector<fs::path> indexes;
    if (auto r = copy_tree(old_root, staging, indexes); !r) return fail(r.error());
    if (auto r = relocate_settings(staging, old_root, support); !r) return fail(r.error());
    for (const fs::path& index : indexes)
        if (auto r = relocate_index(index, old_root, support); !r) return fail(r.error());
    // Must come after all copying and rewriting. fs::remove refuses a folder with contents, so if
    // something is in there the run fails and those files stay.
    if (fs::exists(support, ec)) {
        fs::remove(support, ec);  // only ever an empty folder
        if (auto r = from_ec(ec, "remove", support); !r) return fail(r.error());
    }
    fs::rename(staging, support, ec);
    if (auto r = from_ec(ec, "rename", staging); !r) return fail(r.error());
    return CarryOver::Copied;
}

// A file goes only when both its name and, in remove_if_old, its text contain the product word. A
// missing LaunchAgents folder ends the sweep quietly.
void sweep_launch_agents(const fs::path& home) {
    std::error_code ec;
    fs::directory_iterator it(home / "Library" / "LaunchAgents", ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = text::ascii_lower(utf8::to_valid(it->path().filename().string()));
        if (name.find(product_word) != std::string::npos) remove_if_old(it->path());
    }
}

}  // namespace

std::string_view name(CarryOver outcome) {
    switch (outcome) {
        case CarryOver::AlreadyDone: return "AlreadyDone";
        case CarryOver::NoOld: return "NoOld";
        case CarryOver::KeptNew: return "KeptNew";
        case CarryOver::Copied: return "Copied";
    }
    return "AlreadyDone";
}

Result<CarryOver> run(const fs::path& home, const fs::path& support, const std::function<void(std::string_view)>& log) {
    const fs::path old_root = home / "Library" / "Application Support" / "Pamtelix";
    const fs::path marker = support / "migrated.txt";
    std::error_code ec;
    if (fs::exists(marker, ec)) return CarryOver::AlreadyDone;

    Result<CarryOver> outcome = CarryOver::NoOld;
    if (!fs::is_directory(old_root, ec)) outcome = CarryOver::NoOld;
    else if (has_entries(support)) outcome = CarryOver::KeptNew;
    else outcome = copy_old(old_root, support);

    // NoOld and KeptNew leave a marker as well, so the next start stops at the first check. With
    // NoOld the support folder may not exist yet, hence the create. If the marker cannot be
    // written, the outcome turns into a failure.
    if (outcome) {
        fs::create_directories(support, ec);
        auto written = ec ? from_ec(ec, "create", support) : file_io::write_text(marker, "1\n");
        if (!written) outcome = fail(written.error());
    }
    if (log) {
        if (outcome) log(fmt::format("carry-over from Pamtelix: {}", name(*outcome)));
        else log(fmt::format("carry-over from Pamtelix failed, retried next start: {}", outcome.error()));
    }
    // Runs after a failed copy too, but not once the marker exists.
    sweep_launch_agents(home);
    return outcome;
}

Result<void> copy_tree(const fs::path& from, const fs::path& to, std::vector<fs::path>& index_list) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (auto r = from_ec(ec, "create", to); !r) return r;
    fs::directory_iterator it(from, ec);
    if (auto r = from_ec(ec, "list", from); !r) return r;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (auto r = from_ec(ec, "list", from); !r) return r;
        const fs::path source = it->path();
        // The type of the entry itself, not of a link's target: a link to a folder is neither
        // copied nor entered, so the recursion cannot loop through links.
        const fs::file_type type = it->symlink_status(ec).type();
        if (auto r = from_ec(ec, "read", source); !r) return r;
        const fs::path target = to / source.filename();
        if (type == fs::file_type::regular) {
            fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
            if (auto r = from_ec(ec, "copy", source); !r) return r;
            if (source.filename() == "index.txt") index_list.push_back(target);
        } else if (type == fs::file_type::directory) {
            if (auto r = copy_tree(source, target, index_list); !r) return r;
        }
    }
    // A failed increment sets the iterator to the end, which leaves the loop before its own check
    // can run; the error is caught here.
    return from_ec(ec, "list", from);
}

// Whole components are compared, so with the root /h/Old the path /h/Old/lib/a moves to lib/a
// under the new root, while /h/Older/a does not match. The root itself becomes the new root.
std::optional<std::string> relocate_path(std::string_view path, const fs::path& old_root, const fs::path& new_root) {
    const std::vector<fs::path> parts = components(fs::path(path));
    const std::vector<fs::path> root = components(old_root);
    if (parts.size() < root.size()) return std::nullopt;
    for (size_t i = 0; i < root.size(); ++i)
        if (parts[i] != root[i]) return std::nullopt;
    fs::path out = new_root;
    for (size_t i = root.size(); i < parts.size(); ++i) out /= parts[i];
    return utf8::to_valid(out.string());
}

// A file that cannot be read is left alone, and a failed removal is ignored.
void remove_if_old(const fs::path& path) {
    const auto text = file_io::read_text(path);
    if (!text || text::ascii_lower(*text).find(product_word) == std::string::npos) return;
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace carry_over
