/*
 * Locates and reads test data, and gives each test a throwaway folder that it can search for
 * leftovers.
 */
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace test {

std::filesystem::path data_path(const std::string& relative) {
    return std::filesystem::path(VORLANTA_TEST_DATA) / relative;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Does not stop the test: an unreadable file gives an empty vector and the caller runs on.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("vorlanta-test-" + std::to_string(rd()) + std::to_string(rd()));
        // False means the folder already existed, so another name is drawn; other errors throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> temporaries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tmp" && !e.is_symlink()) out.push_back(e.path().filename().string());
    return out;
}

}  // namespace test
