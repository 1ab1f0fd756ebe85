// Loading, saving and searching an index of 100,000 items. The goal is a load
// and a save each under 20 ms on every build, the portable one included, and
// a search under 100 ms; there is no peer, the times are printed as they are.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "core/library/lib_index.hpp"
#include "core/library/lib_search.hpp"

namespace {

namespace fs = std::filesystem;

// The first benchmark to run builds one library of made-up items in a new temporary folder and
// saves it there. bench_library() gives that same object to the load, save and search benchmarks,
// and its destructor deletes the folder at exit. Loading reads back what the setup saved, saving
// writes the same items again, and searching goes only through the items in memory, so the
// benchmarks can run in any order or alone.
constexpr int kItems = 100000;

struct BenchLibrary {
    fs::path folder;
    Library library;

    BenchLibrary() {
        // The random suffix keeps two runs at once out of each other's folder; the items come from
        // the fixed seed below, so the figures stay comparable from run to run.
        folder = fs::temp_directory_path() / fmt::format("vorlanta-bench-library-{}", std::random_device{}());
        library = library::load_index(folder.string());
        library.utc_offset_minutes = 60;
        std::mt19937 rng(3);
        const char* words[] = {"invoice", "Meeting notes", "bug report", "Straße", "ΟΔΟΣ map", "screenshot"};
        uint64_t id = 1700000000000;
        for (int i = 0; i < kItems; ++i) {
            LibraryItem item;
            // A step is 1 to 600000, never 0, so the ids, and the names made from them, are all
            // distinct.
            id += 1 + rng() % 600000;
            item.id = id;
            item.name = fmt::format("{}.png", id);
            if (i % 3 == 0) item.title = fmt::format("{} {}", words[rng() % 6], i);
            if (i % 5 == 0) item.tags = {"work", words[rng() % 6]};
            item.width = 1440;
            item.height = 900;
            item.size = rng();
            item.starred = i % 17 == 0;
            library.items.push_back(std::move(item));
        }
        library::sort_newest_first(library.items);
        if (!library::save_index(library)) std::abort();
    }
    ~BenchLibrary() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

BenchLibrary& bench_library() {
    // Google Benchmark may call a benchmark function several times to settle its iteration count;
    // the static keeps the setup from being repeated.
    static BenchLibrary b;
    return b;
}

void bm_load(benchmark::State& state) {
    auto& b = bench_library();
    for (auto _ : state) {
        Library lib = library::load_index(b.folder.string());
        if (lib.items.size() != kItems) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(lib);
    }
}

void bm_save(benchmark::State& state) {
    auto& b = bench_library();
    for (auto _ : state) {
        if (!library::save_index(b.library)) state.SkipWithError("save failed");
    }
}

void bm_search(benchmark::State& state, const char* search) {
    auto& b = bench_library();
    size_t found = 0;
    for (auto _ : state) {
        // Starts again on each pass, so the counter shows one pass's matches, not a sum over the
        // iterations.
        found = 0;
        for (const LibraryItem& item : b.library.items) found += library::matches_search(item, b.library, search);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(bm_load)->Name("index_100k/load")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_save)->Name("index_100k/save")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_search, title, "meeting")->Name("index_100k/search_title")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_search, date, "2024-03")->Name("index_100k/search_date")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_search, star, "sta")->Name("index_100k/search_star")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
