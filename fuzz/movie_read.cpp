// Movies from outside (a dropped or joined file, a library item someone else
// wrote) through the stand-in's FFmpeg reader, as the shell's movie readers
// use it: probed, then each track read to its end. Whatever decodes comes out
// in the sizes the reader reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/driver/scratch.hpp"
#include "mac/standin/media/movie.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch folder("movie");
    const std::string path = folder.write("movie.mp4", std::span(data, size)).string();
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
                piece->pixels.size() != size_t(piece->width) * size_t(piece->height) * 4)
                std::abort();
            if (track == Track::Audio && piece->samples.size() % 2 != 0) std::abort();
        }
    }
    return 0;
}
