// CRC-32 and Adler-32 of the library side by side in one run with zlib, libdeflate
// and ISA-L, and with memcpy as the yardstick, on 64 bytes, 8 KiB and 1 MiB; checks
// that all agree first, then prints the speed ratios.
#include <keelward/checksums/Adler32.h>
#include <keelward/checksums/CRC32.h>

#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "BenchmarkRatios.h"

namespace {

// kLargest is both the length of the shared data and the largest argument, 1,048,576, the literal
// that the ratio names spell out.
constexpr std::size_t kLargest = 1 << 20;

// A fixed seed gives the same bytes on every run. The vector is built once, on the first call, and
// each 32-bit draw is cut down to its low byte.
const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(kLargest);
        std::mt19937 engine(42);
        for (auto& b : bytes) b = static_cast<unsigned char>(engine());
        return bytes;
    }();
    return data;
}

// Each checksum as one signature: (data, length) -> value, starting from the initial value.
std::uint32_t KeelwardCRC32(const unsigned char* p, std::size_t n) {
    // CRC-32 starts from 0 here, as it does in all three references, so main can require equal
    // values. The cast to UInt32 holds because no length here exceeds 1 MiB.
    return keelward::CRC32(0, p, static_cast<keelward::UInt32>(n));
}
std::uint32_t ZlibCRC32(const unsigned char* p, std::size_t n) {
    // zlib takes its length as uInt, and its result is narrowed to the shared 32-bit signature.
    return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}
std::uint32_t DeflateCRC32(const unsigned char* p, std::size_t n) { return libdeflate_crc32(0, p, n); }
std::uint32_t IsalCRC32(const unsigned char* p, std::size_t n) { return crc32_gzip_refl(0, p, n); }
std::uint32_t KeelwardAdler32(const unsigned char* p, std::size_t n) {
    // The references all start Adler-32 from 1, and main checks that this call's result matches
    // theirs.
    return keelward::Adler32(1, 0, p, static_cast<keelward::UInt32>(n));
}
std::uint32_t ZlibAdler32(const unsigned char* p, std::size_t n) {
    return static_cast<std::uint32_t>(adler32(1, p, static_cast<uInt>(n)));
}
std::uint32_t DeflateAdler32(const unsigned char* p, std::size_t n) { return libdeflate_adler32(1, p, n); }
std::uint32_t IsalAdler32(const unsigned char* p, std::size_t n) { return isal_adler32(1, p, n); }

using Checksum = std::uint32_t (*)(const unsigned char*, std::size_t);

// Each checksum is called through the same function pointer, so every library pays the same
// indirect call. range(0) sets how many leading bytes of the shared data are summed.
void Run(benchmark::State& state, Checksum checksum) {
    const auto& d = Data();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(checksum(d.data(), n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The target is allocated before the loop, so only the copy is timed. ClobberMemory keeps the copy
// from being dropped, since nothing ever reads the target.
void BM_Memcpy(benchmark::State& state) {
    const auto& d = Data();
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> target(n);
    for (auto _ : state) {
        std::memcpy(target.data(), d.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// BENCHMARK_CAPTURE names each row "Run/<function>" and passes the function to Run. The Args add
// "/64", "/8192" and "/1048576".
#define KEELWARD_CHECKSUM_BENCHMARK(name) BENCHMARK_CAPTURE(Run, name, name)->Arg(64)->Arg(8192)->Arg(kLargest)
KEELWARD_CHECKSUM_BENCHMARK(KeelwardCRC32);
KEELWARD_CHECKSUM_BENCHMARK(ZlibCRC32);
KEELWARD_CHECKSUM_BENCHMARK(DeflateCRC32);
KEELWARD_CHECKSUM_BENCHMARK(IsalCRC32);
KEELWARD_CHECKSUM_BENCHMARK(KeelwardAdler32);
KEELWARD_CHECKSUM_BENCHMARK(ZlibAdler32);
KEELWARD_CHECKSUM_BENCHMARK(DeflateAdler32);
KEELWARD_CHECKSUM_BENCHMARK(IsalAdler32);
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(8192)->Arg(kLargest);

// The row names are made by stringizing and literal joining: KEELWARD_VERSUS(KeelwardCRC32,
// ZlibCRC32, 64) yields {"Run/KeelwardCRC32/64", "Run/ZlibCRC32/64", "goal >= 1"}.
#define KEELWARD_VERSUS(library, reference, size) \
    { "Run/" #library "/" #size, "Run/" #reference "/" #size, "goal >= 1" }
// The largest size is written as 1048576 because stringizing kLargest would give its name, not the
// number in the row's name.
#define KEELWARD_VERSUS_ALL(library, reference)                                         \
    KEELWARD_VERSUS(library, reference, 64), KEELWARD_VERSUS(library, reference, 8192), \
        KEELWARD_VERSUS(library, reference, 1048576)

// There are six pairs at three sizes each, then two rows against memcpy at 1 MiB: 20 comparisons
// in all.
constexpr keelward::bench::Comparison kComparisons[] = {
    KEELWARD_VERSUS_ALL(KeelwardCRC32, ZlibCRC32),
    KEELWARD_VERSUS_ALL(KeelwardCRC32, DeflateCRC32),
    KEELWARD_VERSUS_ALL(KeelwardCRC32, IsalCRC32),
    KEELWARD_VERSUS_ALL(KeelwardAdler32, ZlibAdler32),
    KEELWARD_VERSUS_ALL(KeelwardAdler32, DeflateAdler32),
    KEELWARD_VERSUS_ALL(KeelwardAdler32, IsalAdler32),
    {"Run/KeelwardCRC32/1048576", "BM_Memcpy/1048576", "memcpy: the bandwidth ceiling"},
    {"Run/KeelwardAdler32/1048576", "BM_Memcpy/1048576", "memcpy: the bandwidth ceiling"},
};

}  // namespace

// Agreement is checked before any timing, and the first mismatch ends the run with the failing
// size. Each size sums a prefix of the same data.
int main(int argc, char** argv) {
    const auto& d = Data();
    // These are the same three lengths the rows are registered with.
    for (const std::size_t n : {std::size_t{64}, std::size_t{8192}, kLargest}) {
        const std::uint32_t crc = KeelwardCRC32(d.data(), n);
        const std::uint32_t adler = KeelwardAdler32(d.data(), n);
        for (const Checksum other : {ZlibCRC32, DeflateCRC32, IsalCRC32}) {
            if (other(d.data(), n) != crc) {
                std::fprintf(stderr, "CRC-32 of %zu bytes differs from a reference\n", n);
                return EXIT_FAILURE;
            }
        }
        for (const Checksum other : {ZlibAdler32, DeflateAdler32, IsalAdler32}) {
            if (other(d.data(), n) != adler) {
                std::fprintf(stderr, "Adler-32 of %zu bytes differs from a reference\n", n);
                return EXIT_FAILURE;
            }
        }
    }
    std::puts("results identical to zlib, libdeflate and ISA-L on 64 bytes, 8 KiB and 1 MiB of random data");
    keelward::bench::RatioReporter reporter;
    // A failed benchmark run exits without printing the ratios.
    if (!keelward::bench::RunBenchmarks(argc, argv, reporter)) return EXIT_FAILURE;
    reporter.PrintRatios("Speed relative to zlib, libdeflate and ISA-L", kComparisons);
    return 0;
}
