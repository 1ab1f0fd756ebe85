// Files reached only below one folder. The folder is opened once and every
// file in it is named by one plain component relative to that descriptor:
// no "..", no slash, no link followed. A name read from a file that someone
// else may have written (an index on a shared volume) then cannot lead a
// write, a rename or a removal outside the folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace confined {

// One plain path component: not empty, not "." or "..", without "/" or NUL.
bool plain_name(std::string_view name);

class Folder {
public:
    // The folder as the user named it (a link to it is followed); what lies
    // in it is reached without following links.
    static Result<Folder> open(const std::filesystem::path& folder);
    // The folder of a file path whose last component is a plain name, and that
    // name: how a path built from a folder and an item's name is taken apart.
    // A path that goes through ".." is refused.
    static Result<std::pair<Folder, std::string>> open_parent_of(const std::filesystem::path& file);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // openat with O_NOFOLLOW added: a descriptor the caller closes.
    Result<int> open_file(std::string_view name, int flags, mode_t mode = 0) const;
    // Moves one entry of the folder over another in one step.
    Result<void> rename(std::string_view from, std::string_view to) const;
    // Moves a file from anywhere (the caller's own path) into the folder.
    Result<void> rename_in(const std::filesystem::path& from, std::string_view to) const;
    // Removes an entry that is not a folder; a link is removed, not followed.
    Result<void> remove(std::string_view name) const;
    // The entry itself, a link not followed; none when it is not there.
    std::optional<struct stat> stat(std::string_view name) const;
    // Flushes the folder so that renames in it survive a power cut.
    void sync() const;

private:
    Folder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    Result<void> check(std::string_view name) const;

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace confined
