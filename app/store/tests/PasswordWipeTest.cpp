// A stored password leaves no copy of its characters in memory given back to the
// heap. This program replaces the global operator new and delete to search every
// block it frees while a test watches; it is a program of its own so that no other
// test runs with them.
#include "app/store/FirmwareSecurityStore.h"

#include "platform/Firmware/FirmwareRegistry.h"
#include "testsupport/InMemoryRegistry.h"
#include "testsupport/NvramFileTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>  // malloc_usable_size
#include <new>
#include <span>
#include <string>
#include <vector>

namespace {

// What freed blocks are searched for, and how many held it; empty when nobody watches.
std::span<const char> gWatchedBytes;
int gFreedCopies = 0;

void Search(void* block, std::size_t size) {
    if (gWatchedBytes.empty() || block == nullptr) return;
    const auto* bytes = static_cast<const char*>(block);
    if (std::search(bytes, bytes + size, gWatchedBytes.begin(), gWatchedBytes.end()) != bytes + size) ++gFreedCopies;
}

}  // namespace

// Every block comes from malloc, so that freeing knows how large an unsized block is.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept {
    if (block != nullptr) Search(block, malloc_usable_size(block));
    std::free(block);
}
void operator delete(void* block, std::size_t size) noexcept {
    Search(block, size);
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace keelward {
namespace {

// Counts the freed blocks holding `bytes` while it lives.
class FreedCopyWatch {
public:
    explicit FreedCopyWatch(std::span<const char> bytes) {
        gWatchedBytes = bytes;
        gFreedCopies = 0;
    }
    ~FreedCopyWatch() { gWatchedBytes = {}; }
    FreedCopyWatch(const FreedCopyWatch&) = delete;
    FreedCopyWatch& operator=(const FreedCopyWatch&) = delete;
    int copies() const { return gFreedCopies; }
};

// The characters a string holds for the encoded `password`, as they lie in memory.
std::vector<char> EncodedCharacters(std::string password) {
    XORBlockWithoutKey(static_cast<UInt32>(password.size()), password.data());
    std::vector<char> bytes(password.size() * sizeof(UniChar));
    for (std::size_t i = 0; i < password.size(); ++i) {
        const auto unit = static_cast<UniChar>(static_cast<UInt8>(password[i]));
        std::memcpy(bytes.data() + i * sizeof(UniChar), &unit, sizeof unit);
    }
    return bytes;
}

// Stored, replaced by another and dropped with the registry: whatever is freed on
// the way holds no copy of the first password. A password of up to seven characters
// lives inside the string object, a longer one in memory of its own.
TEST(PasswordWipeTest, StoredPasswordLeavesNoCopyInFreedMemory) {
    for (const std::string password : {"Secret12-long", "Short"}) {
        const std::vector<char> watched = EncodedCharacters(password);
        const FreedCopyWatch watch(watched);
        {
            const ScopedRegistryBackend scope(test::InMemoryRegistry::Machine());
            std::string typed = password;
            ASSERT_EQ(SavePassword(static_cast<UInt32>(typed.size()), typed.data()), 0);
            char other[] = "another";
            ASSERT_EQ(SavePassword(7, other), 0);
        }
        EXPECT_EQ(watch.copies(), 0) << password;
    }
}

// The same through the firmware registry over an NVRAM image on disk, which turns
// the value into the image's bytes (Mac OS Roman, one byte a character): no copy
// made on the way is freed unwiped. The password is too long to live inside a
// string object, so that any string copy of it has memory of its own.
using FirmwarePasswordWipeTest = test::NvramFileTest;

TEST_F(FirmwarePasswordWipeTest, StoredPasswordLeavesNoCopyInFreedMemory) {
    char typed[] = "Secret12-longer-than-any-short-string";
    std::vector<char> watched(typed, typed + std::strlen(typed));
    XORBlockWithoutKey(static_cast<UInt32>(watched.size()), watched.data());
    const FreedCopyWatch watch(watched);
    {
        const ScopedRegistryBackend firmware(MakeFirmwareRegistry());
        ASSERT_EQ(SavePassword(static_cast<UInt32>(std::strlen(typed)), typed), 0);
    }
    EXPECT_EQ(watch.copies(), 0);
}

// The search finds what an ordinary string leaves behind, so a zero above means
// the copy was wiped.
TEST(PasswordWipeTest, OrdinaryStringLeavesItsCharactersBehind) {
    const std::string password = "Secret12-long";
    const std::vector<char> watched = EncodedCharacters(password);
    const FreedCopyWatch watch(watched);
    std::string encoded = password;
    XORBlockWithoutKey(static_cast<UInt32>(encoded.size()), encoded.data());
    CFRelease(CFStringCreateWithCString(kCFAllocatorDefault, encoded.c_str(), kCFStringEncodingMacRoman));
    EXPECT_GT(watch.copies(), 0);
}

}  // namespace
}  // namespace keelward
