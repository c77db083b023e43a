// simdutf and the aklomp base64 library, prebuilt into libkwpeers.so behind a small C
// interface, as the references of the UTF-8 and Base64 rows. The library is loaded at
// run time from the folder named by the environment variable KEELWARD_PEERS_DIR, else
// from the one configured in the CMake cache (KEELWARD_PEERS_DIR); without it those
// rows are skipped and the rest still run.
//
// Each peer function takes a level that forces one kernel of the peer. The rows run the
// peer at the level Keelward runs at (ActiveSimdLevel, capped by KEELWARD_SIMD), so that
// both sides use the same instruction sets.
#pragma once

#include "util/cpu/SimdLevelInternal.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace keelward::bench {

class PeerLibraries {
public:
    // The levels of the peers' interface.
    enum Level : int { kBest = 0, kSSE = 1, kAVX2 = 2, kAVX512 = 3 };

    int (*levelSupported)(int level) = nullptr;
    const char* (*utfKernel)(int level) = nullptr;
    int (*utf8Validate)(int level, const char* s, std::size_t n) = nullptr;
    std::size_t (*utf16LengthFromUTF8)(int level, const char* s, std::size_t n) = nullptr;
    std::size_t (*utf8ToUTF16LE)(int level, const char* s, std::size_t n, std::uint16_t* out) = nullptr;
    std::size_t (*utf8LengthFromUTF16LE)(int level, const std::uint16_t* u, std::size_t n) = nullptr;
    std::size_t (*utf16LEToUTF8)(int level, const std::uint16_t* u, std::size_t n, char* out) = nullptr;
    void (*base64Encode)(int level, const void* src, std::size_t n, char* out, std::size_t* outLength) = nullptr;
    int (*base64Decode)(int level, const char* src, std::size_t n, void* out, std::size_t* outLength) = nullptr;

    // The peers, loaded on first use; null when the library is not found or lacks a
    // function, or when Keelward runs below SSE (the peers have no portable kernel
    // forced by level to compare the portable paths with).
    static const PeerLibraries* Get() {
        static const PeerLibraries* const sPeers = Load();
        return sPeers;
    }

    // The peers' level matching Keelward's.
    int level = kBest;
    // Where the library was found, or why not.
    static const std::string& Where() { return MutableWhere(); }

private:
    static std::string& MutableWhere() {
        static std::string sWhere = "not loaded";
        return sWhere;
    }

    template <typename F>
    static bool Bind(void* handle, const char* name, F& function) {
        function = reinterpret_cast<F>(dlsym(handle, name));
        return function != nullptr;
    }

    static const PeerLibraries* Load() {
        std::string folder;
        if (const char* env = std::getenv("KEELWARD_PEERS_DIR"); env != nullptr && *env != '\0') {
            folder = env;
#ifdef KEELWARD_PEERS_DEFAULT_DIR
        } else {
            folder = KEELWARD_PEERS_DEFAULT_DIR;
#endif
        }
        if (folder.empty()) {
            MutableWhere() = "no folder given (KEELWARD_PEERS_DIR)";
            return nullptr;
        }
        const std::string path = folder + "/libkwpeers.so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            MutableWhere() = std::string("not loaded: ") + dlerror();
            return nullptr;
        }
        auto* peers = new PeerLibraries;
        const bool bound = Bind(handle, "kwpeers_level_supported", peers->levelSupported) &&
                           Bind(handle, "kwpeers_utf_kernel", peers->utfKernel) &&
                           Bind(handle, "kwpeers_utf8_validate", peers->utf8Validate) &&
                           Bind(handle, "kwpeers_utf16_length_from_utf8", peers->utf16LengthFromUTF8) &&
                           Bind(handle, "kwpeers_utf8_to_utf16le", peers->utf8ToUTF16LE) &&
                           Bind(handle, "kwpeers_utf8_length_from_utf16le", peers->utf8LengthFromUTF16LE) &&
                           Bind(handle, "kwpeers_utf16le_to_utf8", peers->utf16LEToUTF8) &&
                           Bind(handle, "kwpeers_base64_encode", peers->base64Encode) &&
                           Bind(handle, "kwpeers_base64_decode", peers->base64Decode);
        if (!bound) {
            MutableWhere() = path + " lacks a function";
            delete peers;
            return nullptr;
        }
        switch (ActiveSimdLevel()) {
            case SimdLevel::kScalar:
                MutableWhere() = path + " (not run: Keelward runs its portable paths)";
                delete peers;
                return nullptr;
            case SimdLevel::kSSE:
                peers->level = kSSE;
                break;
            case SimdLevel::kAVX2:
                peers->level = kAVX2;
                break;
            case SimdLevel::kAVX512:
                peers->level = kAVX512;
                break;
        }
        if (peers->levelSupported(peers->level) == 0) {
            MutableWhere() = path + " (its kernels of this level do not run here)";
            delete peers;
            return nullptr;
        }
        MutableWhere() =
            path + ", the kernels of the same level (simdutf's \"" + peers->utfKernel(peers->level) + "\")";
        return peers;
    }
};

// The name of the level Keelward runs at.
inline const char* LevelName() {
    switch (ActiveSimdLevel()) {
        case SimdLevel::kScalar:
            return "scalar";
        case SimdLevel::kSSE:
            return "sse";
        case SimdLevel::kAVX2:
            return "avx2";
        case SimdLevel::kAVX512:
            return "avx512";
    }
    return "?";
}

}  // namespace keelward::bench
