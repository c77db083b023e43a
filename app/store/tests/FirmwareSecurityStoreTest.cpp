/*
 * Runs the firmware security store against an in-memory registry that each test installs as the
 * store's backend, then checks the statuses returned, the out-parameters and what the registry
 * holds afterwards. The fixture counts open registry objects and live Core Foundation objects
 * before each test and compares them again in TearDown, so every test also proves that the
 * operations release what they obtain. Failures are injected through the registry's FailOpen and
 * FailWrites, or by wrapping it in ReadFailingRegistry, which refuses reads of one variable.
 * WrittenNames shows whether a refused or failed operation wrote anything.
 */
#include "app/store/FirmwareSecurityStore.h"

#include "platform/CoreFoundation/CoreFoundationTestSupport.h"
#include "testsupport/InMemoryRegistry.h"
#include "testsupport/Password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace keelward {
namespace {

// The options node as the in-memory registry names it; the store's variables live here.
constexpr char kOptions[] = "/options";

class FirmwareSecurityStoreTest : public ::testing::Test {
protected:
    // Every operation releases what it obtained, on every path.
    void TearDown() override {
        // Checked while the registry is still installed, since open registry objects are counted
        // separately from Core Foundation objects.
        EXPECT_EQ(IORegistryOpenObjectCount(), mOpenNodes);
        // The registry and the scope that installs it are dropped before the count, so whatever
        // they keep alive is not reported as a leak.
        mRegistry.reset();
        mScope.reset();
        EXPECT_EQ(CFRuntimeLiveObjectCount(), mLiveObjects);
    }

    // Members are initialised in declaration order, so both baselines are taken before Machine()
    // builds the registry; declared after it, they would include its objects and the comparison in
    // TearDown would fail.
    const CFIndex mLiveObjects = CFRuntimeLiveObjectCount();
    const std::size_t mOpenNodes = IORegistryOpenObjectCount();
    // The tests rely on this machine having an options node without "security-mode" and a boot-rom
    // node that carries "security-modes".
    std::shared_ptr<test::InMemoryRegistry> mRegistry = test::InMemoryRegistry::Machine();
    // Installs mRegistry as the store's backend for as long as the fixture lives; a later
    // ScopedRegistryBackend in a test takes over for its own scope.
    std::unique_ptr<ScopedRegistryBackend> mScope = std::make_unique<ScopedRegistryBackend>(mRegistry);
};

// Only the three exact spellings map to their modes; any other text, including a different case, a
// trailing space or an empty value, reads as kNoSecurityMode with status 0, not as an error.
TEST_F(FirmwareSecurityStoreTest, ReadsEachStoredTextAsItsMode) {
    struct Case {
        std::string stored;
        UInt32 mode;
    };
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
        mRegistry->SetString(kOptions, "security-mode", c.stored);
        // 77 is no mode, so a value left unwritten shows up as a mismatch.
        UInt32 mode = 77;
        EXPECT_EQ(GetSecurityMode(&mode), 0) << c.stored;
        EXPECT_EQ(mode, c.mode) << c.stored;
        // A null out-pointer is allowed and changes nothing in the status.
        EXPECT_EQ(GetSecurityMode(nullptr), 0);
    }
}

// The machine's options node lacks "security-mode", so the first reads return -98; without the
// node at all, reads and SaveMode return 0 and touch nothing.
TEST_F(FirmwareSecurityStoreTest, MissingVariableOrNodeLeavesTheModeAlone) {
    UInt32 mode = 77;
    EXPECT_EQ(GetSecurityMode(&mode), kSecurityModeUnavailableErr);
    EXPECT_EQ(GetSecurityMode(nullptr), kSecurityModeUnavailableErr);
    EXPECT_EQ(mode, 77u);

    mRegistry->RemoveNode(kOptions);
    EXPECT_EQ(GetSecurityMode(&mode), 0);
    EXPECT_EQ(mode, 77u);
    EXPECT_EQ(SaveMode(kFullSecurityMode), 0u);
    EXPECT_TRUE(mRegistry->WrittenNames().empty());
}

TEST_F(FirmwareSecurityStoreTest, UnreachableRegistryStatusIsPassedOn) {
    mRegistry->FailOpen(kIOReturnBadMedia);
    UInt32 mode = 77;
    EXPECT_EQ(GetSecurityMode(&mode), kIOReturnBadMedia);
    EXPECT_EQ(mode, 77u);
    // SaveMode returns UInt32, so it is cast before being compared with the registry's signed
    // status.
    EXPECT_EQ(static_cast<SInt32>(SaveMode(kNoSecurityMode)), kIOReturnBadMedia);
    char password[] = "secret";
    EXPECT_EQ(SavePassword(6, password), kIOReturnBadMedia);
    // An unreachable registry makes the boot ROM check false, not an error.
    EXPECT_FALSE(HasRecentBootROM());
    EXPECT_TRUE(mRegistry->WrittenNames().empty());
}

// Each valid mode round-trips through its spelling; the out-of-range values are refused.
TEST_F(FirmwareSecurityStoreTest, SaveModeWritesTheSpellingAndRefusesUnknownModes) {
    const char* const spellings[] = {"none", "command", "full"};
    for (UInt32 mode = 0; mode < 3; ++mode) {
        EXPECT_EQ(SaveMode(mode), 0u);
        EXPECT_EQ(mRegistry->StringValue(kOptions, "security-mode"), spellings[mode]);
        UInt32 read = 77;
        EXPECT_EQ(GetSecurityMode(&read), 0);
        EXPECT_EQ(read, mode);
    }
    for (UInt32 mode : {3u, 0xFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(static_cast<SInt32>(SaveMode(mode)), kIOReturnBadArgument);
    }
    // Three writes, one for each valid mode, so none of the refusals wrote anything.
    EXPECT_EQ(mRegistry->WrittenNames().size(), 3u);
}

TEST_F(FirmwareSecurityStoreTest, WriteFailureStatusIsReturnedUnchanged) {
    mRegistry->FailWrites(kIOReturnNotPermitted);
    EXPECT_EQ(static_cast<SInt32>(SaveMode(kFullSecurityMode)), kIOReturnNotPermitted);
    char password[] = "hunter2";
    EXPECT_EQ(SavePassword(7, password), kIOReturnNotPermitted);
    // The buffer is encoded before the write is tried, so a failed write still leaves it encoded.
    EXPECT_NE(std::strcmp(password, "hunter2"), 0);  // left encoded all the same
}

TEST_F(FirmwareSecurityStoreTest, SavePasswordStoresTheEncodedTextAndLeavesTheBufferEncoded) {
    char password[100] = "hunter2";
    // The count is 7, not the buffer's 100, and the stored value is exactly the encoded seven
    // bytes.
    ASSERT_EQ(SavePassword(7, password), 0);
    const std::string expected = test::EncodedPassword("hunter2");
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-password"), expected);
    EXPECT_EQ(std::string(password), expected);
    // Bytes above 0x7F travel as Mac OS Roman text and come back unchanged.
    char accented[] = "caf\x8E!";
    // 0x8E ^ 0x5D = 0xD3, still above 0x7F; the stored string equals the encoded buffer byte for
    // byte, so the Mac OS Roman text conversion neither alters nor drops high bytes.
    ASSERT_EQ(SavePassword(5, accented), 0);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-password"), std::string(accented));
}

TEST_F(FirmwareSecurityStoreTest, PasswordHoldingTheMaskByteIsRefused) {
    char password[] = "ab]cd";
    // "]" is 0x5D, the mask itself, and would encode to 0x00 and cut the stored value; the call is
    // refused before anything reaches the registry.
    EXPECT_EQ(SavePassword(5, password), kIOReturnBadArgument);
    EXPECT_FALSE(mRegistry->StringValue(kOptions, "security-password").has_value());
    EXPECT_TRUE(mRegistry->WrittenNames().empty());
}

TEST_F(FirmwareSecurityStoreTest, SavePasswordStoresOnlyThePasswordsOwnBytes) {
    // A count shorter than the text: the unencoded rest is not stored.
    char shortCount[] = "abcdef";
    ASSERT_EQ(SavePassword(3, shortCount), 0);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-password"), test::EncodedPassword("abc"));

    // A count past the NUL: what follows the text is not stored either.
    char longCount[8] = {'x', 'y', '\0', 'Q', 'R', 'S', 'T', '\0'};
    ASSERT_EQ(SavePassword(8, longCount), 0);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-password"), test::EncodedPassword("xy"));
}

TEST(XORBlockWithoutKey, IsItsOwnInverseAndTouchesExactlyTheCount) {
    // 0x5D and 0x00 map onto each other, and 0xFF becomes 0xA2; the sixth byte lies outside the
    // count of 5 and must stay 0x42.
    UInt8 bytes[6] = {0x00, 0x5D, 0xFF, 'a', 0x00, 0x42};
    const UInt8 original[6] = {0x00, 0x5D, 0xFF, 'a', 0x00, 0x42};
    // A count of zero leaves every byte as it was.
    XORBlockWithoutKey(0, bytes);
    EXPECT_EQ(std::memcmp(bytes, original, 6), 0);
    XORBlockWithoutKey(5, bytes);
    const UInt8 encoded[6] = {0x5D, 0x00, 0xA2, 'a' ^ 0x5D, 0x5D, 0x42};
    EXPECT_EQ(std::memcmp(bytes, encoded, 6), 0);
    XORBlockWithoutKey(5, bytes);
    EXPECT_EQ(std::memcmp(bytes, original, 6), 0);
}

// Presence decides the check, not content: an empty value counts, while a 101-byte value counts as
// absent, just like a missing property or node.
TEST_F(FirmwareSecurityStoreTest, BootROMCheckNeedsTheNodeAndTheProperty) {
    EXPECT_TRUE(HasRecentBootROM());
    mRegistry->RemoveProperty("/rom/boot-rom", "security-modes");
    EXPECT_FALSE(HasRecentBootROM());
    mRegistry->SetData("/rom/boot-rom", "security-modes", std::vector<UInt8>(101, 'x'));  // larger than 100 bytes
    EXPECT_FALSE(HasRecentBootROM());
    mRegistry->SetData("/rom/boot-rom", "security-modes", {});
    EXPECT_TRUE(HasRecentBootROM());
    mRegistry->RemoveNode("/rom/boot-rom");
    EXPECT_FALSE(HasRecentBootROM());
}

TEST_F(FirmwareSecurityStoreTest, OnlyTheThreeSpellingsAreModes) {
    EXPECT_EQ(SecurityModeFromSpelling("none"), kNoSecurityMode);
    EXPECT_EQ(SecurityModeFromSpelling("command"), kDefaultDeviceOnlyMode);
    EXPECT_EQ(SecurityModeFromSpelling("full"), kFullSecurityMode);
    // Near-misses such as case changes, surrounding whitespace, prefixes and a trailing line end
    // are all rejected.
    for (const char* typo : {"", "Full", "FULL", "full ", " full", "paranoid", "ful", "fullx", "none\n"}) {
        EXPECT_FALSE(SecurityModeFromSpelling(typo).has_value()) << typo;
    }
}

// Each password the firmware's prompt cannot take is refused, typed as UTF-8.
TEST_F(FirmwareSecurityStoreTest, PasswordRulesAndTheirConversionFromUTF8) {
    struct Case {
        std::string typed;
        SettingsProblem problem;
        std::string macRoman;  // when accepted
    };
    // Length limits count differently: the minimum counts characters ("é" is two UTF-8 bytes yet
    // too short), while the maximum counts Mac OS Roman bytes (99 'x' pass, 100 fail).
    const Case cases[] = {
        {"hunter2", SettingsProblem::kSettingsAcceptable, "hunter2"},
        {"ab", SettingsProblem::kSettingsAcceptable, "ab"},
        {"caf\xC3\xA9!", SettingsProblem::kSettingsAcceptable, "caf\x8E!"},  // é is 0x8E in Mac OS Roman
        {"\xE2\x82\xAC\xEF\xA3\xBF", SettingsProblem::kSettingsAcceptable,
         "\xDB\xF0"},  // € and U+F8FF, Mac OS Roman 0xF0
        {std::string(99, 'x'), SettingsProblem::kSettingsAcceptable, std::string(99, 'x')},
        {"", SettingsProblem::kPasswordEmpty, ""},
        {"a", SettingsProblem::kPasswordTooShort, ""},
        {"\xC3\xA9", SettingsProblem::kPasswordTooShort, ""},  // one character, two bytes of UTF-8
        {std::string(100, 'x'), SettingsProblem::kPasswordTooLong, ""},
        {"secret\n", SettingsProblem::kPasswordControlCharacter, ""},
        {"sec\tret", SettingsProblem::kPasswordControlCharacter, ""},
        {"sec\x7Fret", SettingsProblem::kPasswordControlCharacter, ""},
        {"a]b", SettingsProblem::kPasswordMaskCharacter, ""},
        {"\xD0\x96uk", SettingsProblem::kPasswordNotMacRoman, ""},           // Cyrillic Zhe
        {"e\xCC\x81te", SettingsProblem::kPasswordNotMacRoman, ""},          // a combining accent
        {"\xF0\x9F\x94\x91key", SettingsProblem::kPasswordNotMacRoman, ""},  // beyond the BMP
        {"caf\xE9!", SettingsProblem::kPasswordNotMacRoman, ""},             // Latin-1, not UTF-8
        {"\xC0\xA1xx", SettingsProblem::kPasswordNotMacRoman, ""},           // overlong
        {"\xED\xA0\x80xx", SettingsProblem::kPasswordNotMacRoman, ""},       // a surrogate
        {"ab\xE2\x82", SettingsProblem::kPasswordNotMacRoman, ""},           // cut short
    };
    for (const Case& c : cases) {
        std::array<char, kMaximumPasswordLength + 1> out;
        // Filling with '?' first makes the zero-filled buffer after a refusal, and the NUL after
        // an accepted password, something the call itself must have written.
        out.fill('?');
        std::size_t length = 12345;
        EXPECT_EQ(PasswordFromUTF8(c.typed, out, length), c.problem) << c.typed;
        if (c.problem == SettingsProblem::kSettingsAcceptable) {
            EXPECT_EQ(std::string(out.data(), length), c.macRoman) << c.typed;
            EXPECT_EQ(out[length], '\0');
            // The converted bytes pass CheckPassword on their own, so the two functions agree.
            EXPECT_EQ(CheckPassword(std::span(out.data(), length)), SettingsProblem::kSettingsAcceptable);
        } else {
            // On a refusal the length keeps its 12345 sentinel and every byte of out is zero, so
            // no part of the rejected password survives.
            EXPECT_EQ(length, 12345u) << c.typed;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), static_cast<std::ptrdiff_t>(out.size())) << c.typed;
            EXPECT_STRNE(DescribeSettingsProblem(c.problem), "");
        }
    }
}

// Each case states the first rule broken, given the change and whether a password is stored.
TEST_F(FirmwareSecurityStoreTest, ProtectingModesNeedAPasswordStoredOrGiven) {
    using Password = SecuritySettingsChange::Password;
    const std::string_view good = "hunter2";
    struct Case {
        std::optional<UInt32> mode;
        Password password;
        bool stored;
        SettingsProblem problem;
    };
    // Clearing with the mode kept is refused even with nothing said about the stored mode, because
    // the check is given only whether a password is stored.
    const Case cases[] = {
        {kFullSecurityMode, Password::kKeep, false, SettingsProblem::kProtectionWithoutPassword},
        {kDefaultDeviceOnlyMode, Password::kKeep, false, SettingsProblem::kProtectionWithoutPassword},
        {kFullSecurityMode, Password::kClear, true, SettingsProblem::kProtectionWithoutPassword},
        {std::nullopt, Password::kClear, true, SettingsProblem::kProtectionWithoutPassword},
        {kFullSecurityMode, Password::kKeep, true, SettingsProblem::kSettingsAcceptable},
        {kFullSecurityMode, Password::kSet, false, SettingsProblem::kSettingsAcceptable},
        {kNoSecurityMode, Password::kClear, true, SettingsProblem::kSettingsAcceptable},
        {kNoSecurityMode, Password::kKeep, false, SettingsProblem::kSettingsAcceptable},
        {3, Password::kSet, true, SettingsProblem::kUnknownMode},
    };
    for (const Case& c : cases) {
        // newPassword is empty unless the case sets a password; a string_view converts to the
        // span.
        const SecuritySettingsChange change{c.mode, c.password, c.password == Password::kSet ? good : ""};
        EXPECT_EQ(CheckSecuritySettingsChange(change, c.stored), c.problem)
            << c.mode.value_or(99) << " " << static_cast<int>(c.password) << " " << c.stored;
    }
}

TEST_F(FirmwareSecurityStoreTest, SaveSecuritySettingsEnforcesTheRulesAndLandsAsOne) {
    using Password = SecuritySettingsChange::Password;
    SettingsProblem problem = SettingsProblem::kSettingsAcceptable;
    // No password yet: "full" alone is refused, and nothing is written.
    EXPECT_EQ(SaveSecuritySettings({kFullSecurityMode, Password::kKeep, {}}, &problem), kIOReturnBadArgument);
    EXPECT_EQ(problem, SettingsProblem::kProtectionWithoutPassword);
    EXPECT_EQ(SaveSecuritySettings({kFullSecurityMode, Password::kSet, std::string_view("a]")}, &problem),
              kIOReturnBadArgument);
    EXPECT_EQ(problem, SettingsProblem::kPasswordMaskCharacter);
    EXPECT_EQ(SaveSecuritySettings({3, Password::kSet, std::string_view("hunter2")}, &problem), kIOReturnBadArgument);
    EXPECT_EQ(problem, SettingsProblem::kUnknownMode);
    EXPECT_TRUE(mRegistry->WrittenNames().empty());

    ASSERT_EQ(SaveSecuritySettings({kFullSecurityMode, Password::kSet, std::string_view("hunter2")}, &problem), 0);
    EXPECT_EQ(problem, SettingsProblem::kSettingsAcceptable);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-mode"), "full");
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-password"), test::EncodedPassword("hunter2"));
    // Both variables arrive together, the mode first and then the password.
    EXPECT_EQ(mRegistry->WrittenNames(), (std::vector<std::string>{"security-mode", "security-password"}));
    Boolean isSet = false;
    ASSERT_EQ(GetPasswordIsSet(&isSet), 0);
    EXPECT_TRUE(isSet);

    // A failing write leaves both variables as they were.
    mRegistry->FailWrites(kIOReturnNoSpace);
    // With writes failing, neither variable changes; the mode and the password stay together even
    // when the write does not happen.
    EXPECT_EQ(SaveSecuritySettings({kNoSecurityMode, Password::kClear, {}}, &problem), kIOReturnNoSpace);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-mode"), "full");
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-password"), test::EncodedPassword("hunter2"));
    // Passing success turns the injected write failure back off.
    mRegistry->FailWrites(kIOReturnSuccess);

    // Clearing takes the mode back to none in the same write; the password then reads as unset.
    ASSERT_EQ(SaveSecuritySettings({kNoSecurityMode, Password::kClear, {}}, &problem), 0);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-mode"), "none");
    ASSERT_EQ(GetPasswordIsSet(&isSet), 0);
    EXPECT_FALSE(isSet);
    Boolean matches = true;
    EXPECT_EQ(VerifyPassword(std::string_view("hunter2"), &matches), kIOReturnNotFound);
}

// A registry that fails every read of one variable with `status` (the firmware
// service's, for the window, never lets the password be read back).
class ReadFailingRegistry final : public RegistryBackend {
public:
    ReadFailingRegistry(std::shared_ptr<test::InMemoryRegistry> inner, std::string name, kern_return_t status)
        : mInner(std::move(inner)), mName(std::move(name)), mStatus(status) {}
    kern_return_t Open() override { return mInner->Open(); }
    bool HasNode(std::string_view path) override { return mInner->HasNode(path); }
    kern_return_t CopyPropertyValue(std::string_view path, std::string_view name, CFTypeRef& out) override {
        // Cleared before the failure is returned, so the caller never gets a stale value along
        // with an error status.
        out = nullptr;
        if (name == mName) return mStatus;
        return mInner->CopyPropertyValue(path, name, out);
    }
    kern_return_t SetProperties(std::string_view path, std::span<const RegistryPropertyChange> changes) override {
        return mInner->SetProperties(path, changes);
    }

private:
    std::shared_ptr<test::InMemoryRegistry> mInner;
    std::string mName;
    kern_return_t mStatus;
};

// A read that fails is reported with the registry's status rather than -98, and the mode is left
// untouched.
TEST_F(FirmwareSecurityStoreTest, AModeThatCannotBeReadIsNoMissingMode) {
    mRegistry->SetString(kOptions, "security-mode", "full");
    const ScopedRegistryBackend failing(
        std::make_shared<ReadFailingRegistry>(mRegistry, "security-mode", kIOReturnIOError));
    UInt32 mode = 77;
    EXPECT_EQ(GetSecurityMode(&mode), kIOReturnIOError);
    EXPECT_EQ(mode, 77u);
}

// The password is hidden from reads: setting the mode to none or storing a new password needs no
// read, so both succeed.
TEST_F(FirmwareSecurityStoreTest, SaveSecuritySettingsReadsThePasswordOnlyWhenARuleNeedsIt) {
    using Password = SecuritySettingsChange::Password;
    mRegistry->SetString(kOptions, "security-mode", "full");
    const ScopedRegistryBackend hiding(
        std::make_shared<ReadFailingRegistry>(mRegistry, "security-password", kIOReturnNotPermitted));
    SettingsProblem problem = SettingsProblem::kUnknownMode;
    // "none", or a new password, is allowed whatever is stored.
    ASSERT_EQ(SaveSecuritySettings({kNoSecurityMode, Password::kKeep, {}}, &problem), 0);
    EXPECT_EQ(problem, SettingsProblem::kSettingsAcceptable);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-mode"), "none");
    ASSERT_EQ(SaveSecuritySettings({std::nullopt, Password::kSet, std::string_view("hunter2")}, &problem), 0);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-password"), test::EncodedPassword("hunter2"));
    // A protecting mode alone depends on the stored password: the read's failure is the answer.
    EXPECT_EQ(SaveSecuritySettings({kFullSecurityMode, Password::kKeep, {}}, &problem), kIOReturnNotPermitted);
    EXPECT_EQ(mRegistry->StringValue(kOptions, "security-mode"), "none");
}

TEST_F(FirmwareSecurityStoreTest, VerifyComparesWithTheStoredPassword) {
    // Stored as data rather than as a string; Verify still compares it correctly.
    mRegistry->SetData(kOptions, "security-password", [] {
        const std::string encoded = test::EncodedPassword("hunter2");
        return std::vector<UInt8>(encoded.begin(), encoded.end());
    }());
    for (const auto& [candidate, expected] : std::initializer_list<std::pair<std::string_view, bool>>{
             {"hunter2", true}, {"hunter3", false}, {"hunter", false}, {"hunter22", false}, {"", false}}) {
        Boolean matches = !expected;
        ASSERT_EQ(VerifyPassword(candidate, &matches), 0) << candidate;
        EXPECT_EQ(matches != 0, expected) << candidate;
    }
    mRegistry->SetData(kOptions, "security-password", std::vector<UInt8>(300, 'x'));
    Boolean matches = true;
    // 'x' is 0x78 and 0x78 ^ 0x5D = 0x25, so this candidate encodes exactly to the 300 stored
    // bytes; it still does not match, because both lengths exceed the password maximum.
    ASSERT_EQ(VerifyPassword(std::string(300, 'x' ^ kPasswordMask), &matches), 0);
    EXPECT_FALSE(matches);
    Boolean isSet = false;
    // A stored value of any non-empty length counts as set; removing the property makes it read as
    // unset, with status 0.
    ASSERT_EQ(GetPasswordIsSet(&isSet), 0);
    EXPECT_TRUE(isSet);
    mRegistry->RemoveProperty(kOptions, "security-password");
    ASSERT_EQ(GetPasswordIsSet(&isSet), 0);
    EXPECT_FALSE(isSet);
    mRegistry->FailOpen(kIOReturnBadMedia);
    // With the registry unreachable, both queries return its status.
    EXPECT_EQ(GetPasswordIsSet(&isSet), kIOReturnBadMedia);
    EXPECT_EQ(VerifyPassword(std::string_view("hunter2"), &matches), kIOReturnBadMedia);
}

}  // namespace
}  // namespace keelward
