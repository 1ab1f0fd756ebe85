// Drawing a 2,000-character paragraph at 13 px: our cached path (warm) and a
// cold cache, against FreeType's cache-less per-glyph path (FT_Load_Char +
// FT_Render_Glyph, each bitmap blended into the image the same way).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>
#include <string>

#include "core/raster/font.hpp"

namespace {

constexpr float kSize = 13.0f;
constexpr uint32_t kWidth = 1200;
// The row step of both drawing loops. It also sets the image height, so the two paths write to
// rows at the same places.
constexpr uint32_t kLineHeight = 18;

// Repeats the sample until it holds at least 2000 bytes, then trims it to exactly 2000. The length
// is a std::string size, so a multi-byte UTF-8 letter counts once per byte.
std::string paragraph() {
    const std::string words =
        "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! "
        "Ça coûte 12,50 € — naïve façade, Ærøskøbing; WAVY Tyrol AVATAR office (1,234.50) ";
    std::string out;
    while (out.size() < 2000) out += words;
    out.resize(2000);
    return out;
}

// Splits the paragraph into lines of about 150 characters, as a caller would.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // 2000 bytes give 13 slices of 150 (1950) and a last one of 50, so 14 lines; substr stops at
    // the end of the text by itself.
    for (size_t i = 0; i < text.size(); i += 150) lines.push_back(text.substr(i, 150));
    return lines;
}

// Built on the first call and kept. Each benchmark calls target() before its loop, which gets here
// first, so building the text is not timed.
const std::vector<std::string>& lines() {
    static const auto l = lines_of(paragraph());
    return l;
}

// One row more than there are lines: 14 lines give 15 * 18 = 270 px. The last line is drawn at y =
// 252, which leaves room below it.
Image target() { return Image::create(kWidth, kLineHeight * static_cast<uint32_t>(lines().size() + 1)); }

void draw_ours(const font::Font& f, Image& img) {
    const ClipBox all{0, 0, static_cast<int32_t>(img.width), static_cast<int32_t>(img.height)};
    float y = kLineHeight;
    for (const auto& line : lines()) {
        f.draw_text(img, 0, 0, all, line, 4.0f, y, kSize, 0xFF202020);
        y += kLineHeight;
    }
}

void BM_ours_warm(benchmark::State& state) {
    const font::Font& f = font::embedded_font(FontId::Regular);
    Image img = target();
    // An untimed first draw fills the glyph cache, so even the first timed pass finds it warm.
    draw_ours(f, img);
    for (auto _ : state) {
        draw_ours(f, img);
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_ours_cold(benchmark::State& state) {
    const font::Font& f = font::embedded_font(FontId::Regular);
    Image img = target();
    for (auto _ : state) {
        // Emptying the cache stays off the clock; the draw that has to fill it again is on it.
        state.PauseTiming();
        f.glyph_cache->map.clear();
        state.ResumeTiming();
        draw_ours(f, img);
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_freetype(benchmark::State& state) {
    const auto bytes = font::embedded_font_data(FontId::Regular);
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    // FreeType reads from this memory for as long as the face lives and makes no copy, so `bytes`
    // must outlast FT_Done_Face below.
    FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    // Sizes are in 1/64 point: 13 * 64 = 832. At 72 dpi a point is a pixel, and a width of 0 means
    // the same as the height.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kSize * 64), 72, 72);
    Image img = target();
    for (auto _ : state) {
        int y = kLineHeight;
        for (const auto& line : lines()) {
            // The pen stays in 1/64 pixel and only the drawing position is cut to whole pixels, so
            // fractions carry over: 256 + 400 = 656 draws at pixel 10 and keeps the remaining 16.
            FT_Pos pen = 4 * 64;
            size_t pos = 0;
            while (pos < line.size()) {
                // Moves `pos` past the character it returns; nothing else advances this loop.
                const uint32_t cp = font::next_code_point(line, pos);
                FT_Load_Char(face, cp, FT_LOAD_NO_HINTING);
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
                const FT_GlyphSlot g = face->glyph;
                const int gx = static_cast<int>(pen >> 6) + g->bitmap_left;
                // bitmap_top counts upwards from the baseline while image rows count downwards,
                // hence the subtraction.
                const int gy = y - g->bitmap_top;
                for (unsigned r = 0; r < g->bitmap.rows; ++r) {
                    const int py = gy + static_cast<int>(r);
                    if (py < 0 || py >= static_cast<int>(img.height)) continue;
                    for (unsigned c = 0; c < g->bitmap.width; ++c) {
                        const int px = gx + static_cast<int>(c);
                        // Rows are `pitch` bytes apart, which can be more than the bitmap's width.
                        const uint8_t v = g->bitmap.buffer[r * g->bitmap.pitch + c];
                        if (v == 0 || px < 0 || px >= static_cast<int>(img.width)) continue;
                        cover::blend_pixel(img.pixels[static_cast<size_t>(py) * img.width + px], 0xFF202020,
                                           BlendMode::Normal, v / 255.0f);
                    }
                }
                pen += g->advance.x;
            }
            y += kLineHeight;
        }
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    // The face goes first, because FT_Done_FreeType also destroys the faces its library still
    // owns.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

BENCHMARK(BM_ours_warm);
BENCHMARK(BM_ours_cold);
BENCHMARK(BM_freetype);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keyed by name, so a later run of the same name replaces the earlier one. The benchmarks
        // here share the default time unit, which lets the times be divided by each other.
        for (const auto& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ft = reporter.ns["BM_freetype"];
    // A benchmark left out by a filter has no entry, and operator[] then yields 0; without a
    // FreeType time there is nothing to divide by.
    if (ft > 0) {
        std::printf("\n2,000 characters at 13 px, our time / FreeType per-glyph time:\n");
        std::printf("  warm cache: %.3f (%.1fx faster)\n", reporter.ns["BM_ours_warm"] / ft, ft / reporter.ns["BM_ours_warm"]);
        std::printf("  cold cache: %.3f\n", reporter.ns["BM_ours_cold"] / ft);
    }
    benchmark::Shutdown();
    return 0;
}
