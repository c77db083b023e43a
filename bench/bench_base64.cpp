// Base64 of the library against OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock and
// against the aklomp base64 library at the level Keelward runs at (when libkwpeers.so
// is found, see PeerLibraries.h) on 1 MiB, side by side in one run, with memcpy of the same bytes and plain AVX-512
// loops moving as many bytes as the codec as the yardsticks of what the caches allow;
// prints the speed ratios at the end.
#include <keelward/checksums/Base64.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchmarkRatios.h"
#include "PeerLibraries.h"

namespace {

// 1 MiB of raw data. It is the unit of every row's throughput, encoders and decoders alike.
constexpr std::size_t kSize = 1 << 20;

struct Fixture {
    std::vector<unsigned char> data;
    std::vector<char> text;   // the encoded data, no line breaks
    std::vector<char> lines;  // the same in 76-character lines, one tab ahead
    Fixture() : data(kSize) {
        // A fixed seed, so every run encodes and compares the same bytes.
        std::mt19937 engine(42);
        for (auto& b : data) b = static_cast<unsigned char>(engine());
        text.resize(keelward::Base64EncodedSize(kSize));
        // A negative result is a failed encode; every benchmark and check relies on this text, so
        // the program stops.
        if (keelward::Base64Encode(data.data(), kSize, static_cast<keelward::UInt32>(text.size()), text.data(),
                                   nullptr) < 0) {
            std::abort();
        }
        lines.resize(keelward::Base64EncodedLinesSize(kSize, 1));
        keelward::Base64EncodeLines(data.data(), kSize, 1, lines.data(), nullptr);
    }
};

// Built on first call and shared by every benchmark and check. main calls SameResults first, so
// this cost is paid before any timing starts.
const Fixture& Shared() {
    static const Fixture fixture;
    return fixture;
}

void BM_KeelwardBase64Encode(benchmark::State& state) {
    const Fixture& f = Shared();
    // Sized exactly to the encoded length, the same as the fixture's text.
    std::vector<char> out(f.text.size());
    for (auto _ : state) {
        // The result is kept through DoNotOptimize and memory is clobbered, so the compiler cannot
        // drop or hoist the encode out of the loop.
        benchmark::DoNotOptimize(keelward::Base64Encode(f.data.data(), kSize, static_cast<keelward::UInt32>(out.size()),
                                                        out.data(), nullptr));
        benchmark::ClobberMemory();
    }
    // Throughput counts the raw 1 MiB, not the longer text, so encode and decode rows are measured
    // in the same bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
void BM_OpenSSLEncodeBlock(benchmark::State& state) {
    const Fixture& f = Shared();
    std::vector<unsigned char> out(f.text.size() + 1);  // EVP_EncodeBlock adds a NUL
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), f.data.data(), static_cast<int>(kSize)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
// Shared by the plain and the lined text; the breaks and tabs in the lined text are not counted in
// the throughput.
void Decode(benchmark::State& state, const std::vector<char>& text) {
    // Room for a full last group: 1 MiB leaves 1 byte over a multiple of 3, so the 1398104
    // characters end in two pads, and EVP_DecodeBlock writes 3 bytes per group, kSize + 2 in all.
    std::vector<unsigned char> out(kSize + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(keelward::Base64Decode(text.data(), static_cast<keelward::UInt32>(text.size()),
                                                        static_cast<keelward::UInt32>(out.size()), out.data(),
                                                        nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
void BM_KeelwardBase64Decode(benchmark::State& state) { Decode(state, Shared().text); }
void BM_KeelwardBase64DecodeLines(benchmark::State& state) { Decode(state, Shared().lines); }
void BM_OpenSSLDecodeBlock(benchmark::State& state) {
    const Fixture& f = Shared();
    std::vector<unsigned char> out(kSize + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(f.text.data()),
                                                 static_cast<int>(f.text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
const keelward::bench::PeerLibraries* PeersOrSkip(benchmark::State& state) {
    const keelward::bench::PeerLibraries* peers = keelward::bench::PeerLibraries::Get();
    // A skipped run is reported as an error; RatioReporter ignores such runs, so PrintRatios
    // leaves out the aklomp rows.
    if (peers == nullptr) state.SkipWithError("libkwpeers.so not loaded");
    return peers;
}
void BM_AklompEncode(benchmark::State& state) {
    const auto* peers = PeersOrSkip(state);
    if (peers == nullptr) return;
    const Fixture& f = Shared();
    std::vector<char> out(f.text.size());
    for (auto _ : state) {
        std::size_t length = 0;
        peers->base64Encode(peers->level, f.data.data(), kSize, out.data(), &length);
        // The encoder returns nothing, so the written length is what stays observable.
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
void BM_AklompDecode(benchmark::State& state) {
    const auto* peers = PeersOrSkip(state);
    if (peers == nullptr) return;
    const Fixture& f = Shared();
    std::vector<unsigned char> out(kSize + 3);
    for (auto _ : state) {
        std::size_t length = 0;
        benchmark::DoNotOptimize(peers->base64Decode(peers->level, f.text.data(), f.text.size(), out.data(), &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
void BM_KeelwardBase64EncodeLines(benchmark::State& state) {
    const Fixture& f = Shared();
    std::vector<char> out(keelward::Base64EncodedLinesSize(kSize, 1));
    for (auto _ : state) {
        keelward::Base64EncodeLines(f.data.data(), kSize, 1, out.data(), nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
// Copies only the 1 MiB of raw data: the input of an encode or the output of a decode, as
// kComparisons pairs them.
void BM_Memcpy(benchmark::State& state) {
    const Fixture& f = Shared();
    std::vector<unsigned char> out(kSize);
    for (auto _ : state) {
        std::memcpy(out.data(), f.data.data(), kSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
#if defined(__x86_64__)
// A plain AVX-512 loop that moves as many bytes as a codec does: `Loads` 64-byte loads
// for every `Stores` 64-byte stores, over 1 MiB on the smaller side. glibc's memcpy may
// use "rep movsb" at this size, which is not always the fastest the hardware allows.
template <int Loads, int Stores>
__attribute__((target("avx512f"))) void VectorStream(const unsigned char* in, unsigned char* out, std::size_t steps) {
    // Each step reads 64 * Loads bytes and writes 64 * Stores bytes, so the loop moves data in the
    // same proportion as a codec.
    for (std::size_t step = 0; step < steps; ++step, in += 64 * Loads, out += 64 * Stores) {
        __m512i v[4];
        for (int i = 0; i < Loads; ++i) v[i] = _mm512_loadu_si512(in + 64 * i);
        // Runs only when Stores exceeds Loads. The extra vectors are built from loaded ones, so
        // every store carries data the loads produced; v holds four, which bounds both counts.
        for (int i = Loads; i < Stores; ++i) v[i] = _mm512_xor_si512(v[i - 1], v[0]);
        for (int i = 0; i < Stores; ++i) _mm512_storeu_si512(out + 64 * i, v[i]);
    }
}
template <int Loads, int Stores>
void BM_VectorStream(benchmark::State& state) {
    // VectorStream is compiled for AVX-512 through its target attribute whatever the build flags,
    // so the CPU is checked at run time.
    if (!__builtin_cpu_supports("avx512f")) {
        state.SkipWithError("no AVX-512");
        return;
    }
    // The smaller side covers about 1 MiB. For <3, 4>, 16384 / 3 gives 5461 steps, reading 1048512
    // bytes and writing 1398016, close to the codec's 1398104.
    constexpr std::size_t kSteps = kSize / 64 / std::min(Loads, Stores);
    // Both sides start at a cache line, the best case for the loop.
    std::vector<unsigned char> in(kSteps * 64 * Loads + 64);
    // The spare 64 bytes let lineStart move each start forward by up to 63 bytes and still fit all
    // the steps.
    std::vector<unsigned char> out(kSteps * 64 * Stores + 64);
    const auto lineStart = [](std::vector<unsigned char>& v) {
        // The negated address masked with 63 is the distance to the next multiple of 64; an
        // address ending in 40 moves forward 24.
        return v.data() + (-reinterpret_cast<std::uintptr_t>(v.data()) & 63);
    };
    for (auto _ : state) {
        VectorStream<Loads, Stores>(lineStart(in), lineStart(out), kSteps);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}
// Registered only on x86_64; elsewhere these rows are absent and their comparisons are not
// printed.
BENCHMARK(BM_VectorStream<1, 1>);
BENCHMARK(BM_VectorStream<3, 4>);
BENCHMARK(BM_VectorStream<4, 3>);
#endif
BENCHMARK(BM_KeelwardBase64Encode);
BENCHMARK(BM_OpenSSLEncodeBlock);
BENCHMARK(BM_KeelwardBase64Decode);
BENCHMARK(BM_OpenSSLDecodeBlock);
BENCHMARK(BM_AklompEncode);
BENCHMARK(BM_AklompDecode);
BENCHMARK(BM_KeelwardBase64EncodeLines);
BENCHMARK(BM_KeelwardBase64DecodeLines);
BENCHMARK(BM_Memcpy);

// Both libraries must produce the same text and the same bytes.
bool SameResults() {
    const Fixture& f = Shared();
    std::vector<unsigned char> theirs(f.text.size() + 1);
    // The buffer has one extra byte for the NUL that EVP_EncodeBlock appends; only the text before
    // it is compared.
    EVP_EncodeBlock(theirs.data(), f.data.data(), static_cast<int>(kSize));
    if (std::memcmp(theirs.data(), f.text.data(), f.text.size()) != 0) return false;
    std::vector<unsigned char> decoded(kSize + 3);
    const keelward::SInt32 n =
        keelward::Base64Decode(f.text.data(), static_cast<keelward::UInt32>(f.text.size()),
                               static_cast<keelward::UInt32>(decoded.size()), decoded.data(), nullptr);
    // EVP_DecodeBlock counts the padding as zero bytes; compare the real ones.
    const int m = EVP_DecodeBlock(theirs.data(), reinterpret_cast<const unsigned char*>(f.text.data()),
                                  static_cast<int>(f.text.size()));
    // Keelward must decode exactly kSize bytes, OpenSSL at least as many because of the padding
    // (1048578 here), and both must match the original data.
    return n == static_cast<keelward::SInt32>(kSize) && m >= n &&
           std::memcmp(decoded.data(), f.data.data(), kSize) == 0 &&
           std::memcmp(theirs.data(), f.data.data(), kSize) == 0;
}

// The same text and bytes from the aklomp library. Faulty text is not compared: the
// library's decoder is lenient where the aklomp one refuses.
bool SameResultsAsAklomp(const keelward::bench::PeerLibraries& peers) {
    const Fixture& f = Shared();
    std::vector<char> text(f.text.size());
    std::size_t length = 0;
    peers.base64Encode(peers.level, f.data.data(), kSize, text.data(), &length);
    // The vector comparison checks every character as well as the length.
    if (length != f.text.size() || text != f.text) return false;
    std::vector<unsigned char> decoded(kSize + 3);
    // A nonzero result is taken as success. The decoded length must then be exactly kSize.
    return peers.base64Decode(peers.level, f.text.data(), f.text.size(), decoded.data(), &length) != 0 &&
           length == kSize && std::memcmp(decoded.data(), f.data.data(), kSize) == 0;
}

// Each row prints the reference's CPU time over the library's. A row is dropped when either side
// did not run: no AVX-512, no libkwpeers.so, or not x86_64.
constexpr keelward::bench::Comparison kComparisons[] = {
    {"BM_KeelwardBase64Encode", "BM_AklompEncode", "aklomp at the same level (goal >= 1)"},
    {"BM_KeelwardBase64Decode", "BM_AklompDecode", "aklomp at the same level (goal >= 1)"},
    {"BM_KeelwardBase64Encode", "BM_OpenSSLEncodeBlock", "goal >= 1"},
    {"BM_KeelwardBase64Decode", "BM_OpenSSLDecodeBlock", "goal >= 1"},
    {"BM_KeelwardBase64Encode", "BM_Memcpy", "memcpy of the input: the bandwidth ceiling"},
    {"BM_KeelwardBase64Decode", "BM_Memcpy", "memcpy of the output: the bandwidth ceiling"},
    {"BM_KeelwardBase64Encode", "BM_VectorStream<3, 4>", "AVX-512 loop reading 1 MiB, writing 4/3 MiB"},
    {"BM_KeelwardBase64Decode", "BM_VectorStream<4, 3>", "AVX-512 loop reading 4/3 MiB, writing 1 MiB"},
    {"BM_KeelwardBase64EncodeLines", "BM_Memcpy", "76-character lines, one tab"},
    {"BM_KeelwardBase64DecodeLines", "BM_Memcpy", "76-character lines, one tab"},
};

}  // namespace

int main(int argc, char** argv) {
    // Correctness is checked before any timing. This first call also builds the shared fixture.
    if (!SameResults()) {
        std::fputs("results differ from OpenSSL\n", stderr);
        return EXIT_FAILURE;
    }
    std::puts("results identical to OpenSSL on 1 MiB of random data");
    // Loads the peers once; Where then explains whether they were found and at what level.
    const auto* peers = keelward::bench::PeerLibraries::Get();
    std::printf("Keelward level: %s; aklomp base64: %s\n", keelward::bench::LevelName(),
                keelward::bench::PeerLibraries::Where().c_str());
    if (peers != nullptr) {
        // The aklomp comparison runs only when the library is loaded.
        if (!SameResultsAsAklomp(*peers)) {
            std::fputs("results differ from the aklomp library's\n", stderr);
            return EXIT_FAILURE;
        }
        std::puts("results identical to the aklomp library's");
    }
    keelward::bench::RatioReporter reporter;
    // Fails on a command-line argument the benchmark library does not recognise.
    if (!keelward::bench::RunBenchmarks(argc, argv, reporter)) return EXIT_FAILURE;
    // No newline here: the heading PrintRatios prints starts with one.
    std::printf("\nAt level %s:", keelward::bench::LevelName());
    reporter.PrintRatios("Speed relative to the aklomp library and OpenSSL", kComparisons);
    return 0;
}
