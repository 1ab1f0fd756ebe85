// The files a fuzz target hands to the code it drives: a folder of the
// process's own under /tmp, removed when the process ends, and whole files
// written into it. Any failure here is the machine's, not the input's, so it
// stops the run.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

inline void write_file(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) {
        std::perror(file.c_str());
        std::abort();
    }
    // An empty input has no buffer behind it, and fwrite may not be handed a null pointer.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

inline void write_file(const std::filesystem::path& file, std::string_view text) {
    write_file(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

class Scratch {
public:
    explicit Scratch(std::string_view tag) {
        std::string name = "/tmp/vorlanta-fuzz-" + std::string(tag) + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = name;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The bytes as the file `name` of the folder (made with the folders above
    // it); its path.
    std::filesystem::path write(const std::filesystem::path& name, std::span<const uint8_t> bytes) const {
        const std::filesystem::path file = path_ / name;
        write_file(file, bytes);
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace fuzz
