/*
 * Answers feature probes from Gestalt selectors, script variables, component lookup, weak-linked
 * routine checks and, for the debugger probe, the process status file. Most probes run one Gestalt
 * query through Query and test a bit, a mask or a threshold of the 32-bit response. The single-bit
 * probes share a table of selector and bit pairs read through IsGestaltAttributeAvailable. A few
 * answers are fixed constants. Some probes cache their first successful answer in a lock-free
 * FirstAnswer for the life of the process. The multiple-users probes read big-endian fields
 * straight from the record whose handle the 'mfdr' selector returns.
 */
#include <keelward/probes/FeatureProbes.h>

#include <keelward/Endian.h>
#include <keelward/platform/Carbon/Gestalt.h>
#include <keelward/platform/Carbon/SystemServices.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace keelward {
namespace {

// One Gestalt query, its response taken as the 32-bit value it is.
bool Query(OSType selector, SInt32& outResponse) {
    // Gestalt writes a long. A nonzero result counts as failure, and outResponse is then left
    // untouched.
    long response = 0;
    if (Gestalt(selector, &response) != 0) {
        return false;
    }
    // The cast keeps the response to 32 bits where long is wider.
    outResponse = SInt32(response);
    return true;
}

// The query's response stored through outResponse (when not null) on success.
Boolean QueryInto(OSType selector, SInt32* outResponse) {
    // A local receives the response, so a null outResponse can still probe for success alone.
    SInt32 response = 0;
    if (!Query(selector, response)) {
        return false;
    }
    if (outResponse != nullptr) {
        *outResponse = response;
    }
    return true;
}

// Bits of the response in place; 0 when the query fails.
SInt32 ResponseBits(OSType selector, SInt32 mask) {
    SInt32 response = 0;
    // A failed query and a response with none of the mask bits both give 0, so callers cannot tell
    // them apart.
    return Query(selector, response) ? (response & mask) : 0;
}

// A feature that one bit of one selector's response announces.
struct FeatureBit {
    OSType selector;
    // Counted from the least significant bit of the response; only 0 to 31 can read as present.
    SInt16 bit;
};

// Every probe that answers one bit as 0 or 1, named after its probe.
namespace feature {
constexpr FeatureBit kSpeechManager{MakeOSType("ttsc"), 0};
constexpr FeatureBit kStereoSound{MakeOSType("snd "), 0};
constexpr FeatureBit kFinderScripting{MakeOSType("fndr"), 3};
constexpr FeatureBit kDragManagerImageSupport{MakeOSType("drag"), 3};
// Several entries share a selector with different bits, so one response answers several probes.
constexpr FeatureBit kFSSpecSupport{MakeOSType("fs  "), 1};
constexpr FeatureBit kLargeVolumeSupport{MakeOSType("fs  "), 5};
constexpr FeatureBit kIconServices{MakeOSType("icon"), 4};
constexpr FeatureBit kPageableSystemZone{MakeOSType("memy"), 0};
constexpr FeatureBit kSecondaryInterruptPolling{MakeOSType("scsi"), 3};
constexpr FeatureBit kAltiVec{MakeOSType("ppcf"), 4};
constexpr FeatureBit kFolderRoutingSupport{MakeOSType("fold"), 1};
constexpr FeatureBit kAquaMenuLayout{MakeOSType("menu"), 1};
constexpr FeatureBit kRunningInBlueBox{MakeOSType("bbox"), 0};
constexpr FeatureBit kBlueBoxSerial{MakeOSType("bbox"), 1};
constexpr FeatureBit kBoxlessBlueBox{MakeOSType("bbox"), 2};
constexpr FeatureBit kSerialPortArbitration{MakeOSType("arb "), 0};
constexpr FeatureBit kHFSPlusAPIs{MakeOSType("fs  "), 12};
constexpr FeatureBit kVirtualMemoryOn{MakeOSType("vm  "), 0};
constexpr FeatureBit kFileMappingAPIs{MakeOSType("flmp"), 0};
constexpr FeatureBit kAliasManagerHFSPlusSupport{MakeOSType("alis"), 6};
constexpr FeatureBit kResourceManagerHFSPlusSupport{MakeOSType("rmbg"), 4};
}  // namespace feature

// A process-wide value, filled by the first call whose query succeeds and never
// cleared. Filled without a lock: threads racing on the first call store the same
// value. Atomics keep that race well-defined; the release store publishes the value.
template <typename T>
class FirstAnswer {
public:
    // The cached value, or fill()'s on the first success; nullopt while fill() fails.
    template <typename Fill>
    std::optional<T> Get(Fill fill) {
        // Acquire pairs with the release store below, so a thread that sees mKnown true also sees
        // mValue.
        if (!mKnown.load(std::memory_order_acquire)) {
            const std::optional<T> value = fill();
            // A failure leaves mKnown false, so the next call queries again.
            if (!value) {
                return std::nullopt;
            }
            // The value is stored before the flag. Reversing the order would let a reader see the
            // flag set before the value is.
            mValue.store(*value, std::memory_order_relaxed);
            mKnown.store(true, std::memory_order_release);
        }
        return mValue.load(std::memory_order_relaxed);
    }

private:
    std::atomic<bool> mKnown{false};
    // std::atomic requires T to be trivially copyable.
    std::atomic<T> mValue{};
};

// Not cached: each call queries Gestalt again.
Boolean HasFeature(FeatureBit feature) { return IsGestaltAttributeAvailable(feature.selector, feature.bit); }

// The feature's bit, asked once per process: a failed query is cached as no.
Boolean CachedFeature(FirstAnswer<Boolean>& cache, FeatureBit feature) {
    // The fill always yields a value, so Get never returns nullopt and the dereference holds.
    return *cache.Get([feature] { return std::optional<Boolean>(HasFeature(feature)); });
}

// The multiple-users record behind 'mfdr', or null when there is none to read.
const UInt8* MultiUserRecord() {
    long response = 0;
    if (Gestalt(MakeOSType("mfdr"), &response) != 0) {
        return nullptr;
    }
    // The response holds a handle, so the record's bytes are reached through its master pointer.
    const auto record = reinterpret_cast<Handle>(response);
    return record != nullptr ? reinterpret_cast<const UInt8*>(*record) : nullptr;
}

// Record fields are stored big-endian at fixed offsets.
SInt16 RecordVersion(const UInt8* record) { return SInt16(endian::ReadBig<UInt16>(record + kMultiUserVersionOffset)); }

bool RecordUsersOn(const UInt8* record) { return endian::ReadBig<UInt16>(record + kMultiUserIsOnOffset) != 0; }

UInt32 RecordLoginState(const UInt8* record) { return endian::ReadBig<UInt32>(record + kMultiUserLoginStateOffset); }

// The record of a logged-in user, or null.
const UInt8* LoggedInRecord() {
    const UInt8* record = MultiUserRecord();
    // The version is checked before the users-on and login-state fields are read. Logged in means
    // version above 4, users on, and login state above 1.
    if (record == nullptr || RecordVersion(record) <= 4 || !RecordUsersOn(record) || RecordLoginState(record) <= 1) {
        return nullptr;
    }
    return record;
}

bool IsTracedByDebugger() {
    // Linux reports the tracing process id in /proc/self/status. If the file cannot be opened, the
    // answer is "not traced".
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // Only the first TracerPid line counts, and 0 there means no tracer. strtol skips the
        // whitespace after the colon.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

}  // namespace

Boolean IsGestaltAttributeAvailable(OSType inSelector, SInt16 inBit) {
    // Bits outside 0 to 31 would shift past the response, so they answer 0 without querying.
    if (inBit < 0 || inBit > 31) {
        return 0;
    }
    SInt32 response = 0;
    if (!Query(inSelector, response)) {
        return 0;
    }
    // Shifting the unsigned response avoids sign extension: a response of 0x80000000 with bit 31
    // gives 1.
    return Boolean((UInt32(response) >> inBit) & 1);
}

Boolean IsDragManagerAvailable() {
    // Mask 0x05 keeps bits 0 and 2. The probe needs one of them plus the NewDrag routine. It
    // returns the masked bits themselves, so a present answer may be 1, 4 or 5.
    const SInt32 bits = ResponseBits(MakeOSType("drag"), 0x05);
    return bits != 0 && IsRoutinePresent(WeakRoutine::kNewDrag) ? Boolean(bits) : Boolean(0);
}

Boolean IsThreadManagerAvailable() {
    // Same shape as the drag probe, with the NewThread routine.
    const SInt32 bits = ResponseBits(MakeOSType("thds"), 0x05);
    return bits != 0 && IsRoutinePresent(WeakRoutine::kNewThread) ? Boolean(bits) : Boolean(0);
}

Boolean IsColorQuickDrawAvailable() {
    SInt32 response = 0;
    return Query(MakeOSType("qd  "), response) && response > 0xFF;
}

Boolean IsSystem7Available() {
    SInt32 response = 0;
    return Query(MakeOSType("sysv"), response) && response > 0x6FF;
}

Boolean IsQuickDrawGXAvailable() { return 0; }

Boolean IsQuickDrawGXPrintingAvailable(SInt32* outResponse) { return QueryInto(MakeOSType("pmgr"), outResponse); }

Boolean IsTextServicesManagerAvailable() {
    SInt32 response = 0;
    return Query(MakeOSType("tsmv"), response) && response > 0;
}

// Bits 0 and 1 must both be set; one alone gives false.
Boolean IsAppleScriptAvailable() { return ResponseBits(MakeOSType("evnt"), 0x03) == 0x03; }

Boolean IsSpeechManagerAvailable() { return HasFeature(feature::kSpeechManager); }

Boolean IsWorldScriptAvailable() { return SInt32(GetScriptManagerVariable(smVersion)) > 0x70F; }

Boolean IsDoubleByteScriptInstalled() { return SInt32(GetScriptManagerVariable(smDoubleByte)) != 0; }

Boolean IsNonRomanScriptEnabled() { return SInt32(GetScriptManagerVariable(smEnabled)) > 1; }

Boolean IsStereoSoundAvailable() { return HasFeature(feature::kStereoSound); }

Boolean IsStereoSoundMixingAvailable() { return Boolean(ResponseBits(MakeOSType("snd "), 0x02)); }

// Only the top byte of the version is compared.
Boolean IsSoundManager3Available() { return (SndSoundManagerVersion() >> 24) > 2; }

Boolean IsASCHardwareAvailable() { return Boolean(ResponseBits(MakeOSType("snd "), 0x08)); }

Boolean IsQuickTimeAvailable(SInt32* outVersion) { return QueryInto(MakeOSType("qtim"), outVersion); }

Boolean IsQuickTimeMusicInstrumentsAvailable() {
    // Flags and mask 0: a synthesizer counts whatever its flags.
    const ComponentDescription looking{MakeOSType("inst"), MakeOSType("ss  "), MakeOSType("appl"), 0, 0};
    // Null starts the search at the first component; any match counts.
    return FindNextComponent(nullptr, &looking) != nullptr;
}

Boolean IsFinderScriptingAvailable() { return HasFeature(feature::kFinderScripting); }

Boolean IsOpenTransportAvailable() {
    // Bit 0 of the response and the OTSnd routine must both be present.
    return ResponseBits(MakeOSType("otan"), 1 << 0) != 0 && IsRoutinePresent(WeakRoutine::kOTSnd);
}

Boolean IsOpenTransportTCPAvailable() {
    // Bit 4 of the same response, plus the OTInetStringToAddress routine.
    return ResponseBits(MakeOSType("otan"), 1 << 4) != 0 && IsRoutinePresent(WeakRoutine::kOTInetStringToAddress);
}

Boolean GetOpenTransportVersion(SInt32* outVersion) { return QueryInto(MakeOSType("otvr"), outVersion); }

// All three of bits 4 to 6 must be set.
Boolean IsModernTempMemoryAvailable() { return ResponseBits(MakeOSType("os  "), 0x70) == 0x70; }

Boolean IsDragManagerImageSupportAvailable() { return HasFeature(feature::kDragManagerImageSupport); }

Boolean IsRunningUnderAUX() {
    SInt32 response = 0;
    return Query(MakeOSType("a/ux"), response) && response != 0;
}

Boolean IsAppearanceManagerAvailable(Boolean* outCompatibilityMode, UInt32* outVersion) {
    SInt32 attributes = 0;
    // Fails unless the query succeeds, the registration routine is present and bit 0 is set. In
    // that case both outputs are left untouched.
    if (!Query(MakeOSType("appr"), attributes) || !IsRoutinePresent(WeakRoutine::kRegisterAppearanceClient) ||
        (attributes & 0x01) == 0) {
        return 0;
    }
    if (outCompatibilityMode != nullptr) {
        *outCompatibilityMode = Boolean((attributes >> 1) & 1);
    }
    if (outVersion != nullptr) {
        SInt32 version = 0;
        *outVersion = Query(MakeOSType("apvr"), version) ? UInt32(UInt16(version)) : 0x0100;
    }
    return 1;
}

Boolean IsFSSpecSupportAvailable() { return HasFeature(feature::kFSSpecSupport); }

Boolean IsDebuggerAvailable(SInt32* outDebuggerFlags, SInt16* outDebuggerName) {
    // The outputs are fixed values; only the return comes from the tracer check.
    if (outDebuggerFlags != nullptr) {
        *outDebuggerFlags = -1;
    }
    if (outDebuggerName != nullptr) {
        *outDebuggerName = 0x2020;
    }
    return IsTracedByDebugger();
}

Boolean HasLargeVolumeSupport() { return HasFeature(feature::kLargeVolumeSupport); }

Boolean HasQuickDraw3D() { return 0; }

Boolean HasQuickDraw3DViewer() { return 0; }

Boolean HasContextualMenus() { return IsRoutinePresent(WeakRoutine::kInitContextualMenus); }

Boolean HasCollectionManager(SInt32* outVersion) { return QueryInto(MakeOSType("cltn"), outVersion); }

Boolean HasPowerManager(SInt32* outResponse) {
    SInt32 response = 0;
    // A zero response counts as absent, and the output is zeroed in that case too.
    const bool present = Query(MakeOSType("powr"), response) && response != 0;
    if (outResponse != nullptr) {
        *outResponse = present ? response : 0;
    }
    return present;
}

Boolean HasPowerManagerDispatchSelector(SInt32 inSelector) {
    // Needs bit 4 of the response; any selector up to and including PMSelectorCount passes.
    return ResponseBits(MakeOSType("powr"), 1 << 4) != 0 && inSelector <= SInt32(PMSelectorCount());
}

Boolean HasNameRegistry() { return 0; }

Boolean HasGrackle() { return 0; }

Boolean HasControlStrip(SInt32* outVersion) {
    // The output is cleared first, so it reads 0 whenever the probe fails or the version query
    // does.
    if (outVersion != nullptr) {
        *outVersion = 0;
    }
    if (ResponseBits(MakeOSType("sdev"), 0x01) == 0) {
        return 0;
    }
    if (outVersion != nullptr) {
        // The version query's result is ignored: presence rests on bit 0 alone.
        QueryInto(MakeOSType("csvr"), outVersion);
    }
    return 1;
}

Boolean HasNewWorldROM() {
    SInt32 response = 0;
    return Query(MakeOSType("mach"), response) && response == 406;
}

Boolean HasNavServices() { return 0; }

Boolean HasFindByContent(SInt32* outVersion) { return QueryInto(MakeOSType("fbcv"), outVersion); }

Boolean IsRunningMinimumSystem(UInt32 inMinimum, UInt32* outVersion) {
    // A function-local static, so its construction is thread-safe. The version is queried until
    // one query succeeds and is then kept.
    static FirstAnswer<UInt32> sVersion;
    const std::optional<UInt32> version = sVersion.Get([]() -> std::optional<UInt32> {
        SInt32 response = 0;
        // The response is taken as unsigned, so comparisons with inMinimum are unsigned.
        return Query(MakeOSType("sysv"), response) ? std::optional(UInt32(response)) : std::nullopt;
    });
    if (!version) {
        return 0;
    }
    if (outVersion != nullptr) {
        *outVersion = *version;
    }
    // For example, a cached version of 0x0860 passes a minimum of 0x0800 and fails one of 0x0900.
    return *version >= inMinimum;
}

Boolean IsRunningMacOS8OrLater(UInt32* outVersion) { return IsRunningMinimumSystem(0x0800, outVersion); }

Boolean IsRunningMacOS8Pt6OrLater(UInt32* outVersion) { return IsRunningMinimumSystem(0x0860, outVersion); }

Boolean IsRunningMacOS9OrLater(UInt32* outVersion) { return IsRunningMinimumSystem(0x0900, outVersion); }

Boolean IsRunningMacOSXOrLater(UInt32* outVersion) { return IsRunningMinimumSystem(0x0A00, outVersion); }

Boolean HasIconServices() { return HasFeature(feature::kIconServices); }

Boolean HasPageableSystemZone() { return HasFeature(feature::kPageableSystemZone); }

SInt32 GetMachineColorCode() { return -2539; }

Boolean HasSecondaryInterruptPolling() { return HasFeature(feature::kSecondaryInterruptPolling); }

Boolean HasAltiVec() { return HasFeature(feature::kAltiVec); }

Boolean HasMultipleUserSupport(Handle* outRecord) {
    long response = 0;
    if (Gestalt(MakeOSType("mfdr"), &response) != 0) {
        return 0;
    }
    // Hands back the raw handle from the response without the null and version checks the other
    // multiple-users probes make.
    if (outRecord != nullptr) {
        *outRecord = reinterpret_cast<Handle>(response);
    }
    return 1;
}

Boolean IsMultipleUsersOn() {
    const UInt8* record = MultiUserRecord();
    // Needs a version above 1 and a nonzero users-on field.
    return record != nullptr && RecordVersion(record) > 1 && RecordUsersOn(record);
}

Boolean IsUserLoggedIn() { return LoggedInRecord() != nullptr; }

Boolean GetLoggedInUserName(UInt8* outName) {
    const UInt8* record = LoggedInRecord();
    if (record == nullptr) {
        return 0;
    }
    if (outName != nullptr) {
        // The name is length-prefixed: the first byte gives the count, and the copy takes that
        // byte plus the characters, so outName must hold 256 bytes.
        const UInt8* name = record + kMultiUserNameOffset;
        std::memcpy(outName, name, std::size_t(name[0]) + 1);  // at most 256 bytes
    }
    return 1;
}

Boolean HasMultiprocessingServices(UInt8* outVersion) {
    // Short-circuiting keeps _MPIsFullyInitialized from being called when the routine is absent.
    if (!IsRoutinePresent(WeakRoutine::kMPIsFullyInitialized) || !_MPIsFullyInitialized()) {
        return 0;
    }
    if (outVersion != nullptr) {
        const char* text = nullptr;  // not used
        UInt32 major = 0, minor = 0, release = 0, revision = 0;
        _MPLibraryVersion(&text, &major, &minor, &release, &revision);
        // Each part is truncated to its low byte, stored in the order major, minor, release,
        // revision.
        outVersion[0] = UInt8(major);
        outVersion[1] = UInt8(minor);
        outVersion[2] = UInt8(release);
        outVersion[3] = UInt8(revision);
    }
    return 1;
}

Boolean HasUSB(SInt32* outVersion) { return QueryInto(MakeOSType("usb "), outVersion); }

Boolean HasATAManager() { return 0; }

Boolean HasProcessManagerLoaded() {
    SInt32 response = 0;
    // Success of the query alone answers; the response value is not examined.
    return Query(MakeOSType("os  "), response);
}

Boolean HasFolderRoutingSupport() { return HasFeature(feature::kFolderRoutingSupport); }

Boolean HasAquaMenuLayout() {
    // Cached once per process, unlike the plain single-bit probes.
    static FirstAnswer<Boolean> sAnswer;
    return CachedFeature(sAnswer, feature::kAquaMenuLayout);
}

Boolean IsRunningInBlueBox() { return HasFeature(feature::kRunningInBlueBox); }

Boolean HasBlueBoxSerial() { return HasFeature(feature::kBlueBoxSerial); }

Boolean HasBoxlessBlueBox() { return HasFeature(feature::kBoxlessBlueBox); }

Boolean HasSerialPortArbitration() { return HasFeature(feature::kSerialPortArbitration); }

Boolean HasHFSPlusAPIs() {
    static FirstAnswer<Boolean> sAnswer;
    return CachedFeature(sAnswer, feature::kHFSPlusAPIs);
}

// Rests on the system version probe, so it shares that probe's cache.
Boolean HasLongFilenameSupport() { return IsRunningMacOSXOrLater(nullptr); }

Boolean IsVirtualMemoryOn() { return HasFeature(feature::kVirtualMemoryOn); }

Boolean HasFileMappingAPIs() { return HasFeature(feature::kFileMappingAPIs); }

Boolean HasAliasManagerHFSPlusSupport() { return HasFeature(feature::kAliasManagerHFSPlusSupport); }

Boolean HasResourceManagerHFSPlusSupport() { return HasFeature(feature::kResourceManagerHFSPlusSupport); }

Boolean IsRunningMinimumCarbonVersion(UInt32 inMinimum, UInt32* outVersion) {
    SInt32 response = 0;
    // Not cached. The response is compared as unsigned and reported whole.
    if (!Query(MakeOSType("cbon"), response)) {
        return 0;
    }
    if (outVersion != nullptr) {
        *outVersion = UInt32(response);
    }
    return UInt32(response) >= inMinimum;
}

}  // namespace keelward
