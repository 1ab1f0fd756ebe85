#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

// A file under tests/data.
std::filesystem::path data_path(const std::string& relative);

// Reads a whole file; fails the current test when it cannot be read.
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// Temporary files (named "*.tmp") a writer left in the folder; links are not
// counted, since a test may have planted them.
std::vector<std::string> temporaries(const std::filesystem::path& folder);

// A fresh, empty folder for one test, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace test
