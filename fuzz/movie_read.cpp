// Movies from outside (a dropped or joined file, a library item someone else
// wrote) through the stand-in's FFmpeg reader, as the shell's movie readers
// use it: probed, then each track read to its end. Whatever decodes comes out
// in the sizes the reader reports.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mac/standin/media/movie.hpp"

namespace {

struct Folder {
    std::filesystem::path path;
    Folder() {
        char name[] = "/tmp/vorlanta-fuzz-movie-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        path = name;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    const std::string path = (folder.path / "movie.mp4").string();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            std::perror("fopen");
            std::abort();
        }
        if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
    using namespace standin::media;
    const auto probed = probe(path);
    if (!probed) return 0;
    for (const Track track : {Track::Video, Track::Audio}) {
        std::string error;
        const auto reader = MovieReader::open(path, track, PixelFormat::Bgra, error);
        if (!reader) continue;
        for (int i = 0; i < 64; ++i) {
            const auto piece = reader->next(error);
            if (!piece) break;
            if (track == Track::Video &&
                piece->pixels.size() != size_t(piece->width) * size_t(piece->height) * 4) {
                std::fprintf(stderr, "video %dx%d %zu\n", piece->width, piece->height, piece->pixels.size());
                std::abort();
            }
            if (track == Track::Audio && piece->samples.size() % 2 != 0) {
                std::fprintf(stderr, "audio %zu\n", piece->samples.size());
                std::abort();
            }
        }
    }
    return 0;
}
