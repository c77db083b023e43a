/*
 * Builds a US keyboard layout in the 'KCHR' form at compile time and translates key codes through
 * any layout of that form, including dead-key sequences. It also keeps one process-wide event
 * state: a queue of at most 20 events, a 16-byte key map and the current modifiers, all guarded by
 * a single mutex. Events are posted into the queue and then read, flushed or searched for cancel
 * requests. SetKeys, SetCurrentKeyModifiers and ResetEventState are the only writers of the key
 * map and modifiers. EventAvail stamps what it returns with the current modifiers.
 */
#include <keelward/platform/Carbon/Events.h>
#include <keelward/platform/Carbon/SystemServices.h>

#include <keelward/Endian.h>

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

namespace keelward {
namespace {

// ---- Keyboard layout in 'KCHR' form --------------------------------------------------
//
//   0   version (16-bit)
//   2   table index: 256 bytes, one per modifier byte (bits 8-15 of KeyTranslate's keycode)
// 258   table count n (16-bit)
// 260   n character tables of 128 bytes, one byte per virtual key code
//       dead-key count (16-bit), then each dead-key record:
//         table number (8-bit), virtual key code (8-bit), completion count c (16-bit),
//         c pairs (completion character, resulting character),
//         one no-match pair (unused, character given before an unmatched character)
// 16-bit values are big-endian.

constexpr std::size_t kTableIndexOffset = 2;
// The index holds 256 one-byte entries starting at 2, so the table count sits at 258 and the
// tables begin after its two bytes.
constexpr std::size_t kTableCountOffset = 258;
constexpr std::size_t kTablesOffset = 260;
constexpr std::size_t kKeysPerTable = 128;

// Each enumerator is also the table's number in the index, and the last one is the number of
// tables.
enum LayoutTable : UInt8 { kPlainTable, kShiftTable, kCapsLockTable, kControlTable, kLayoutTableCount };

using CharacterTable = std::array<UInt8, kKeysPerTable>;

// Keys that are given no character here stay 0.
constexpr CharacterTable MakePlainTable() {
    CharacterTable t{};
    // Main block, by classic virtual key code.
    constexpr const char* kMainBlock = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\rlj'k;\\,/nm.\t `";
    // Keys 0x00-0x32 are read straight from the string by position; the embedded "\0" gives key
    // 0x0A no character.
    for (std::size_t key = 0; key <= 0x32; ++key) {
        t[key] = UInt8(kMainBlock[key]);
    }
    t[0x33] = 0x08;  // Delete
    t[0x34] = 0x03;  // Enter (portable keyboards)
    t[0x35] = 0x1B;  // Escape
    // Keypad.
    t[0x41] = '.';
    t[0x43] = '*';
    t[0x45] = '+';
    t[0x47] = 0x1B;  // Clear
    t[0x4B] = '/';
    t[0x4C] = 0x03;  // Enter
    t[0x4E] = '-';
    t[0x51] = '=';
    // The keypad digit codes are not contiguous: 0x5A is skipped between 7 and 8.
    constexpr UInt8 kKeypadDigits[] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
    for (std::size_t digit = 0; digit < 10; ++digit) {
        t[kKeypadDigits[digit]] = UInt8('0' + digit);
    }
    // Function keys F1-F15.
    for (UInt8 key : {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F, 0x69, 0x6B, 0x71}) {
        // Every function key gives the same character 0x10, so only the key code tells them apart.
        t[key] = 0x10;
    }
    t[0x72] = 0x05;  // Help
    t[0x73] = 0x01;  // Home
    t[0x74] = 0x0B;  // Page Up
    t[0x75] = 0x7F;  // Forward Delete
    t[0x77] = 0x04;  // End
    t[0x79] = 0x0C;  // Page Down
    t[0x7B] = 0x1C;  // left arrow
    t[0x7C] = 0x1D;  // right arrow
    t[0x7D] = 0x1F;  // down arrow
    t[0x7E] = 0x1E;  // up arrow
    return t;
}

constexpr bool IsLowerLetter(UInt8 c) { return c >= 'a' && c <= 'z'; }

// Maps by position between the two strings, so they must stay the same length; for example, '.' at
// index 18 gives '>'.
constexpr UInt8 Shifted(UInt8 c) {
    constexpr const char* kFrom = "1234567890-=[]\\;',./`";
    constexpr const char* kTo = "!@#$%^&*()_+{}|:\"<>?~";
    if (IsLowerLetter(c)) {
        return UInt8(c - 0x20);
    }
    for (std::size_t i = 0; kFrom[i] != 0; ++i) {
        if (UInt8(kFrom[i]) == c) {
            return UInt8(kTo[i]);
        }
    }
    return c;
}

// Only the main block changes with the modifiers; the keypad and the special keys
// give the same characters whatever is held.
constexpr CharacterTable MakeTable(LayoutTable kind) {
    // Starts from the plain table, so the shift, caps-lock and control tables differ from it only
    // in keys 0x00-0x32.
    CharacterTable t = MakePlainTable();
    for (std::size_t key = 0; key <= 0x32; ++key) {
        const UInt8 c = t[key];
        switch (kind) {
            case kShiftTable:
                t[key] = Shifted(c);
                break;
            case kCapsLockTable:
                t[key] = IsLowerLetter(c) ? UInt8(c - 0x20) : c;
                break;
            case kControlTable:
                if (IsLowerLetter(c)) {
                    // 'a' (0x61) & 0x1F gives 0x01, as the static_assert below checks; '[', '\\'
                    // and ']' give 0x1B, 0x1C and 0x1D.
                    t[key] = UInt8(c & 0x1F);
                } else if (c == '[' || c == '\\' || c == ']') {
                    t[key] = UInt8(c & 0x1F);
                }
                break;
            default:
                break;
        }
    }
    return t;
}

// The modifier byte's bits: Command 0x01, Shift 0x02, Caps Lock 0x04, Option 0x08,
// Control 0x10, right Shift 0x20, right Option 0x40, right Control 0x80.
constexpr UInt8 TableForModifiers(UInt8 modifiers) {
    // Control takes precedence over Shift, and Shift over Caps Lock; Command and Option select no
    // table. For example, 0x06 (Shift with Caps Lock) gives the shift table.
    if ((modifiers & 0x90) != 0) return kControlTable;
    if ((modifiers & 0x22) != 0) return kShiftTable;
    if ((modifiers & 0x04) != 0) return kCapsLockTable;
    return kPlainTable;
}

// 260 + 4 * 128 + 2 = 774 bytes; the final two hold the dead-key count.
constexpr std::size_t kLayoutSize = kTablesOffset + kLayoutTableCount * kKeysPerTable + 2;

constexpr std::array<UInt8, kLayoutSize> MakeUSLayout() {
    std::array<UInt8, kLayoutSize> data{};
    // The version is stored big-endian as 2.
    data[0] = 0;
    data[1] = 2;
    for (std::size_t modifiers = 0; modifiers < 256; ++modifiers) {
        data[kTableIndexOffset + modifiers] = TableForModifiers(UInt8(modifiers));
    }
    // The big-endian count of 4 tables is what KeyTranslate checks table numbers against.
    data[kTableCountOffset] = 0;
    data[kTableCountOffset + 1] = kLayoutTableCount;
    for (UInt8 kind = 0; kind < kLayoutTableCount; ++kind) {
        const CharacterTable table = MakeTable(LayoutTable(kind));
        for (std::size_t key = 0; key < kKeysPerTable; ++key) {
            data[kTablesOffset + kind * kKeysPerTable + key] = table[key];
        }
    }
    // No dead keys: the count at the end stays 0.
    return data;
}

constexpr std::array<UInt8, kLayoutSize> kUSLayout = MakeUSLayout();
static_assert(kUSLayout[kTablesOffset + 0x35] == 0x1B);
static_assert(kUSLayout[kTablesOffset + 0x09] == 'v' && kUSLayout[kTablesOffset + 0x32] == '`');
static_assert(kUSLayout[kTablesOffset + kShiftTable * kKeysPerTable + 0x2F] == '>');
static_assert(kUSLayout[kTablesOffset + kControlTable * kKeysPerTable + 0x00] == 0x01);

// ---- Event state -----------------------------------------------------------------------

constexpr std::size_t kQueueCapacity = 20;

// The one mutex guards all three members; every function below takes it before touching them.
struct EventState {
    std::mutex lock;
    std::deque<EventRecord> queue;
    std::array<UInt8, 16> keys{};
    EventModifiers modifiers = 0;
};

// A function-local static is built on first use, so there is no dependence on static
// initialisation order.
EventState& Events() {
    static EventState sState;
    return sState;
}

// Counts 60ths of a second on the steady clock, truncated to 32 bits so it wraps.
UInt32 TicksNow() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 60>>;
    return UInt32(std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// kind < 16 keeps the shift in range; kinds of 16 or more never match a mask.
bool InMask(EventKind kind, EventMask mask) { return kind < 16 && (mask & (1u << kind)) != 0; }

bool IsCancelRequest(const EventRecord& event) {
    if (event.what != keyDown && event.what != autoKey) {
        return false;
    }
    return (event.message & charCodeMask) == 0x1B || IsCmdChar(&event, '.');
}

}  // namespace

const void* GetBuiltInKeyboardLayout() { return kUSLayout.data(); }

// Bits 8-15 of keycode pick a table through the index, bit 7 marks a key going up, and bits 0-6
// are the key. The result is 0 when a dead key starts a sequence.
UInt32 KeyTranslate(const void* transData, UInt16 keycode, UInt32* state) {
    if (transData == nullptr) {
        return 0;
    }
    const auto* data = static_cast<const UInt8*>(transData);
    const UInt8 key = keycode & 0x7F;
    const bool goingUp = (keycode & 0x80) != 0;
    const UInt8 table = data[kTableIndexOffset + (keycode >> 8)];
    const UInt16 tableCount = endian::ReadBig<UInt16>(data + kTableCountOffset);
    // An index entry naming a table past the count gives 0 rather than reading outside the tables.
    if (table >= tableCount) {
        return 0;
    }
    const UInt8 character = data[kTablesOffset + table * kKeysPerTable + key];
    if (goingUp) {
        return character;  // a key going up neither starts nor ends a dead-key sequence
    }

    const std::size_t deadKeysOffset = kTablesOffset + std::size_t(tableCount) * kKeysPerTable;
    const UInt32 pending = state != nullptr ? *state : 0;
    // state holds the offset of the dead-key record that began the sequence; it is cleared first,
    // so the next call starts afresh whatever happens.
    if (pending != 0) {
        // pending is the offset of the dead-key record that started the sequence.
        *state = 0;
        const UInt8* record = data + pending;
        const UInt16 completions = endian::ReadBig<UInt16>(record + 2);
        for (UInt16 i = 0; i < completions; ++i) {
            if (record[4 + 2 * i] == character) {
                return record[4 + 2 * i + 1];
            }
        }
        // With no completion matching, the record's no-match character is returned in bits 16-23
        // and the key's own character in the low byte.
        const UInt8 noMatch = record[4 + 2 * completions + 1];
        return (UInt32(noMatch) << 16) | character;
    }

    // Each record takes 4 + 2c + 2 bytes, so three completions mean 12 bytes; the built-in layout
    // has no records, so this loop does not run for it.
    const UInt16 deadKeyCount = endian::ReadBig<UInt16>(data + deadKeysOffset);
    std::size_t at = deadKeysOffset + 2;
    for (UInt16 i = 0; i < deadKeyCount; ++i) {
        const UInt16 completions = endian::ReadBig<UInt16>(data + at + 2);
        if (data[at] == table && data[at + 1] == key) {
            if (state == nullptr) {
                // Without a state to carry the sequence, the dead key gives the second byte of its
                // no-match pair at once.
                return data[at + 4 + 2 * completions + 1];  // no sequence to remember: the accent alone
            }
            *state = UInt32(at);
            return 0;
        }
        at += 4 + 2 * std::size_t(completions) + 2;
    }
    return character;
}

// Looks without removing anything. The returned modifiers are the current ones, not those at
// posting time, and a miss fills in a null event.
Boolean EventAvail(EventMask eventMask, EventRecord* theEvent) {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    for (const EventRecord& queued : s.queue) {
        if (InMask(queued.what, eventMask)) {
            if (theEvent != nullptr) {
                *theEvent = queued;
                theEvent->modifiers = s.modifiers;
            }
            return true;
        }
    }
    if (theEvent != nullptr) {
        *theEvent = EventRecord{nullEvent, 0, TicksNow(), Point{0, 0}, s.modifiers};
    }
    return false;
}

OSErr PostEvent(EventKind eventNum, UInt32 eventMsg) {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    try {
        // A full queue of 20 drops its oldest event to make room.
        if (s.queue.size() == kQueueCapacity) {
            s.queue.pop_front();
        }
        s.queue.push_back(EventRecord{eventNum, eventMsg, TicksNow(), Point{0, 0}, s.modifiers});
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return noErr;
}

// Scans from the front, removing events in whichMask until the first event in stopMask, which
// stays and ends the scan.
void FlushEvents(EventMask whichMask, EventMask stopMask) {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        if (InMask(it->what, stopMask)) {
            break;
        }
        it = InMask(it->what, whichMask) ? s.queue.erase(it) : std::next(it);
    }
}

void GetKeys(KeyMap theKeys) {
    if (theKeys == nullptr) {
        return;
    }
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    std::memcpy(theKeys, s.keys.data(), s.keys.size());
}

UInt32 GetCurrentKeyModifiers() {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    return s.modifiers;
}

// First compares the event's own character. Then it retranslates the key with the Script Manager's
// layout, keeping the other modifiers but not Command, so Command-period is recognised even when
// Command changed the character.
Boolean IsCmdChar(const EventRecord* event, SInt16 test) {
    if (event == nullptr || (event->modifiers & cmdKey) == 0 || test < 0 || test > 0xFF) {
        return false;
    }
    if ((event->message & charCodeMask) == UInt32(test)) {
        return true;
    }
    const auto* layout = reinterpret_cast<const void*>(GetScriptManagerVariable(smKCHRCache));
    const UInt16 modifiersLessCommand = event->modifiers & 0xFF00 & ~cmdKey;
    // The event's modifier bits 8-15 become the translation's modifier byte, and key-code bits
    // 8-14 become the key.
    const UInt16 keycode = UInt16(modifiersLessCommand | ((event->message & keyCodeMask) >> 8 & 0x7F));
    UInt32 state = 0;
    const UInt32 translated = KeyTranslate(layout, keycode, &state);
    // Both the low byte and the no-match byte in bits 16-23 are compared. state is local, so a
    // dead key gives 0 and its sequence is dropped.
    return UInt32(test) == (translated & 0xFF) || UInt32(test) == ((translated >> 16) & 0xFF);
}

Boolean CheckEventQueueForUserCancel() {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        // IsCmdChar reads the Script Manager, never this state: safe under our lock.
        if (IsCancelRequest(*it)) {
            // Only the first cancel request is removed; the return right after the erase keeps the
            // invalidated iterator from being used.
            s.queue.erase(it);
            return true;
        }
    }
    return false;
}

void SetKeys(const KeyMap keys) {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    // A null map clears every key.
    if (keys == nullptr) {
        s.keys.fill(0);
    } else {
        std::memcpy(s.keys.data(), keys, s.keys.size());
    }
}

void SetCurrentKeyModifiers(EventModifiers modifiers) {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    s.modifiers = modifiers;
}

void ResetEventState() {
    EventState& s = Events();
    std::lock_guard guard(s.lock);
    s.queue.clear();
    s.keys.fill(0);
    s.modifiers = 0;
}

}  // namespace keelward
