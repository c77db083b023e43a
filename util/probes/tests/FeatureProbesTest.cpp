/*
 * Tests the feature probes against the simulated Carbon state from the test support fixture. Each
 * test sets Gestalt responses, Script Manager variables, routine presence or other simulated
 * pieces, then checks a probe's Boolean answer and anything it stores through an out-pointer.
 * Table rows cover the probes that test bits of one response, and each probe is asked again after
 * its selector is deleted. Probes that keep process-lifetime caches run in a re-executed child
 * through a threadsafe death test, so each cache scenario starts empty. GestaltQueryCount shows
 * whether an answer came from a fresh query or from the cache.
 */
#include <keelward/probes/FeatureProbes.h>

#include "testsupport/CarbonStateTest.h"
#include <keelward/platform/Carbon/Carbon.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace keelward {
namespace {

using FeatureProbes = test::CarbonStateTest;

// ---- Probes that test bits of one Gestalt response ----------------------------------

struct BitProbeCase {
    const char* name;
    Boolean (*probe)();
    OSType selector;
    // A long, so that negative and high-bit responses can be tried alongside plain masks.
    long response;
    std::optional<WeakRoutine> routine;  // made present for the case
    // Compared with ==, not as a truth value: several probes answer with the bit still in its
    // place (4, 5, 2, 8), so the expected value is the masked response rather than 1.
    Boolean expected;
};

// Each row pins one mask or threshold. For example, 'drag' with 0xFF expects 5 because only bits 0
// and 2 survive (0xFF & 0x05), while 0x0A has neither bit and gives 0 even with NewDrag present.
// 'qd  ' turns yes at 0x100 and -1 is no. 'mach' is yes only at exactly 406. Rows with a listed
// routine also check that the probe refuses without that routine.
const BitProbeCase kBitProbeCases[] = {
    {"drag bit 0", IsDragManagerAvailable, MakeOSType("drag"), 0x01, WeakRoutine::kNewDrag, 1},
    {"drag bit 2 in place", IsDragManagerAvailable, MakeOSType("drag"), 0x04, WeakRoutine::kNewDrag, 4},
    {"drag bits 0 and 2 in place", IsDragManagerAvailable, MakeOSType("drag"), 0xFF, WeakRoutine::kNewDrag, 5},
    {"drag without NewDrag", IsDragManagerAvailable, MakeOSType("drag"), 0x05, std::nullopt, 0},
    {"drag other bits only", IsDragManagerAvailable, MakeOSType("drag"), 0x0A, WeakRoutine::kNewDrag, 0},
    {"thds bit 2 in place", IsThreadManagerAvailable, MakeOSType("thds"), 0x04, WeakRoutine::kNewThread, 4},
    {"thds without NewThread", IsThreadManagerAvailable, MakeOSType("thds"), 0x05, std::nullopt, 0},
    {"qd 0xFF", IsColorQuickDrawAvailable, MakeOSType("qd  "), 0xFF, std::nullopt, 0},
    {"qd 0x100", IsColorQuickDrawAvailable, MakeOSType("qd  "), 0x100, std::nullopt, 1},
    {"qd negative", IsColorQuickDrawAvailable, MakeOSType("qd  "), -1, std::nullopt, 0},
    {"sysv 0x6FF", IsSystem7Available, MakeOSType("sysv"), 0x6FF, std::nullopt, 0},
    {"sysv 0x700", IsSystem7Available, MakeOSType("sysv"), 0x700, std::nullopt, 1},
    {"tsmv 0", IsTextServicesManagerAvailable, MakeOSType("tsmv"), 0, std::nullopt, 0},
    {"tsmv 1", IsTextServicesManagerAvailable, MakeOSType("tsmv"), 1, std::nullopt, 1},
    {"tsmv negative", IsTextServicesManagerAvailable, MakeOSType("tsmv"), std::numeric_limits<SInt32>::min(),
     std::nullopt, 0},
    {"evnt bit 0 only", IsAppleScriptAvailable, MakeOSType("evnt"), 0x01, std::nullopt, 0},
    {"evnt bits 0 and 1", IsAppleScriptAvailable, MakeOSType("evnt"), 0x03, std::nullopt, 1},
    {"ttsc bit 0", IsSpeechManagerAvailable, MakeOSType("ttsc"), 0x01, std::nullopt, 1},
    {"ttsc bit 1 only", IsSpeechManagerAvailable, MakeOSType("ttsc"), 0x02, std::nullopt, 0},
    {"snd stereo", IsStereoSoundAvailable, MakeOSType("snd "), 0x0F, std::nullopt, 1},
    {"snd mixing in place", IsStereoSoundMixingAvailable, MakeOSType("snd "), 0x0F, std::nullopt, 2},
    {"snd no mixing", IsStereoSoundMixingAvailable, MakeOSType("snd "), 0x0D, std::nullopt, 0},
    {"snd ASC in place", IsASCHardwareAvailable, MakeOSType("snd "), 0x0F, std::nullopt, 8},
    {"snd no ASC", IsASCHardwareAvailable, MakeOSType("snd "), 0x07, std::nullopt, 0},
    {"fndr bit 3", IsFinderScriptingAvailable, MakeOSType("fndr"), 0x08, std::nullopt, 1},
    {"fndr other bits", IsFinderScriptingAvailable, MakeOSType("fndr"), 0xF7, std::nullopt, 0},
    {"otan with OTSnd", IsOpenTransportAvailable, MakeOSType("otan"), 0x01, WeakRoutine::kOTSnd, 1},
    {"otan without OTSnd", IsOpenTransportAvailable, MakeOSType("otan"), 0x01, std::nullopt, 0},
    {"otan TCP", IsOpenTransportTCPAvailable, MakeOSType("otan"), 0x10, WeakRoutine::kOTInetStringToAddress, 1},
    {"otan TCP, wrong routine", IsOpenTransportTCPAvailable, MakeOSType("otan"), 0x10, WeakRoutine::kOTSnd, 0},
    {"os temp memory", IsModernTempMemoryAvailable, MakeOSType("os  "), 0x70, std::nullopt, 1},
    {"os two of three", IsModernTempMemoryAvailable, MakeOSType("os  "), 0x30, std::nullopt, 0},
    {"os process manager", HasProcessManagerLoaded, MakeOSType("os  "), 0, std::nullopt, 1},
    {"drag images", IsDragManagerImageSupportAvailable, MakeOSType("drag"), 0x08, std::nullopt, 1},
    {"a/ux 0", IsRunningUnderAUX, MakeOSType("a/ux"), 0, std::nullopt, 0},
    {"a/ux version", IsRunningUnderAUX, MakeOSType("a/ux"), 0x0300, std::nullopt, 1},
    {"fs FSSpec", IsFSSpecSupportAvailable, MakeOSType("fs  "), 0x02, std::nullopt, 1},
    {"fs large volumes", HasLargeVolumeSupport, MakeOSType("fs  "), 0x20, std::nullopt, 1},
    {"fs no large volumes", HasLargeVolumeSupport, MakeOSType("fs  "), 0x1F, std::nullopt, 0},
    {"mach 406", HasNewWorldROM, MakeOSType("mach"), 406, std::nullopt, 1},
    {"mach 405", HasNewWorldROM, MakeOSType("mach"), 405, std::nullopt, 0},
    {"mach 407", HasNewWorldROM, MakeOSType("mach"), 407, std::nullopt, 0},
    {"icon bit 4, answered as 1", HasIconServices, MakeOSType("icon"), 0x10, std::nullopt, 1},
    {"icon other bits", HasIconServices, MakeOSType("icon"), 0xEF, std::nullopt, 0},
    {"memy bit 0", HasPageableSystemZone, MakeOSType("memy"), 0x01, std::nullopt, 1},
    {"memy other bits", HasPageableSystemZone, MakeOSType("memy"), 0xFE, std::nullopt, 0},
    {"scsi bit 3", HasSecondaryInterruptPolling, MakeOSType("scsi"), 0x08, std::nullopt, 1},
    {"ppcf AltiVec", HasAltiVec, MakeOSType("ppcf"), 0x10, std::nullopt, 1},
    {"ppcf no AltiVec", HasAltiVec, MakeOSType("ppcf"), 0x0F, std::nullopt, 0},
    {"fold bit 1", HasFolderRoutingSupport, MakeOSType("fold"), 0x02, std::nullopt, 1},
    {"bbox running", IsRunningInBlueBox, MakeOSType("bbox"), 0x01, std::nullopt, 1},
    {"bbox serial", HasBlueBoxSerial, MakeOSType("bbox"), 0x02, std::nullopt, 1},
    {"bbox boxless", HasBoxlessBlueBox, MakeOSType("bbox"), 0x04, std::nullopt, 1},
    {"bbox not boxless", HasBoxlessBlueBox, MakeOSType("bbox"), 0x03, std::nullopt, 0},
    {"arb bit 0", HasSerialPortArbitration, MakeOSType("arb "), 0x01, std::nullopt, 1},
    {"vm bit 0", IsVirtualMemoryOn, MakeOSType("vm  "), 0x01, std::nullopt, 1},
    {"vm off", IsVirtualMemoryOn, MakeOSType("vm  "), 0x00, std::nullopt, 0},
    {"flmp bit 0", HasFileMappingAPIs, MakeOSType("flmp"), 0x01, std::nullopt, 1},
    {"alis bit 6", HasAliasManagerHFSPlusSupport, MakeOSType("alis"), 0x40, std::nullopt, 1},
    {"rmbg bit 4", HasResourceManagerHFSPlusSupport, MakeOSType("rmbg"), 0x10, std::nullopt, 1},
};

TEST_F(FeatureProbes, BitProbesAnswerFromTheirResponseAndNoWhenTheSelectorIsMissing) {
    for (const BitProbeCase& c : kBitProbeCases) {
        SCOPED_TRACE(c.name);
        // Reset before each row, so routine presence or values set by an earlier row cannot leak
        // into a row that expects them absent.
        ResetCarbonState();
        if (c.routine) {
            SetRoutinePresent(*c.routine, true);
        }
        ASSERT_EQ(SetGestaltValue(c.selector, c.response), 0);
        EXPECT_EQ(c.probe(), c.expected);
        // After the delete the query fails, and every probe in the table must then answer 0, which
        // covers the failure path for each selector.
        ASSERT_EQ(DeleteGestaltValue(c.selector), 0);
        EXPECT_EQ(c.probe(), 0);
    }
}

TEST_F(FeatureProbes, GestaltAttributeTestsOneBitOfAnyResponse) {
    // 0x80000001 has only bits 0 and 31 set; bit numbers outside 0..31 (32 and -1) answer 0, as
    // does an unset selector.
    EXPECT_EQ(SetGestaltValue(MakeOSType("test"), long(0x80000001)), 0);
    EXPECT_EQ(IsGestaltAttributeAvailable(MakeOSType("test"), 0), 1);
    EXPECT_EQ(IsGestaltAttributeAvailable(MakeOSType("test"), 1), 0);
    EXPECT_EQ(IsGestaltAttributeAvailable(MakeOSType("test"), 31), 1);
    EXPECT_EQ(IsGestaltAttributeAvailable(MakeOSType("test"), 32), 0);
    EXPECT_EQ(IsGestaltAttributeAvailable(MakeOSType("test"), -1), 0);
    EXPECT_EQ(IsGestaltAttributeAvailable(MakeOSType("none"), 0), 0);
}

TEST_F(FeatureProbes, ProbesThatAreAlwaysNoQueryNothing) {
    // These probes answer 0 without consulting Gestalt, which the unchanged query count proves;
    // GetMachineColorCode also returns a fixed value without a query.
    const UInt32 queriesBefore = GestaltQueryCount();
    for (Boolean (*probe)() : {IsQuickDrawGXAvailable, HasQuickDraw3D, HasQuickDraw3DViewer, HasNameRegistry,
                               HasGrackle, HasNavServices, HasATAManager}) {
        EXPECT_EQ(probe(), 0);
    }
    EXPECT_EQ(GetMachineColorCode(), -2539);
    EXPECT_EQ(GestaltQueryCount(), queriesBefore);
}

// ---- Probes that hand a response back ---------------------------------------------

struct ResponseProbeCase {
    const char* name;
    // Takes an optional out-pointer; the nullptr calls below show a null one is accepted.
    Boolean (*probe)(SInt32*);
    OSType selector;
};

// Each of these probes answers 1 whenever its selector query succeeds, whatever the value, and
// hands the raw response back.
const ResponseProbeCase kResponseProbeCases[] = {
    {"IsQuickDrawGXPrintingAvailable", IsQuickDrawGXPrintingAvailable, MakeOSType("pmgr")},
    {"IsQuickTimeAvailable", IsQuickTimeAvailable, MakeOSType("qtim")},
    {"GetOpenTransportVersion", GetOpenTransportVersion, MakeOSType("otvr")},
    {"HasCollectionManager", HasCollectionManager, MakeOSType("cltn")},
    {"HasFindByContent", HasFindByContent, MakeOSType("fbcv")},
    {"HasUSB", HasUSB, MakeOSType("usb ")},
};

TEST_F(FeatureProbes, ResponseProbesStoreTheResponseOnlyWhenTheQuerySucceeds) {
    for (const ResponseProbeCase& c : kResponseProbeCases) {
        SCOPED_TRACE(c.name);
        // Sentinel showing that nothing is written to out when the selector is missing.
        SInt32 out = 0x5A5A5A5A;
        EXPECT_EQ(c.probe(&out), 0);
        EXPECT_EQ(out, 0x5A5A5A5A);

        // 0x87654321 has the top bit set, so reading it back through UInt32 checks that all 32
        // bits are passed through unchanged.
        EXPECT_EQ(SetGestaltValue(c.selector, long(0x87654321)), 0);
        EXPECT_EQ(c.probe(&out), 1);
        EXPECT_EQ(UInt32(out), 0x87654321u);
        EXPECT_EQ(c.probe(nullptr), 1);

        EXPECT_EQ(SetGestaltValue(c.selector, 0), 0);  // a zero response is still an answer
        EXPECT_EQ(c.probe(&out), 1);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(DeleteGestaltValue(c.selector), 0);
    }
}

TEST_F(FeatureProbes, PowerManagerStoresTheResponseOnYesAndZeroOnNo) {
    // Unlike the response probes above, a zero 'powr' response is a no here, and every no,
    // including a missing selector, writes 0 to out.
    SInt32 out = 77;
    EXPECT_EQ(HasPowerManager(&out), 0);  // no 'powr'
    EXPECT_EQ(out, 0);

    EXPECT_EQ(SetGestaltValue(MakeOSType("powr"), 0x11), 0);
    EXPECT_EQ(HasPowerManager(&out), 1);
    EXPECT_EQ(out, 0x11);

    out = 77;
    EXPECT_EQ(SetGestaltValue(MakeOSType("powr"), 0), 0);
    EXPECT_EQ(HasPowerManager(&out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(HasPowerManager(nullptr), 0);
}

TEST_F(FeatureProbes, PowerManagerDispatchSelectorIsCheckedAgainstTheCount) {
    // A selector passes when it does not exceed the count from SetPMSelectorCount: 5 passes, 6
    // fails, and -1 passes, so negatives pass this check. Bit 4 of 'powr' is also required: 0xEF
    // lacks it and gives 0 even for selector 0.
    SetPMSelectorCount(5);
    EXPECT_EQ(SetGestaltValue(MakeOSType("powr"), 0x10), 0);
    EXPECT_EQ(HasPowerManagerDispatchSelector(5), 1);
    EXPECT_EQ(HasPowerManagerDispatchSelector(-1), 1);
    EXPECT_EQ(HasPowerManagerDispatchSelector(6), 0);

    EXPECT_EQ(SetGestaltValue(MakeOSType("powr"), 0xEF), 0);  // every bit but 4
    EXPECT_EQ(HasPowerManagerDispatchSelector(0), 0);
}

TEST_F(FeatureProbes, ControlStripStoresZeroFirstThenTheVersion) {
    // out is set to 0 before anything else, so it reads 0 on every no. The answer is bit 0 of
    // 'sdev' (0x02 gives no, 0x01 yes), and the version is filled from 'csvr' only when that query
    // succeeds.
    SInt32 version = 99;
    EXPECT_EQ(HasControlStrip(&version), 0);
    EXPECT_EQ(version, 0);

    EXPECT_EQ(SetGestaltValue(MakeOSType("sdev"), 0x02), 0);
    version = 99;
    EXPECT_EQ(HasControlStrip(&version), 0);
    EXPECT_EQ(version, 0);

    EXPECT_EQ(SetGestaltValue(MakeOSType("sdev"), 0x01), 0);
    version = 99;
    EXPECT_EQ(HasControlStrip(&version), 1);  // 'csvr' missing: the 0 stays
    EXPECT_EQ(version, 0);

    EXPECT_EQ(SetGestaltValue(MakeOSType("csvr"), 0x0120), 0);
    EXPECT_EQ(HasControlStrip(&version), 1);
    EXPECT_EQ(version, 0x0120);
    EXPECT_EQ(HasControlStrip(nullptr), 1);
}

TEST_F(FeatureProbes, AppearanceManagerReportsCompatibilityAndVersion) {
    // The sentinels of 9 show the outputs stay untouched on a no. A yes needs
    // RegisterAppearanceClient present and bit 0 of 'appr'. compatibility is bit 1 of 'appr' (0x03
    // gives 1, 0x01 gives 0). version is the low 16 bits of 'apvr' (0x7FFF0114 gives 0x0114), or
    // 0x0100 when 'apvr' is missing.
    Boolean compatibility = 9;
    UInt32 version = 9;
    EXPECT_EQ(SetGestaltValue(MakeOSType("appr"), 0x03), 0);
    EXPECT_EQ(IsAppearanceManagerAvailable(&compatibility, &version), 0);  // RegisterAppearanceClient absent
    EXPECT_EQ(compatibility, 9);
    EXPECT_EQ(version, 9u);

    SetRoutinePresent(WeakRoutine::kRegisterAppearanceClient, true);
    EXPECT_EQ(IsAppearanceManagerAvailable(&compatibility, &version), 1);
    EXPECT_EQ(compatibility, 1);
    EXPECT_EQ(version, 0x0100u);  // 'apvr' missing

    EXPECT_EQ(SetGestaltValue(MakeOSType("appr"), 0x01), 0);
    EXPECT_EQ(SetGestaltValue(MakeOSType("apvr"), 0x7FFF0114), 0);
    EXPECT_EQ(IsAppearanceManagerAvailable(&compatibility, &version), 1);
    EXPECT_EQ(compatibility, 0);
    EXPECT_EQ(version, 0x0114u);
    EXPECT_EQ(IsAppearanceManagerAvailable(nullptr, nullptr), 1);

    EXPECT_EQ(SetGestaltValue(MakeOSType("appr"), 0x02), 0);
    compatibility = 9;
    EXPECT_EQ(IsAppearanceManagerAvailable(&compatibility, &version), 0);
    EXPECT_EQ(compatibility, 9);
}

TEST_F(FeatureProbes, DebuggerProbeStoresItsFixedValuesAndReadsNoLowMemory) {
    SInt32 flags = 0;
    SInt16 name = 0;
    EXPECT_EQ(SetGestaltValue(MakeOSType("addr"), 0x04), 0);
    // The stored outputs are fixed values. The answer is only checked to be 0 or 1 and to repeat
    // with null outputs, since no state set here pins it.
    const Boolean answer = IsDebuggerAvailable(&flags, &name);
    EXPECT_EQ(flags, -1);
    EXPECT_EQ(name, 0x2020);
    EXPECT_LE(answer, 1);
    EXPECT_EQ(IsDebuggerAvailable(nullptr, nullptr), answer);
}

TEST_F(FeatureProbes, CarbonVersionIsComparedUnsignedAndStoredWheneverKnown) {
    // With 'cbon' missing the sentinel 7 survives. Once the version is known it is stored on yes
    // and on no alike: 0x0141 exceeds 0x0140 and gives 0, but 0x0140 is still stored. 0x80000000
    // passing a minimum of 0x0140 shows the comparison is unsigned.
    UInt32 version = 7;
    EXPECT_EQ(IsRunningMinimumCarbonVersion(0, &version), 0);
    EXPECT_EQ(version, 7u);

    EXPECT_EQ(SetGestaltValue(MakeOSType("cbon"), 0x0140), 0);
    EXPECT_EQ(IsRunningMinimumCarbonVersion(0x0140, &version), 1);
    EXPECT_EQ(version, 0x0140u);
    version = 7;
    EXPECT_EQ(IsRunningMinimumCarbonVersion(0x0141, &version), 0);
    EXPECT_EQ(version, 0x0140u);

    EXPECT_EQ(SetGestaltValue(MakeOSType("cbon"), long(0x80000000)), 0);
    EXPECT_EQ(IsRunningMinimumCarbonVersion(0x0140, nullptr), 1);
}

// ---- Probes of the other managers -------------------------------------------------------

TEST_F(FeatureProbes, ScriptManagerProbes) {
    struct Case {
        SInt16 variable;
        long value;
        Boolean (*probe)();
        Boolean expected;
    };
    // 0x710 is the smallest smVersion accepted, and -1 is refused, so that comparison is signed.
    // smDoubleByte counts when it is nonzero, and smEnabled must exceed 1.
    const Case cases[] = {
        {smVersion, 0x70F, IsWorldScriptAvailable, 0},
        {smVersion, 0x710, IsWorldScriptAvailable, 1},
        {smVersion, -1, IsWorldScriptAvailable, 0},
        {smDoubleByte, 0, IsDoubleByteScriptInstalled, 0},
        {smDoubleByte, 0xFF00, IsDoubleByteScriptInstalled, 1},
        {smEnabled, 1, IsNonRomanScriptEnabled, 0},
        {smEnabled, 2, IsNonRomanScriptEnabled, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "variable " << c.variable << " = " << c.value);
        EXPECT_EQ(SetScriptManagerVariable(c.variable, c.value), 0);
        EXPECT_EQ(c.probe(), c.expected);
    }
}

TEST_F(FeatureProbes, SoundManager3IsAMajorRevisionAboveTwo) {
    // With no version set the answer is 0. The top byte of the version is the major revision:
    // 0x02FF8000 has major 2 and gives 0, while 0x03 and 0xFF both give 1, so a top byte of 0xFF
    // is not read as negative.
    EXPECT_EQ(IsSoundManager3Available(), 0);
    SetSndSoundManagerVersion(0x02FF8000);
    EXPECT_EQ(IsSoundManager3Available(), 0);
    SetSndSoundManagerVersion(0x03000000);
    EXPECT_EQ(IsSoundManager3Available(), 1);
    SetSndSoundManagerVersion(0xFF000000);
    EXPECT_EQ(IsSoundManager3Available(), 1);
}

TEST_F(FeatureProbes, MusicInstrumentsNeedTheAppleSynthesizerWhateverItsFlags) {
    EXPECT_EQ(IsQuickTimeMusicInstrumentsAvailable(), 0);
    // Type and subtype match but the manufacturer differs, so this component is not counted. The
    // later 'appl' component counts even with flags 0x1234.
    const ComponentDescription other{MakeOSType("inst"), MakeOSType("ss  "), MakeOSType("othr"), 0, 0};
    RegisterComponentDescription(&other);
    EXPECT_EQ(IsQuickTimeMusicInstrumentsAvailable(), 0);
    const ComponentDescription synthesizer{MakeOSType("inst"), MakeOSType("ss  "), MakeOSType("appl"), 0x1234, 0};
    RegisterComponentDescription(&synthesizer);
    EXPECT_EQ(IsQuickTimeMusicInstrumentsAvailable(), 1);
}

TEST_F(FeatureProbes, RoutinePresenceProbes) {
    // The answer depends only on whether InitContextualMenus is present.
    EXPECT_EQ(HasContextualMenus(), 0);
    SetRoutinePresent(WeakRoutine::kInitContextualMenus, true);
    EXPECT_EQ(HasContextualMenus(), 1);
}

TEST_F(FeatureProbes, MultiprocessingServicesReportTheLowBytesOfTheVersion) {
    // Sentinel bytes that show whether the buffer is written.
    UInt8 version[4] = {9, 9, 9, 9};
    EXPECT_EQ(HasMultiprocessingServices(version), 0);  // not loaded

    SetRoutinePresent(WeakRoutine::kMPIsFullyInitialized, true);  // present, but no library behind it
    EXPECT_EQ(HasMultiprocessingServices(version), 0);

    // The expectations below show that 0x102 and 0x1FF reach the output only as their low bytes,
    // 0x02 and 0xFF.
    MPLibraryDescription library{false, "2.1", 0x102, 3, 4, 0x1FF};
    SetMPLibrary(&library);
    EXPECT_EQ(HasMultiprocessingServices(version), 0);  // loaded, not ready
    // On a no, the buffer is left unchanged.
    EXPECT_EQ(version[0], 9);

    library.fullyInitialized = true;
    SetMPLibrary(&library);
    EXPECT_EQ(HasMultiprocessingServices(nullptr), 1);
    EXPECT_EQ(HasMultiprocessingServices(version), 1);
    EXPECT_EQ(version[0], 0x02);
    EXPECT_EQ(version[1], 3);
    EXPECT_EQ(version[2], 4);
    EXPECT_EQ(version[3], 0xFF);
}

// ---- Multiple users ------------------------------------------------------------------------

class MultipleUsers : public FeatureProbes {
protected:
    // Builds a record, keeps its Handle for disposal, and publishes it as the 'mfdr' response by
    // storing the Handle's value as a long; the probes read the record back from there.
    void Install(const MultiUserState& state) {
        mRecord = NewMultiUserRecord(state);
        ASSERT_NE(mRecord, nullptr);
        ASSERT_EQ(SetGestaltValue(MakeOSType("mfdr"), reinterpret_cast<long>(mRecord)), 0);
    }
    // Runs whether or not Install was called; in NoRecordMeansNoUsers, mRecord is still null here.
    void TearDown() override {
        ResetCarbonState();
        DisposeMultiUserRecord(mRecord);
    }
    Handle mRecord = nullptr;
};

TEST_F(MultipleUsers, NoRecordMeansNoUsers) {
    // out starts pointing at itself, a value no probe would return, so the test can see that it is
    // left untouched when 'mfdr' is missing.
    Handle out = reinterpret_cast<Handle>(&out);
    EXPECT_EQ(HasMultipleUserSupport(&out), 0);
    EXPECT_EQ(out, reinterpret_cast<Handle>(&out));
    EXPECT_EQ(IsMultipleUsersOn(), 0);
    EXPECT_EQ(IsUserLoggedIn(), 0);
    EXPECT_EQ(GetLoggedInUserName(nullptr), 0);
}

TEST_F(MultipleUsers, StatesOfTheRecord) {
    struct Case {
        SInt16 version;
        UInt16 isOn;
        UInt32 loginState;
        Boolean usersOn;
        Boolean loggedIn;
    };
    // Users-on needs version 2 or above and a nonzero isOn in either byte. Logged-in also needs
    // version 5 (versions between 2 and 5 are not tried) and a loginState above 1.
    const Case cases[] = {
        {1, 1, 2, 0, 0},                        // version too old for either
        {2, 1, 2, 1, 0},                        // too old for a login
        {2, 0, 2, 0, 0},                        // users off
        {5, 1, 2, 1, 1},  {5, 0x100, 2, 1, 1},  // only the high byte set still counts
        {5, 1, 1, 1, 0},                        // login field not above 1
        {-5, 1, 2, 0, 0},                       // the version is signed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "version " << c.version << ", on " << c.isOn << ", login " << c.loginState);
        // Each case gets a new record; the previous one is disposed first because Install
        // overwrites mRecord.
        DisposeMultiUserRecord(mRecord);
        Install({c.version, c.isOn, c.loginState, "Jo"});
        Handle out = nullptr;
        // The record comes back through out whenever 'mfdr' is set, whatever its fields hold.
        EXPECT_EQ(HasMultipleUserSupport(&out), 1);
        EXPECT_EQ(out, mRecord);
        EXPECT_EQ(IsMultipleUsersOn(), c.usersOn);
        EXPECT_EQ(IsUserLoggedIn(), c.loggedIn);
        // With a null buffer, GetLoggedInUserName still reports whether a user is logged in.
        EXPECT_EQ(GetLoggedInUserName(nullptr), c.loggedIn);
    }
}

TEST_F(MultipleUsers, LoggedInUserNameCopiesTheLengthByteAndTheCharacters) {
    Install({5, 1, 2, "Jo"});
    // 260 bytes leave room past the 256 that a maximal length byte copies, so any overrun would
    // show as a changed 0xEE.
    UInt8 name[260];
    std::memset(name, 0xEE, sizeof name);
    EXPECT_EQ(GetLoggedInUserName(name), 1);
    EXPECT_EQ(name[0], 2);
    EXPECT_EQ(name[1], 'J');
    EXPECT_EQ(name[2], 'o');
    EXPECT_EQ(name[3], 0xEE);

    // A length byte of 255 copies 256 bytes and no more.
    (*mRecord)[kMultiUserNameOffset] = char(255);
    std::memset(name, 0xEE, sizeof name);
    EXPECT_EQ(GetLoggedInUserName(name), 1);
    EXPECT_EQ(name[0], 255);
    // name[255] is the last character copied; name[256] must still hold the fill.
    EXPECT_EQ(name[256], 0xEE);

    // Logged out: the buffer is left alone.
    (*mRecord)[kMultiUserLoginStateOffset + 3] = 1;
    // The login field's byte at offset 3 now holds 1, which the probe reads as not logged in.
    std::memset(name, 0xEE, sizeof name);
    EXPECT_EQ(GetLoggedInUserName(name), 0);
    EXPECT_EQ(name[0], 0xEE);
}

// ---- Caches ---------------------------------------------------------------------------------
//
// The caches live as long as the process and are never cleared, so each scenario runs in
// a fresh copy of this test program (a death test in the "threadsafe" style re-executes
// it); a failed expectation there shows in the child's output and fails its exit status.

template <class Checks>
void ExpectInFreshProcess(Checks checks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The matcher expects exit code 0 and the empty regex accepts any standard error, so only the
    // child's exit status decides pass or fail.
    EXPECT_EXIT(
        {
            // The child's failed expectations are collected and written to its standard
            // error, which the parent shows when the exit status reports them.
            ::testing::TestPartResultArray results;
            int failures = 0;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
                ResetCarbonState();
                checks();
            }
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (result.failed()) {
                    ++failures;
                    // TestPartResult::file_name is null for results without a location, hence the
                    // "?" fallback.
                    std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                                 result.line_number(), result.summary());
                }
            }
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FeatureProbeCaches, SystemVersionFailedQueryIsRetriedThenTheVersionIsKept) {
    ExpectInFreshProcess([] {
        // The 0x1234 sentinel shows nothing is stored when the first 'sysv' query fails. That
        // failure is not cached, so the next probe queries again and caches 0x0A00. After that,
        // changing 'sysv' to 0x0800 has no effect, and the query count stays the same across every
        // system-version probe.
        UInt32 version = 0x1234;
        EXPECT_EQ(IsRunningMinimumSystem(0, &version), 0);  // no 'sysv' yet: no, nothing stored
        EXPECT_EQ(version, 0x1234u);

        EXPECT_EQ(SetGestaltValue(MakeOSType("sysv"), 0x0A00), 0);
        EXPECT_EQ(IsRunningMacOSXOrLater(&version), 1);  // asked again
        EXPECT_EQ(version, 0x0A00u);

        EXPECT_EQ(SetGestaltValue(MakeOSType("sysv"), 0x0800), 0);  // no longer asked
        const UInt32 queries = GestaltQueryCount();
        version = 0;
        EXPECT_EQ(IsRunningMinimumSystem(0x0A01, &version), 0);
        EXPECT_EQ(version, 0x0A00u);  // stored from the cache even on no
        EXPECT_EQ(IsRunningMacOS9OrLater(nullptr), 1);
        EXPECT_EQ(IsRunningMacOS8Pt6OrLater(nullptr), 1);
        EXPECT_EQ(IsRunningMacOS8OrLater(&version), 1);
        EXPECT_EQ(version, 0x0A00u);
        // This probe answers from the same cached version: 0x0A00 gives 1 here, and 0x09FF gives 0
        // in the next test.
        EXPECT_EQ(HasLongFilenameSupport(), 1);
        EXPECT_EQ(GestaltQueryCount(), queries);
    });
}

TEST(FeatureProbeCaches, SystemVersionJustBelowTen) {
    ExpectInFreshProcess([] {
        // 0x09FF is one below 0x0A00, the version that IsRunningMacOSXOrLater accepts in the
        // previous test.
        EXPECT_EQ(SetGestaltValue(MakeOSType("sysv"), 0x09FF), 0);
        UInt32 version = 0;
        EXPECT_EQ(IsRunningMacOSXOrLater(&version), 0);
        EXPECT_EQ(version, 0x09FFu);
        EXPECT_EQ(HasLongFilenameSupport(), 0);
        EXPECT_EQ(IsRunningMacOS9OrLater(nullptr), 1);
        EXPECT_EQ(IsRunningMinimumSystem(0xFFFFFFFF, nullptr), 0);  // unsigned comparison
    });
}

TEST(FeatureProbeCaches, FailedFirstQueryIsRememberedAsNo) {
    ExpectInFreshProcess([] {
        // Both selectors are confirmed absent, so the first queries fail. Unlike the system
        // version, that failure is cached as 0, and the later table changes are never seen.
        EXPECT_EQ(DeleteGestaltValue(MakeOSType("menu")), gestaltUndefSelectorErr);
        EXPECT_EQ(DeleteGestaltValue(MakeOSType("fs  ")), gestaltUndefSelectorErr);
        EXPECT_EQ(HasAquaMenuLayout(), 0);
        EXPECT_EQ(HasHFSPlusAPIs(), 0);

        // These are the values that answer yes in FirstYesIsKept.
        EXPECT_EQ(SetGestaltValue(MakeOSType("menu"), 0x02), 0);
        EXPECT_EQ(SetGestaltValue(MakeOSType("fs  "), 0x1000), 0);
        const UInt32 queries = GestaltQueryCount();
        EXPECT_EQ(HasAquaMenuLayout(), 0);
        EXPECT_EQ(HasHFSPlusAPIs(), 0);
        EXPECT_EQ(GestaltQueryCount(), queries);
        EXPECT_EQ(IsGestaltAttributeAvailable(MakeOSType("fs  "), 12), 1);  // the table did change
    });
}

TEST(FeatureProbeCaches, FirstYesIsKept) {
    ExpectInFreshProcess([] {
        EXPECT_EQ(SetGestaltValue(MakeOSType("menu"), 0x02), 0);
        EXPECT_EQ(SetGestaltValue(MakeOSType("fs  "), 0x1000), 0);
        EXPECT_EQ(HasAquaMenuLayout(), 1);
        EXPECT_EQ(HasHFSPlusAPIs(), 1);

        // Removing 'menu' and zeroing 'fs  ' after a yes leaves both answers at 1, and no query is
        // made.
        EXPECT_EQ(DeleteGestaltValue(MakeOSType("menu")), 0);
        EXPECT_EQ(SetGestaltValue(MakeOSType("fs  "), 0), 0);
        const UInt32 queries = GestaltQueryCount();
        EXPECT_EQ(HasAquaMenuLayout(), 1);
        EXPECT_EQ(HasHFSPlusAPIs(), 1);
        EXPECT_EQ(GestaltQueryCount(), queries);
    });
}

TEST(FeatureProbeCaches, OneBitBesideTheTestedOneIsNo) {
    ExpectInFreshProcess([] {
        // Each value has only the bit just below the tested one set (bit 0 instead of 1, bit 11
        // instead of 12).
        EXPECT_EQ(SetGestaltValue(MakeOSType("menu"), 0x01), 0);
        EXPECT_EQ(SetGestaltValue(MakeOSType("fs  "), 0x0800), 0);
        EXPECT_EQ(HasAquaMenuLayout(), 0);
        EXPECT_EQ(HasHFSPlusAPIs(), 0);
    });
}

}  // namespace
}  // namespace keelward
