/*
 * Tests the process-wide main bundle: it stays absent until the first info value is set, and from
 * then on one bundle holds values that are looked up by exact key. The MainBundle fixture resets
 * the bundle before and after each test and compares live object counts across the test, so every
 * test must release what it creates. Lookup builds a key string, queries the main bundle and
 * releases the key. Bad arguments are refused without creating a bundle, and concurrent first
 * writes from four threads must all land in one bundle.
 */
#include "platform/CoreFoundation/CoreFoundationTestSupport.h"
#include <keelward/platform/CoreFoundation/CFData.h>
#include <keelward/platform/CoreFoundation/CFOwned.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace keelward {
namespace {

// Returns the UTF-8 text of a string value, or a marker for anything else; a string that needs
// more than the 64-byte buffer fails to convert and also reads as the marker.
std::string Text(CFTypeRef value) {
    char buffer[64] = {};
    if (CFGetTypeID(value) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return "<not a string>";
    }
    return buffer;
}

class MainBundle : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting before taking the count keeps a bundle left by an earlier test out of this
        // test's baseline.
        CFBundleResetMainBundle();
        mLiveBefore = CFRuntimeLiveObjectCount();
    }
    void TearDown() override {
        // The reset releases the bundle and every value it holds, so the count returns to the
        // baseline only if nothing else was leaked.
        CFBundleResetMainBundle();
        EXPECT_EQ(CFRuntimeLiveObjectCount(), mLiveBefore) << "objects leaked";
    }
    static CFTypeRef Lookup(const char* key) {
        // The key is released when Lookup returns; the returned value is never released by the
        // tests, so it stays owned by the bundle.
        const CFOwned<CFTypeRef> keyString(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
        return CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), static_cast<CFStringRef>(keyString.get()));
    }
    CFIndex mLiveBefore = 0;
};

TEST_F(MainBundle, AbsentUntilAValueIsSet) {
    EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
    EXPECT_EQ(Lookup("CFBundleShortVersionString"), nullptr);

    // The first successful set is what creates the bundle.
    ASSERT_TRUE(CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", "1.0.0"));
    CFBundleRef bundle = CFBundleGetMainBundle();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFGetTypeID(bundle), CFBundleGetTypeID());
    EXPECT_NE(CFBundleGetTypeID(), CFStringGetTypeID());
    EXPECT_EQ(Text(Lookup("CFBundleShortVersionString")), "1.0.0");
    EXPECT_EQ(Lookup("CFBundleVersion"), nullptr);
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle, nullptr), nullptr);
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(nullptr, nullptr), nullptr);

    CFBundleResetMainBundle();
    EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
}

TEST_F(MainBundle, ValuesReplaceAndKeysAreExact) {
    ASSERT_TRUE(CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", "1.0"));
    CFBundleRef bundle = CFBundleGetMainBundle();
    ASSERT_TRUE(CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", "2.0"));
    ASSERT_TRUE(
        CFBundleSetMainBundleInfoValue("Gr\xC3\xBC\xC3\x9F"
                                       "e",
                                       "caf\xC3\xA9"));
    // The pointer taken after the first set is still the main bundle after later sets.
    EXPECT_EQ(CFBundleGetMainBundle(), bundle);  // one bundle for the process
    EXPECT_EQ(Text(Lookup("CFBundleShortVersionString")), "2.0");
    EXPECT_EQ(Text(Lookup("Gr\xC3\xBC\xC3\x9F"
                          "e")),
              "caf\xC3\xA9");
    // Keys compare by exact code units, so a lower-cased key finds nothing.
    EXPECT_EQ(Lookup("cfbundleshortversionstring"), nullptr);

    // A value of another type, kept alive by the dictionary.
    const UInt8 bytes[] = {1, 2, 3};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, sizeof bytes);
    ASSERT_TRUE(CFBundleSetMainBundleInfoObject("Data", data));
    // The test's own reference is dropped at once; the lookups below still see 3 bytes because the
    // dictionary holds the data.
    CFRelease(data);
    EXPECT_EQ(CFGetTypeID(Lookup("Data")), CFDataGetTypeID());
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(Lookup("Data"))), 3);
}

TEST_F(MainBundle, RefusesBadArgumentsWithoutCreatingABundle) {
    EXPECT_FALSE(CFBundleSetMainBundleInfoValue(nullptr, "1.0"));
    EXPECT_FALSE(CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", nullptr));
    EXPECT_FALSE(CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", "\xC3"));  // broken UTF-8
    EXPECT_FALSE(CFBundleSetMainBundleInfoValue("\xFF", "1.0"));
    EXPECT_FALSE(CFBundleSetMainBundleInfoObject("Key", nullptr));
    // None of the refused calls left a bundle behind.
    EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
}

// Each of four threads writes its own key 100 times; if two racing first calls each made a bundle,
// one thread's key would be missing from the lookup below.
TEST_F(MainBundle, ConcurrentFirstCallsMakeOneBundle) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string key = "Key" + std::to_string(t);
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(CFBundleSetMainBundleInfoValue(key.c_str(), "v"));
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(Text(Lookup(("Key" + std::to_string(t)).c_str())), "v");
}

}  // namespace
}  // namespace keelward
