// SHA-256 and SHA-512 throughput on 64 MiB and Ed25519 verifications per second,
// ours beside OpenSSL's; SHA-256 also with the scalar code that runs where the
// processor has no SHA instructions, and both hashes with the portable code
// that runs where it has no BMI2 either. The run repeats itself in a child process with
// OPENSSL_ia32cap=0 (OpenSSL without SIMD or SHA extensions), since OpenSSL reads
// that setting once at start-up. Ratios are our CPU time over OpenSSL's, medians
// of repetitions run in random order so that a busy machine weighs on both sides
// alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/net/ed25519.hpp"
#include "core/net/sha2.hpp"

extern char** environ;

namespace {

const std::vector<uint8_t>& big_input() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(64u << 20);
        std::mt19937 rng(1);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

template <typename Hasher>
void bm_ours(benchmark::State& state) {
    const auto& data = big_input();
    for (auto _ : state) {
        Hasher h;
        h.update(data);
        benchmark::DoNotOptimize(h.finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void bm_openssl(benchmark::State& state, const EVP_MD* md) {
    const auto& data = big_input();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// One engine of ours alone, for comparing with OpenSSL's plain code: the
// message compressed without the final padding block.
template <typename Word>
void bm_ours_engine(benchmark::State& state, sha2::Engine engine) {
    const auto& data = big_input();
    for (auto _ : state) {
        std::array<Word, 8> s{};
        if constexpr (sizeof(Word) == 4)
            sha2::compress256(engine, s, data.data(), data.size() / 64);
        else
            sha2::compress512(engine, s, data.data(), data.size() / 128);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

struct SignedMessage {
    ed25519::PublicKey key{};
    ed25519::Signature sig{};
    std::vector<uint8_t> msg;
};

const std::vector<SignedMessage>& signed_messages() {
    static const std::vector<SignedMessage> list = [] {
        std::vector<SignedMessage> out(64);
        std::mt19937 rng(2);
        for (auto& s : out) {
            uint8_t seed[32];
            for (auto& b : seed) b = static_cast<uint8_t>(rng());
            s.msg.resize(200);
            for (auto& b : s.msg) b = static_cast<uint8_t>(rng());
            EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
            size_t key_len = 32, sig_len = 64;
            EVP_PKEY_get_raw_public_key(pkey, s.key.data(), &key_len);
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
            EVP_DigestSign(ctx, s.sig.data(), &sig_len, s.msg.data(), s.msg.size());
            EVP_MD_CTX_free(ctx);
            EVP_PKEY_free(pkey);
        }
        return out;
    }();
    return list;
}

void bm_verify_ours(benchmark::State& state) {
    const auto& list = signed_messages();
    size_t i = 0;
    for (auto _ : state) {
        const auto& s = list[i++ % list.size()];
        if (!ed25519::verify(s.key, s.msg, s.sig)) state.SkipWithError("refused a good signature");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void bm_verify_openssl(benchmark::State& state) {
    const auto& list = signed_messages();
    size_t i = 0;
    for (auto _ : state) {
        const auto& s = list[i++ % list.size()];
        EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, s.key.data(), 32);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey);
        if (EVP_DigestVerify(ctx, s.sig.data(), 64, s.msg.data(), s.msg.size()) != 1) {
            state.SkipWithError("OpenSSL refused a good signature");
        }
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(pkey);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Remembers each run's time per iteration so that ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;  // median of the repetitions
    std::map<std::string, double> fastest;  // fastest repetition
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // The median of the repetitions, which comes after them, is what stays.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            // "sha256/ours/min_time:0.300/repeats:7_median" is kept as "sha256/ours".
            std::string name = r.benchmark_name();
            const size_t second = name.find('/', name.find('/') + 1);
            name.resize(std::min(second, name.size()));
            seconds[name] = r.GetAdjustedCPUTime();
            if (r.run_type != Run::RT_Aggregate) {
                auto [it, fresh] = fastest.try_emplace(name, r.GetAdjustedCPUTime());
                if (!fresh) it->second = std::min(it->second, r.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> child_args(argv, argv + argc);
    child_args.push_back(nullptr);
    constexpr int kRepetitions = 7;
    BENCHMARK_TEMPLATE(bm_ours, Sha256)->Name("sha256/ours")->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    // Scalar: what runs without SHA instructions; portable: what runs without BMI2 as well.
    benchmark::RegisterBenchmark("sha256_scalar/ours", bm_ours_engine<uint32_t>, sha2::best_scalar_engine())->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("sha256_portable/ours", bm_ours_engine<uint32_t>, sha2::Engine::Plain)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    BENCHMARK_CAPTURE(bm_openssl, sha256, EVP_sha256())->Name("sha256/openssl")->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    BENCHMARK_TEMPLATE(bm_ours, Sha512)->Name("sha512/ours")->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("sha512_scalar/ours", bm_ours_engine<uint64_t>, sha2::best_scalar_engine())->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("sha512_portable/ours", bm_ours_engine<uint64_t>, sha2::Engine::Plain)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    BENCHMARK_CAPTURE(bm_openssl, sha512, EVP_sha512())->Name("sha512/openssl")->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("ed25519_verify/ours", bm_verify_ours)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("ed25519_verify/openssl", bm_verify_openssl)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

    // Repetitions in random order unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int args_count = static_cast<int>(args.size());
    benchmark::Initialize(&args_count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const char* cap = std::getenv("OPENSSL_ia32cap");
    const std::string label = cap ? std::string("OPENSSL_ia32cap=") + cap : "OpenSSL defaults";
    std::printf("\nRatios, our CPU time / OpenSSL's (%s; below 1 is faster), median and fastest repetitions:\n",
                label.c_str());
    const auto ratio = [&](const char* what, const std::string& ours, const std::string& peer) {
        const auto& med = reporter.seconds;
        const auto& best = reporter.fastest;
        if (!med.contains(ours) || !med.contains(peer) || med.at(peer) <= 0) return;
        std::printf("  %-28s %.2f", what, med.at(ours) / med.at(peer));
        if (best.contains(ours) && best.contains(peer) && best.at(peer) > 0)
            std::printf("  (fastest %.2f)", best.at(ours) / best.at(peer));
        std::printf("\n");
    };
    for (const char* what : {"sha256", "sha512", "ed25519_verify"})
        ratio(what, std::string(what) + "/ours", std::string(what) + "/openssl");
    for (const char* what : {"sha256", "sha512"}) {
        for (const char* engine : {"scalar", "portable"}) {
            ratio((std::string(what) + " (our " + engine + " code)").c_str(),
                  std::string(what) + "_" + engine + "/ours", std::string(what) + "/openssl");
        }
    }
    std::fflush(stdout);

    if (!cap) {
        // The same run once more with OpenSSL's plain code paths.
        setenv("OPENSSL_ia32cap", "0", 1);
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child_args.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    return 0;
}
