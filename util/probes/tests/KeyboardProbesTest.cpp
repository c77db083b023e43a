/*
 * Tests the keyboard and event probes against the simulated Carbon state. Key events are built by
 * packing the key code and character into the event message, held keys are written into a KeyMap
 * through SetKeys, and queued events are posted with PostEvent. The cases pin which bits of the
 * message, the modifiers and the key map each probe reads. They include a key layout supplied
 * through a Script Manager variable and cancel events taken from the event queue.
 */
#include <keelward/probes/KeyboardProbes.h>

#include "testsupport/CarbonStateTest.h"
#include <keelward/platform/Carbon/Carbon.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace keelward {
namespace {

using KeyboardProbes = test::CarbonStateTest;

// Packs the message the way the probes read it: character in bits 0-7, key code in bits 8-15,
// upperBits from bit 16 up. For example, key 0x35 with character 0x1B gives 0x351B.
EventRecord KeyEvent(UInt8 keyCode, UInt8 character, EventModifiers modifiers, UInt32 upperBits = 0) {
    return EventRecord{keyDown, upperBits << 16 | UInt32(keyCode) << 8 | character, 0, Point{0, 0}, modifiers};
}

// Builds a fresh map holding only these keys, so keys from an earlier call are released. Key k
// sets bit k % 8 of byte k / 8; for example, 57 sets 0x02 in byte 7.
void HoldKeys(std::initializer_list<UInt16> keyCodes) {
    KeyMap keys{};
    for (UInt16 key : keyCodes) {
        keys[key / 8] |= UInt8(1u << (key % 8));
    }
    SetKeys(keys);
}

TEST_F(KeyboardProbes, EscapeIsKeyCode0x35WithCharacter0x1BWhateverTheUpperBits) {
    struct Case {
        UInt32 message;
        Boolean escape;
    };
    // Only the low 16 bits matter: the upper bits are ignored, and both key code 0x35 and
    // character 0x1B are required. IsCancelEvent agrees on every case because none has Command
    // held.
    for (const Case& c : {Case{0x0000351B, 1}, Case{0xFFFF351B, 1}, Case{0x0000001B, 0}, Case{0x0000341B, 0},
                          Case{0x00003500, 0}, Case{0x0001351A, 0}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.message);
        const EventRecord event{keyDown, c.message, 0, Point{0, 0}, 0};
        EXPECT_EQ(IsEscapeKeyEvent(&event), c.escape);
        EXPECT_EQ(IsCancelEvent(&event), c.escape);
    }
}

TEST_F(KeyboardProbes, CancelIsEscapeOrCommandPeriod) {
    const EventRecord commandPeriod = KeyEvent(0x2F, '.', cmdKey);
    const EventRecord period = KeyEvent(0x2F, '.', 0);
    const EventRecord commandComma = KeyEvent(0x2B, ',', cmdKey);
    const EventRecord escape = KeyEvent(0x35, 0x1B, 0);
    EXPECT_EQ(IsCancelEvent(&commandPeriod), 1);
    EXPECT_EQ(IsCancelEvent(&escape), 1);
    EXPECT_EQ(IsCancelEvent(&period), 0);
    EXPECT_EQ(IsCancelEvent(&commandComma), 0);
}

TEST_F(KeyboardProbes, CommandKeyTranslatesTheKeyWithTheOtherModifiers) {
    struct Case {
        SInt16 character;
        EventRecord event;
        Boolean expected;
    };
    // The key code is translated with the modifiers other than Command, and the message's
    // character is ignored. Key 0x0C gives 'q', or 'Q' with Shift, and key 0x2C with Shift gives
    // '?'. The low modifier byte (0x00FF) is dropped before translating.
    const Case cases[] = {
        {'q', KeyEvent(0x0C, 'q', cmdKey), 1},
        {'Q', KeyEvent(0x0C, 'q', cmdKey), 0},
        {'Q', KeyEvent(0x0C, 'Q', cmdKey | shiftKey), 1},
        {'q', KeyEvent(0x0C, 'Q', cmdKey | shiftKey), 0},
        {'?', KeyEvent(0x2C, '/', cmdKey | shiftKey), 1},
        {'q', KeyEvent(0x0C, 'q', shiftKey), 0},                 // no Command
        {'q', KeyEvent(0x0C, 'x', cmdKey), 1},                   // the key counts, not the character
        {'q', KeyEvent(0x0C, 'q', cmdKey | UInt16(0x00FF)), 1},  // low modifier bits are dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "char " << c.character << ", modifiers " << std::hex << c.event.modifiers
                                          << ", message " << c.event.message);
        EXPECT_EQ(IsCommandKey(c.character, &c.event), c.expected);
    }
}

TEST_F(KeyboardProbes, UnmodifiedEventCharIgnoresTheModifiersAndIsSigned) {
    const EventRecord shiftedA = KeyEvent(0x00, 'A', shiftKey | cmdKey);
    const EventRecord escape = KeyEvent(0x35, 0x1B, controlKey);
    // Shift and Command are ignored, so key 0x00 translates to 'a'.
    EXPECT_EQ(GetUnmodifiedEventChar(&shiftedA), 'a');
    EXPECT_EQ(GetUnmodifiedEventChar(&escape), 0x1B);

    // A layout of the program's own, read through Script Manager variable 38: key 1
    // gives 0xA7, a character above 0x7F.
    std::array<UInt8, 260 + 128 + 2> layout{};
    layout[259] = 1;  // one table, chosen for every modifier byte
    layout[260 + 1] = 0xA7;
    EXPECT_EQ(SetScriptManagerVariable(smKCHRCache, reinterpret_cast<long>(layout.data())), 0);
    const EventRecord key1 = KeyEvent(0x01, 's', 0);
    // 0xA7 comes back as the signed value -89 (0xA7 - 256).
    EXPECT_EQ(GetUnmodifiedEventChar(&key1), SInt8(-89));
}

TEST_F(KeyboardProbes, EditKeys) {
    struct Case {
        SInt16 character;
        SInt16 key;
        UInt16 modifiers;
        Boolean expected;
    };
    // Characters 0x1C-0x1F and 0x08 count, as does 0x3500, whose high byte is 0x35, while 0x35 and
    // 0x7F do not. Keys 0x7A00, 0x7800, 0x6300 and 0x7600 count, but 0x7A and 0x6000 do not.
    // Command with x, c or v in either case counts, but z does not, nor any of them without
    // Command, nor a character with bits above the low byte.
    const Case cases[] = {
        {0x1C, 0, 0, 1},     {0x1D, 0, 0, 1},     {0x1E, 0, 0, 1},       {0x1F, 0, 0, 1},
        {0x08, 0, 0, 1},     {0x3500, 0, 0, 1},   {0x35, 0, 0, 0},       {0x7F, 0, 0, 0},
        {0, 0x7A00, 0, 1},   {0, 0x7800, 0, 1},   {0, 0x6300, 0, 1},     {0, 0x7600, 0, 1},
        {0, 0x7A, 0, 0},     {0, 0x6000, 0, 0},   {'x', 0, cmdKey, 1},   {'X', 0, cmdKey, 1},
        {'c', 0, cmdKey, 1}, {'C', 0, cmdKey, 1}, {'v', 0, cmdKey, 1},   {'V', 0, cmdKey, 1},
        {'z', 0, cmdKey, 0}, {'X', 0, 0, 0},      {'X', 0, shiftKey, 0}, {'X' + 0x100, 0, cmdKey, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "char " << c.character << ", key " << c.key << ", modifiers " << c.modifiers);
        EXPECT_EQ(IsEditKey(c.character, c.key, c.modifiers), c.expected);
    }
}

TEST_F(KeyboardProbes, HexKeyValues) {
    struct Case {
        SInt16 character;
        SInt16 value;
    };
    // Only 0-9, a-f and A-F map to values. Their ASCII neighbours (/ : @ G ` g), 0, 0xFF and -1
    // give -1.
    for (const Case& c : {Case{'0', 0}, Case{'9', 9}, Case{'a', 10}, Case{'A', 10}, Case{'f', 15}, Case{'F', 15},
                          Case{'g', -1}, Case{'G', -1}, Case{' ', -1}, Case{'/', -1}, Case{':', -1}, Case{'`', -1},
                          Case{'@', -1}, Case{0, -1}, Case{0xFF, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(GetHexKeyValue(c.character), c.value);
    }
}

TEST_F(KeyboardProbes, KeyMapBits) {
    KeyMap keys{};
    // Byte 7, bit 2 is key 58 (7 * 8 + 2). Key 128 lies past the map, and a null map answers 0.
    keys[7] = 0x04;
    EXPECT_EQ(IsKeyPressedFast(keys, 58), 1);
    EXPECT_EQ(IsKeyPressedFast(keys, 56), 0);
    EXPECT_EQ(IsKeyPressedFast(keys, 57), 0);
    EXPECT_EQ(IsKeyPressedFast(keys, 59), 0);
    EXPECT_EQ(IsKeyPressedFast(keys, 128), 0);
    EXPECT_EQ(IsKeyPressedFast(nullptr, 58), 0);

    EXPECT_EQ(IsAnyKeyDown(), 0);
    EXPECT_EQ(IsCapsLockKeyDown(), 0);
    HoldKeys({57});
    // Returns the raw masked bit of key 57 (0x02), not 1.
    EXPECT_EQ(IsCapsLockKeyDown(), 2);
    EXPECT_EQ(IsAnyKeyDown(), 1);
    EXPECT_EQ(IsShiftKeyDown(), 0);

    struct Case {
        UInt16 key;
        Boolean (*probe)();
    };
    for (const Case& c : {Case{56, IsShiftKeyDown}, Case{58, IsOptionKeyDown}, Case{59, IsControlKeyDown}}) {
        SCOPED_TRACE(c.key);
        HoldKeys({c.key});
        EXPECT_EQ(c.probe(), 1);
        EXPECT_EQ(IsKeyPressed(c.key), 1);
        EXPECT_EQ(IsKeyPressed(UInt16(c.key + 1)), 0);
        // c.key ^ 1 is the key in the same byte that differs in bit 0 (56 and 57, 58 and 59), so a
        // probe testing the wrong bit would fail here.
        HoldKeys({UInt16(c.key ^ 1)});  // the neighbour only
        EXPECT_EQ(c.probe(), 0);
    }
    // Keys 127 and 0, at the two ends of the map, both count for IsAnyKeyDown.
    HoldKeys({127});
    EXPECT_EQ(IsAnyKeyDown(), 1);
    EXPECT_EQ(IsKeyPressed(127), 1);
    HoldKeys({0});
    EXPECT_EQ(IsAnyKeyDown(), 1);
}

TEST_F(KeyboardProbes, ModifierKeysAreTheOnesHeldNowEvenWithAnEventQueued) {
    // The event queued under Shift must not affect the answers: IsModifierKeyDown reads the
    // modifiers held now and says yes if any requested bit is held. A mask of 0 answers no even
    // with every modifier held.
    SetCurrentKeyModifiers(shiftKey);
    EXPECT_EQ(PostEvent(keyDown, 0x0C71), 0);  // queued while Shift was held
    SetCurrentKeyModifiers(cmdKey | optionKey);
    EXPECT_EQ(IsModifierKeyDown(cmdKey), 1);
    EXPECT_EQ(IsModifierKeyDown(shiftKey | optionKey), 1);
    EXPECT_EQ(IsModifierKeyDown(shiftKey), 0);
    EXPECT_EQ(IsModifierKeyDown(0), 0);
    SetCurrentKeyModifiers(0xFFFF);
    EXPECT_EQ(IsModifierKeyDown(0), 0);
}

TEST_F(KeyboardProbes, UserCancelInTheQueue) {
    // The queue is scanned for a cancel event. A plain 'q' does not count, while Command-period
    // posted with Command held does, and it is reported only once. Escape (0x351B) counts without
    // any modifier.
    EXPECT_EQ(CheckEventQueueForUserCancelCompat(), 0);
    EXPECT_EQ(PostEvent(keyDown, 0x0C71), 0);  // "q"
    EXPECT_EQ(CheckEventQueueForUserCancelCompat(), 0);
    SetCurrentKeyModifiers(cmdKey);
    EXPECT_EQ(PostEvent(keyDown, 0x2F2E), 0);  // Command-period
    SetCurrentKeyModifiers(0);
    EXPECT_EQ(CheckEventQueueForUserCancelCompat(), 1);
    EXPECT_EQ(CheckEventQueueForUserCancelCompat(), 0);  // reported once
    EXPECT_EQ(PostEvent(keyDown, 0x351B), 0);
    EXPECT_EQ(CheckEventQueueForUserCancelCompat(), 1);
}

}  // namespace
}  // namespace keelward
