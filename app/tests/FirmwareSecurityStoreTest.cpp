/*
 * Checks the firmware security store against an in-memory machine registry: how the stored
 * security-mode text is read as a mode, how modes and passwords are saved or refused, how registry
 * failures are passed on, how passwords are encoded in place, and how the boot ROM is detected.
 * The fixture installs the registry as the backend before each test and checks in TearDown that
 * nothing opened or created outlives the test. Tests set values and failure switches on the
 * registry, call the store, then read back StringValue and WrittenNames, the list of names written
 * in order, to see what landed.
 */
#include "FirmwareSecurityStore.h"

#include <keelward/platform/CoreFoundation/CoreFoundationTestSupport.h>
#include <keelward/platform/IOKit/InMemoryRegistry.h>
#include <keelward/test/Password.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace keelward {
namespace {

// Node path of the variables; the boot ROM checks use "/rom/boot-rom".
constexpr char kOptions[] = "/options";

class FirmwareSecurityStoreTest : public ::testing::Test {
protected:
    // Every operation releases what it obtained, on every path.
    void TearDown() override {
        // Compared while the registry is still installed, so a node left open by any store call
        // fails here.
        EXPECT_EQ(IORegistryOpenObjectCount(), openNodes_);
        registry_.reset();
        scope_.reset();
        // Counted only after the registry and the backend scope are dropped, so objects they keep
        // while alive do not count against the test.
        EXPECT_EQ(CFRuntimeLiveObjectCount(), liveObjects_);
    }

    // Members initialise in declaration order, so both counts are taken before the registry and
    // its scope exist.
    const CFIndex liveObjects_ = CFRuntimeLiveObjectCount();
    const std::size_t openNodes_ = IORegistryOpenObjectCount();
    std::shared_ptr<InMemoryRegistry> registry_ = InMemoryRegistry::Machine();
    std::unique_ptr<ScopedRegistryBackend> scope_ = std::make_unique<ScopedRegistryBackend>(registry_);
};

TEST_F(FirmwareSecurityStoreTest, ReadsEachStoredTextAsItsMode) {
    struct Case {
        std::string stored;
        UInt32 mode;
    };
    // Matching is exact: case and trailing space matter, and any text not spelled exactly as one
    // of the three modes reads as kNoSecurityMode, still with status 0.
    const Case cases[] = {
        {"none", kNoSecurityMode},
        {"command", kDefaultDeviceOnlyMode},
        {"full", kFullSecurityMode},
        {"Full", kNoSecurityMode},
        {"full ", kNoSecurityMode},
        {"", kNoSecurityMode},
        {"bad", kNoSecurityMode},
        {std::string(49, 'x'), kNoSecurityMode},
        {std::string(60, 'f'), kNoSecurityMode},  // too long for the buffer: not converted
    };
    for (const Case& c : cases) {
        registry_->SetString(kOptions, "security-mode", c.stored);
        // 77 is no mode, so every case shows the mode is written even when the text is unknown.
        UInt32 mode = 77;
        EXPECT_EQ(GetSecurityMode(&mode), 0) << c.stored;
        EXPECT_EQ(mode, c.mode) << c.stored;
        // A null destination is accepted and still reports success.
        EXPECT_EQ(GetSecurityMode(nullptr), 0);
    }
}

TEST_F(FirmwareSecurityStoreTest, MissingVariableOrNodeLeavesTheModeAlone) {
    UInt32 mode = 77;
    // A missing variable yields an error and leaves the destination untouched.
    EXPECT_EQ(GetSecurityMode(&mode), kSecurityModeUnavailableErr);
    EXPECT_EQ(GetSecurityMode(nullptr), kSecurityModeUnavailableErr);
    EXPECT_EQ(mode, 77u);

    registry_->RemoveNode(kOptions);
    // With the whole node gone the read reports success yet still writes nothing.
    EXPECT_EQ(GetSecurityMode(&mode), 0);
    EXPECT_EQ(mode, 77u);
    // Saving into a missing node also returns 0 but records no write.
    EXPECT_EQ(SaveMode(kFullSecurityMode), 0u);
    EXPECT_TRUE(registry_->WrittenNames().empty());
}

TEST_F(FirmwareSecurityStoreTest, UnreachableRegistryStatusIsPassedOn) {
    registry_->FailOpen(kIOReturnBadMedia);
    UInt32 mode = 77;
    EXPECT_EQ(GetSecurityMode(&mode), kIOReturnBadMedia);
    EXPECT_EQ(mode, 77u);
    // SaveMode returns an unsigned status, so it is cast before comparing with the signed IOKit
    // code.
    EXPECT_EQ(static_cast<SInt32>(SaveMode(kNoSecurityMode)), kIOReturnBadMedia);
    char password[] = "secret";
    EXPECT_EQ(SavePassword(6, password), kIOReturnBadMedia);
    // An unopenable registry makes the boot ROM check false rather than failing.
    EXPECT_FALSE(HasRecentBootROM());
    EXPECT_TRUE(registry_->WrittenNames().empty());
}

TEST_F(FirmwareSecurityStoreTest, SaveModeWritesTheSpellingAndRefusesUnknownModes) {
    const char* const spellings[] = {"none", "command", "full"};
    for (UInt32 mode = 0; mode < 3; ++mode) {
        EXPECT_EQ(SaveMode(mode), 0u);
        // Mode numbers 0, 1 and 2 index the spellings in order.
        EXPECT_EQ(registry_->StringValue(kOptions, "security-mode"), spellings[mode]);
        UInt32 read = 77;
        EXPECT_EQ(GetSecurityMode(&read), 0);
        EXPECT_EQ(read, mode);
    }
    for (UInt32 mode : {3u, 0xFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(static_cast<SInt32>(SaveMode(mode)), kIOReturnBadArgument);
    }
    // Only the three accepted saves are recorded; refused modes write nothing.
    EXPECT_EQ(registry_->WrittenNames().size(), 3u);
}

TEST_F(FirmwareSecurityStoreTest, WriteFailureStatusIsReturnedUnchanged) {
    registry_->FailWrites(kIOReturnNotPermitted);
    EXPECT_EQ(static_cast<SInt32>(SaveMode(kFullSecurityMode)), kIOReturnNotPermitted);
    char password[] = "hunter2";
    EXPECT_EQ(SavePassword(7, password), kIOReturnNotPermitted);
    // The buffer is encoded before the write is tried, so it stays encoded when the write fails.
    EXPECT_NE(std::strcmp(password, "hunter2"), 0);  // left encoded all the same
}

TEST_F(FirmwareSecurityStoreTest, SavePasswordStoresTheEncodedTextAndLeavesTheBufferEncoded) {
    char password[100] = "hunter2";
    ASSERT_EQ(SavePassword(7, password), 0);
    const std::string expected = test::EncodedPassword("hunter2");
    EXPECT_EQ(registry_->StringValue(kOptions, "security-password"), expected);
    // Encoding happens in the caller's buffer, which ends up holding exactly the stored text.
    EXPECT_EQ(std::string(password), expected);
    // Bytes above 0x7F travel as Mac OS Roman text and come back unchanged.
    char accented[] = "caf\x8E!";
    ASSERT_EQ(SavePassword(5, accented), 0);
    // After the in-place encoding, the buffer and the stored value match byte for byte.
    EXPECT_EQ(registry_->StringValue(kOptions, "security-password"), std::string(accented));
}

TEST_F(FirmwareSecurityStoreTest, PasswordHoldingTheMaskByteIsRefused) {
    char password[] = "ab]cd";
    // ']' is 0x5D, the byte the encoding XORs with, so it would encode to a zero byte; the call is
    // refused before anything is written.
    EXPECT_EQ(SavePassword(5, password), kIOReturnBadArgument);
    EXPECT_FALSE(registry_->StringValue(kOptions, "security-password").has_value());
    EXPECT_TRUE(registry_->WrittenNames().empty());
}

TEST_F(FirmwareSecurityStoreTest, SavePasswordStoresOnlyThePasswordsOwnBytes) {
    // A count shorter than the text: the unencoded rest is not stored.
    char shortCount[] = "abcdef";
    ASSERT_EQ(SavePassword(3, shortCount), 0);
    // Only the first three bytes are encoded and stored; "def" is left as typed.
    EXPECT_EQ(registry_->StringValue(kOptions, "security-password"), test::EncodedPassword("abc"));

    // A count past the NUL: what follows the text is not stored either.
    char longCount[8] = {'x', 'y', '\0', 'Q', 'R', 'S', 'T', '\0'};
    ASSERT_EQ(SavePassword(8, longCount), 0);
    // Storing stops at the first NUL within the count, so "QRST" is dropped.
    EXPECT_EQ(registry_->StringValue(kOptions, "security-password"), test::EncodedPassword("xy"));
}

TEST_F(FirmwareSecurityStoreTest, ModeAndPasswordLandTogetherOrNotAtAll) {
    char password[] = "hunter2";
    ASSERT_EQ(SaveModeAndPassword(kFullSecurityMode, 7, password), 0);
    EXPECT_EQ(registry_->StringValue(kOptions, "security-mode"), "full");
    EXPECT_EQ(registry_->StringValue(kOptions, "security-password"), std::string(password));
    // The mode is written before the password.
    EXPECT_EQ(registry_->WrittenNames(), (std::vector<std::string>{"security-mode", "security-password"}));

    // A refused half refuses both; a failed write sets neither.
    char masked[] = "ab]cd";
    // A refused password also blocks the mode, so neither is written.
    EXPECT_EQ(SaveModeAndPassword(kNoSecurityMode, 5, masked), kIOReturnBadArgument);
    char fine[] = "secret";
    EXPECT_EQ(SaveModeAndPassword(3, 6, fine), kIOReturnBadArgument);
    // The password is encoded even though an unknown mode refused the call.
    EXPECT_NE(std::string(fine), "secret");  // left encoded whatever the outcome
    registry_->FailWrites(kIOReturnNoSpace);
    char other[] = "other";
    EXPECT_EQ(SaveModeAndPassword(kNoSecurityMode, 5, other), kIOReturnNoSpace);
    // The failed write leaves the mode from the first successful call.
    EXPECT_EQ(registry_->StringValue(kOptions, "security-mode"), "full");
    // Refused and failed calls add no names.
    EXPECT_EQ(registry_->WrittenNames().size(), 2u);
}

TEST(XORBlockWithoutKey, IsItsOwnInverseAndTouchesExactlyTheCount) {
    UInt8 bytes[6] = {0x00, 0x5D, 0xFF, 'a', 0x00, 0x42};
    const UInt8 original[6] = {0x00, 0x5D, 0xFF, 'a', 0x00, 0x42};
    XORBlockWithoutKey(0, bytes);
    EXPECT_EQ(std::memcmp(bytes, original, 6), 0);
    XORBlockWithoutKey(5, bytes);
    // Each of the first five bytes is XORed with 0x5D (0xFF becomes 0xA2); the sixth, 0x42, is
    // past the count and stays.
    const UInt8 encoded[6] = {0x5D, 0x00, 0xA2, 'a' ^ 0x5D, 0x5D, 0x42};
    EXPECT_EQ(std::memcmp(bytes, encoded, 6), 0);
    XORBlockWithoutKey(5, bytes);
    EXPECT_EQ(std::memcmp(bytes, original, 6), 0);
}

TEST_F(FirmwareSecurityStoreTest, BootROMCheckNeedsTheNodeAndTheProperty) {
    // The default machine registry has the node with the property.
    EXPECT_TRUE(HasRecentBootROM());
    registry_->RemoveProperty("/rom/boot-rom", "security-modes");
    EXPECT_FALSE(HasRecentBootROM());
    // Data of 101 bytes counts as absent, as the property missing does.
    registry_->SetData("/rom/boot-rom", "security-modes", std::vector<UInt8>(101, 'x'));  // larger than 100 bytes
    EXPECT_FALSE(HasRecentBootROM());
    registry_->SetData("/rom/boot-rom", "security-modes", {});
    // Empty data still counts as present.
    EXPECT_TRUE(HasRecentBootROM());
    registry_->RemoveNode("/rom/boot-rom");
    EXPECT_FALSE(HasRecentBootROM());
}

}  // namespace
}  // namespace keelward
