// The one-time carry-over of the earlier product's support folder (Pamtelix):
// its settings and library are copied in, the paths inside them pointed at the
// new folder, and its launch agents removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

enum class CarryOver : uint8_t { AlreadyDone = 0, NoOld = 1, KeptNew = 2, Copied = 3 };

namespace carry_over {

std::string_view name(CarryOver outcome);

// Runs once per machine: `home` is the user's home folder, `support_dir` the
// application's support folder; the outcome goes to `log`. A failure is
// retried at the next start.
Result<CarryOver> run(const std::filesystem::path& home, const std::filesystem::path& support_dir,
                      const std::function<void(std::string_view)>& log);

// Copies the folder tree; the destination of every file named "index.txt" is
// appended to the list. Links and other special files are skipped.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::vector<std::filesystem::path>& index_list);

// The path moved from inside the old root to the same place inside the new
// root; none when it does not lie inside the old root (compared by components).
std::optional<std::string> relocate_path(std::string_view path, const std::filesystem::path& old_root,
                                         const std::filesystem::path& new_root);

// Removes the file when its text mentions the old product.
void remove_if_old(const std::filesystem::path& path);

}  // namespace carry_over
