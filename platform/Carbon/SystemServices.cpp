/*
 * Holds Carbon-style service state in one static Services object behind one mutex: script manager
 * variables, the sound manager version, a PM selector count, a registry of component descriptions,
 * presence flags for weak routines and an MP library description. Every accessor reaches this
 * state through Locked. A Component is the address of a node in the registry list, so it stays
 * usable until it is unregistered or the services are reset. NewMultiUserRecord builds a two-level
 * handle over a zeroed byte record whose fields are written big-endian. ResetCarbonState resets
 * the Gestalt table, these services and the event state, in that order.
 */
#include <keelward/platform/Carbon/Carbon.h>

#include <keelward/Endian.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <new>

namespace keelward {

struct ComponentRecord {
    ComponentDescription description;
};

namespace {

// smKCHRCache holds the built-in keyboard layout's address stored as a long, and the tests compare
// it against GetBuiltInKeyboardLayout.
std::map<SInt16, long> DefaultScriptVariables() {
    return {
        {smVersion, 0},
        {smEnabled, 1},
        {smDoubleByte, 0},
        {smKCHRCache, reinterpret_cast<long>(GetBuiltInKeyboardLayout())},
    };
}

struct Services {
    std::mutex lock;
    std::map<SInt16, long> scriptVariables = DefaultScriptVariables();
    UInt32 soundManagerVersion = 0;
    SInt16 pmSelectorCount = 0;
    std::list<ComponentRecord> components;  // a list keeps each record's address stable
    // Indexed by the numeric WeakRoutine value; the getter and setter ignore indexes past the
    // eight slots.
    std::array<Boolean, 8> routinesPresent{};
    Boolean mpLoaded = false;
    MPLibraryDescription mpLibrary{};
};

Services& State() {
    static Services sServices;
    return sServices;
}

// Runs work on the services under their lock and returns what it returns.
template <typename Work>
auto Locked(Work work) {
    Services& s = State();
    std::lock_guard guard(s.lock);
    return work(s);
}

// A zero type, subtype or manufacturer in `want` acts as a wildcard, and flags are compared only
// under the mask. Example with want flags 0x02 and mask 0x02: have 0x03 gives (0x03^0x02)&0x02 =
// 0, a match; have 0x01 gives (0x01^0x02)&0x02 = 0x02, no match.
bool Matches(const ComponentDescription& have, const ComponentDescription& want) {
    return (want.componentType == 0 || want.componentType == have.componentType) &&
           (want.componentSubType == 0 || want.componentSubType == have.componentSubType) &&
           (want.componentManufacturer == 0 || want.componentManufacturer == have.componentManufacturer) &&
           ((have.componentFlags ^ want.componentFlags) & want.componentFlagsMask) == 0;
}

}  // namespace

long GetScriptManagerVariable(SInt16 selector) {
    return Locked([selector](Services& s) {
        const auto found = s.scriptVariables.find(selector);
        // An unknown selector reads as 0, so a caller cannot tell it apart from a stored 0.
        return found == s.scriptVariables.end() ? 0 : found->second;
    });
}

OSErr SetScriptManagerVariable(SInt16 selector, long param) {
    return Locked([selector, param](Services& s) {
        try {
            s.scriptVariables.insert_or_assign(selector, param);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
        return noErr;
    });
}

UInt32 SndSoundManagerVersion() {
    return Locked([](Services& s) { return s.soundManagerVersion; });
}

void SetSndSoundManagerVersion(UInt32 packedVersion) {
    Locked([packedVersion](Services& s) { s.soundManagerVersion = packedVersion; });
}

// A non-null aComponent is looked up by address first, so a pointer that is no longer registered
// ends the search with nullptr; a null `looking` matches every record.
Component FindNextComponent(Component aComponent, const ComponentDescription* looking) {
    return Locked([aComponent, looking](Services& s) -> Component {
        auto at = s.components.begin();
        if (aComponent != nullptr) {
            at = std::find_if(s.components.begin(), s.components.end(),
                              [aComponent](const ComponentRecord& record) { return &record == aComponent; });
            if (at == s.components.end()) {
                return nullptr;
            }
            // The search resumes after the given component, which lets callers walk every match by
            // passing back the previous result.
            ++at;
        }
        for (; at != s.components.end(); ++at) {
            if (looking == nullptr || Matches(at->description, *looking)) {
                return &*at;
            }
        }
        return nullptr;
    });
}

Component RegisterComponentDescription(const ComponentDescription* description) {
    if (description == nullptr) {
        return nullptr;
    }
    return Locked([description](Services& s) -> Component {
        try {
            // emplace_back returns a reference to the new node, and its address becomes the
            // Component handle.
            return &s.components.emplace_back(ComponentRecord{*description});
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    });
}

OSErr UnregisterComponent(Component aComponent) {
    return Locked([aComponent](Services& s) {
        const auto removed =
            s.components.remove_if([aComponent](const ComponentRecord& record) { return &record == aComponent; });
        return removed != 0 ? noErr : paramErr;
    });
}

SInt16 PMSelectorCount() {
    return Locked([](Services& s) { return s.pmSelectorCount; });
}

void SetPMSelectorCount(SInt16 count) {
    Locked([count](Services& s) { s.pmSelectorCount = count; });
}

Boolean IsRoutinePresent(WeakRoutine routine) {
    const auto index = static_cast<std::size_t>(routine);
    return Locked(
        [index](Services& s) { return index < s.routinesPresent.size() ? s.routinesPresent[index] : Boolean(false); });
}

void SetRoutinePresent(WeakRoutine routine, Boolean present) {
    const auto index = static_cast<std::size_t>(routine);
    Locked([index, present](Services& s) {
        if (index < s.routinesPresent.size()) {
            // Any nonzero `present` is stored as 1.
            s.routinesPresent[index] = present != 0;
        }
    });
}

void SetMPLibrary(const MPLibraryDescription* library) {
    Locked([library](Services& s) {
        s.mpLoaded = library != nullptr;
        s.mpLibrary = library != nullptr ? *library : MPLibraryDescription{};
        // Both MP routine flags follow whether a library is loaded, so clearing the library with
        // null also marks them absent.
        for (WeakRoutine routine : {WeakRoutine::kMPIsFullyInitialized, WeakRoutine::kMPLibraryVersion}) {
            s.routinesPresent[static_cast<std::size_t>(routine)] = s.mpLoaded;
        }
    });
}

Boolean _MPIsFullyInitialized() {
    // Reports true only while a library is loaded and its description says it is fully
    // initialized.
    return Locked([](Services& s) -> Boolean { return s.mpLoaded && s.mpLibrary.fullyInitialized; });
}

void _MPLibraryVersion(const char** versionCString, UInt32* major, UInt32* minor, UInt32* release, UInt32* revision) {
    // A copy taken under the lock; zeroed while none is loaded.
    const MPLibraryDescription library = Locked([](Services& s) { return s.mpLibrary; });
    if (versionCString != nullptr) *versionCString = library.versionText;
    if (major != nullptr) *major = library.major;
    if (minor != nullptr) *minor = library.minor;
    if (release != nullptr) *release = library.release;
    if (revision != nullptr) *revision = library.revision;
}

Handle NewMultiUserRecord(const MultiUserState& state) {
    // A Handle points at a master pointer; this block holds the single Ptr to the record.
    auto* master = static_cast<Handle>(std::malloc(sizeof(Ptr)));
    // calloc zeroes the record, so unset fields read as 0 and the name length stays 0 when
    // userName is null.
    auto* record = static_cast<UInt8*>(std::calloc(1, kMultiUserRecordSize));
    // free(nullptr) does nothing, so freeing both covers the case where only one allocation
    // failed.
    if (master == nullptr || record == nullptr) {
        std::free(master);
        std::free(record);
        return nullptr;
    }
    // The version is narrowed to 16 bits before it is written.
    endian::WriteBig(record + kMultiUserVersionOffset, UInt16(state.version));
    endian::WriteBig(record + kMultiUserIsOnOffset, state.isOn);
    endian::WriteBig(record + kMultiUserLoginStateOffset, state.loginState);
    if (state.userName != nullptr) {
        // The name is stored as a length byte followed by the characters, with no terminator; the
        // length cap keeps the text from running into the next field.
        const std::size_t length = std::min<std::size_t>(std::strlen(state.userName), kMultiUserNameMaxLength);
        record[kMultiUserNameOffset] = UInt8(length);
        std::memcpy(record + kMultiUserNameOffset + 1, state.userName, length);
    }
    *master = reinterpret_cast<Ptr>(record);
    return master;
}

void DisposeMultiUserRecord(Handle record) {
    if (record != nullptr) {
        // The record is freed before the master pointer that refers to it.
        std::free(*record);
        std::free(record);
    }
}

void ResetSystemServices() {
    try {
        // The defaults are built before locking, so a failed allocation leaves every service as it
        // was; the old variables are freed only after the lock is released.
        auto variables = DefaultScriptVariables();
        Locked([&variables](Services& s) {
            s.scriptVariables.swap(variables);
            s.soundManagerVersion = 0;
            s.pmSelectorCount = 0;
            s.components.clear();
            s.routinesPresent.fill(false);
            s.mpLoaded = false;
            s.mpLibrary = MPLibraryDescription{};
        });
    } catch (const std::bad_alloc&) {
        // Out of memory: the services stay as they were.
    }
}

void ResetCarbonState() {
    ResetGestaltTable();
    ResetSystemServices();
    ResetEventState();
}

}  // namespace keelward
