// Number and address readers of the library against the C library's strtol and
// inet_pton, side by side in one run; prints the speed ratios at the end.
#include <keelward/text/AddressText.h>
#include <keelward/text/IntegerText.h>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BenchmarkRatios.h"

namespace {

const std::vector<std::string>& Numbers() {
    // The list is built once on the first call and then shared, so both integer benchmarks and the
    // check in main read the identical inputs.
    static const std::vector<std::string> numbers = [] {
        std::vector<std::string> out;
        unsigned x = 12345;
        for (int i = 0; i < 1024; ++i) {
            // Fixed seed and a linear congruential step, so every run times the same 1024 strings.
            x = x * 1103515245U + 12345U;
            // Dividing by a power of two from 2^0 to 2^23 spreads the digit counts. For example, x
            // % 24 == 0 keeps the whole value, while larger remainders give shorter numbers.
            out.push_back(std::to_string(static_cast<int>(x) / (1 << (x % 24))));
        }
        return out;
    }();
    return numbers;
}

const std::vector<std::string>& Addresses() {
    static const std::vector<std::string> addresses = [] {
        std::vector<std::string> out;
        unsigned x = 777;
        for (int i = 0; i < 1024; ++i) {
            x = x * 1103515245U + 12345U;
            // Each of the four bytes of x becomes one dotted field in 0..255, so every string is a
            // well-formed dotted IPv4 address.
            out.push_back(std::to_string(x >> 24) + "." + std::to_string((x >> 16) & 0xFF) + "." +
                          std::to_string((x >> 8) & 0xFF) + "." + std::to_string(x & 0xFF));
        }
        return out;
    }();
    return addresses;
}

void BM_KeelwardTextToInt32(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& n : Numbers())
            benchmark::DoNotOptimize(keelward::TextToInt32(n.c_str(), keelward::kAutoLength, 10));
    }
    // Items are counted as iterations times the 1024 strings, so the reported rate is per string
    // read.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
void BM_Strtol(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& n : Numbers()) benchmark::DoNotOptimize(std::strtol(n.c_str(), nullptr, 10));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
void BM_KeelwardTextToIPv4Address(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& a : Addresses()) {
            // The address is reset for each string so no result from an earlier string carries
            // over.
            keelward::UInt32 address = 0;
            benchmark::DoNotOptimize(keelward::TextToIPv4Address(a.c_str(), static_cast<keelward::UInt32>(a.size()), 0,
                                                                 &address, nullptr, nullptr, nullptr));
            // Passing the output through DoNotOptimize keeps the store from being discarded.
            benchmark::DoNotOptimize(address);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
void BM_InetPton(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& a : Addresses()) {
            in_addr address{};
            benchmark::DoNotOptimize(inet_pton(AF_INET, a.c_str(), &address));
            benchmark::DoNotOptimize(address);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_KeelwardTextToInt32);
BENCHMARK(BM_Strtol);
BENCHMARK(BM_KeelwardTextToIPv4Address);
BENCHMARK(BM_InetPton);

// Each entry names a benchmark and the one it is compared against; the optional third text is
// shown as a note.
constexpr keelward::bench::Comparison kComparisons[] = {
    {"BM_KeelwardTextToInt32", "BM_Strtol"},
    {"BM_KeelwardTextToIPv4Address", "BM_InetPton", "also reads a port and a prefix"},
};

}  // namespace

int main(int argc, char** argv) {
    // Before anything is timed, every number must read the same as strtol; any mismatch ends the
    // run with failure and prints no ratios.
    for (const std::string& n : Numbers()) {
        if (keelward::TextToInt32(n.c_str(), keelward::kAutoLength, 10) != std::strtol(n.c_str(), nullptr, 10)) {
            std::fprintf(stderr, "TextToInt32 differs from strtol on %s\n", n.c_str());
            return EXIT_FAILURE;
        }
    }
    keelward::bench::RatioReporter reporter;
    // The reporter collects each result so PrintRatios can divide the paired timings.
    if (!keelward::bench::RunBenchmarks(argc, argv, reporter)) return EXIT_FAILURE;
    reporter.PrintRatios("Speed relative to the C library", kComparisons);
    return 0;
}
