/*
 * Implements the registry backend by turning reads and writes of two firmware nodes into blocking
 * system-bus calls to the firmware service. Open probes the service, CopyProperty maps its answers
 * to CoreFoundation values, and SetProperty turns a string value into Mac OS Roman bytes in a
 * stack buffer wiped on every return. StatusOfError turns D-Bus failures into the status codes the
 * callers test. The class keeps no state between calls.
 */
#include "FirmwareServiceRegistry.h"

#include "FirmwareSecurityStore.h"
#include "FirmwareServiceProtocol.h"

#include <keelward/Wipe.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace keelward {
namespace {

// HasNode reports exactly these two nodes.
constexpr std::string_view kOptionsNode = "/options";
constexpr std::string_view kBootROMNode = "/rom/boot-rom";
// Reads are answered at once; a change may wait for the user at polkit's prompt,
// which the service allows ten minutes.
constexpr int kReadTimeoutMs = 25 * 1000;
// 11 × 60 × 1000 = 660000 ms, a minute beyond the service's ten, so the window does not give up
// while the service is still waiting on polkit.
constexpr int kWriteTimeoutMs = 11 * 60 * 1000;

// The service's own error names are matched first. Transport failures then mean the service is
// unreachable, a bus-policy refusal counts as not authorized, and anything else is a generic
// error.
IOReturn StatusOfError(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (name == QLatin1String(kFirmwareServiceNotAuthorizedError)) return kFirmwareServiceNotAuthorizedErr;
    if (name == QLatin1String(kFirmwareServiceAuthorityError)) return kFirmwareServiceAuthorityErr;
    switch (QDBusError(reply).type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::NoReply:
        case QDBusError::NoServer:
        case QDBusError::Disconnected:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            return kFirmwareServiceUnavailableErr;
        case QDBusError::AccessDenied:
            return kFirmwareServiceNotAuthorizedErr;
        default:
            return kIOReturnError;
    }
}

// Reads the string `value` into `text` in Mac OS Roman, a character at a time so
// that no copy is left behind but `text`. Returns its length; nothing when `value`
// is no string, does not fit, or holds a character Mac OS Roman lacks.
std::optional<std::size_t> MacRomanText(CFTypeRef value, std::span<char> text) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    const auto string = static_cast<CFStringRef>(value);
    const CFIndex length = CFStringGetLength(string);
    // CFStringGetLength counts UTF-16 units, so a 100-character value fails against the 99-byte
    // buffer before any byte is written.
    if (length > static_cast<CFIndex>(text.size())) return std::nullopt;
    for (CFIndex i = 0; i < length; ++i) {
        const std::optional<UInt8> byte = CFUnicodeToMacRoman(CFStringGetCharacterAtIndex(string, i));
        // Bytes already written stay in text; the caller's WipeOnExit clears them.
        if (!byte) return std::nullopt;
        text[static_cast<std::size_t>(i)] = static_cast<char>(*byte);
    }
    return static_cast<std::size_t>(length);
}

class FirmwareServiceRegistry final : public RegistryBackend {
public:
    kern_return_t Open() override {
        // Without a system bus connection there is no point in calling.
        if (!QDBusConnection::systemBus().isConnected()) return kFirmwareServiceUnavailableErr;
        // Any reply, true or false, proves the service answers; only an error fails Open.
        const QDBusMessage reply = Call(QStringLiteral("HasRecentBootROM"), {}, kReadTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage ? kIOReturnSuccess : StatusOfError(reply);
    }

    bool HasNode(std::string_view path) override { return path == kOptionsNode || path == kBootROMNode; }

    CFTypeRef CopyProperty(std::string_view path, std::string_view name) override {
        if (path == kBootROMNode && name == kSecurityModesProperty) {
            const QDBusMessage reply = Call(QStringLiteral("HasRecentBootROM"), {}, kReadTimeoutMs);
            // A failed call and a false answer both leave the property absent.
            if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) return nullptr;
            // Only the property's presence means anything.
            return CFDataCreate(kCFAllocatorDefault, nullptr, 0);
        }
        if (path != kOptionsNode || name != kSecurityModeProperty) return nullptr;
        const QDBusMessage reply = Call(QStringLiteral("GetSecurityMode"), {}, kReadTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return nullptr;
        const SInt32 status = reply.arguments().at(0).toInt();
        const UInt32 mode = reply.arguments().at(1).toUInt();
        // The mode indexes kSecurityModeSpellings, so a nonzero status or an out-of-range index
        // gives no property. Under the Create rule, the caller owns the returned string.
        if (status != 0 || mode >= kSecurityModeSpellings.size()) return nullptr;
        return CFStringCreateWithCString(kCFAllocatorDefault, kSecurityModeSpellings[mode], kCFStringEncodingMacRoman);
    }

    kern_return_t SetProperty(std::string_view path, std::string_view name, CFTypeRef value) override {
        if (path != kOptionsNode) return kIOReturnNotPermitted;
        // Holds at most 99 bytes, so longer values are refused as bad arguments; WipeOnExit clears
        // it on every path.
        std::array<char, kFirmwareServiceMaximumPasswordLength> text;
        const WipeOnExit wipeText(text);
        const std::optional<std::size_t> length = MacRomanText(value, text);
        if (!length) return kIOReturnBadArgument;
        const std::string_view bytes(text.data(), *length);

        if (name == kSecurityModeProperty) {
            // The mode sent is the spelling's position; a spelling found at index 2 sends mode 2.
            const auto spelling = std::find(kSecurityModeSpellings.begin(), kSecurityModeSpellings.end(), bytes);
            if (spelling == kSecurityModeSpellings.end()) return kIOReturnBadArgument;
            const auto mode = static_cast<quint32>(spelling - kSecurityModeSpellings.begin());
            return Write(QStringLiteral("SetSecurityMode"), {QVariant::fromValue(mode)});
        }
        if (name == kSecurityPasswordProperty) {
            QByteArray encoded(bytes.data(), static_cast<qsizetype>(bytes.size()));
            const kern_return_t status = Write(QStringLiteral("SetSecurityPassword"), {encoded});
            // The byte-array copy made for the call is wiped once the service has answered.
            Wipe(encoded.data(), static_cast<std::size_t>(encoded.size()));
            return status;
        }
        // The service changes the two security variables and nothing else.
        return kIOReturnNotPermitted;
    }

private:
    static QDBusMessage Call(const QString& method, const QVariantList& arguments, int timeoutMs) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFirmwareServiceName),
                                                           QString::fromLatin1(kFirmwareServicePath),
                                                           QString::fromLatin1(kFirmwareServiceInterface), method);
        call.setArguments(arguments);
        // Lets polkit prompt this process's user for the change.
        call.setInteractiveAuthorizationAllowed(true);
        // Blocks the calling thread until a reply or the timeout; a timeout comes back as an error
        // message that StatusOfError reads.
        return QDBusConnection::systemBus().call(call, QDBus::Block, timeoutMs);
    }

    static kern_return_t Write(const QString& method, const QVariantList& arguments) {
        const QDBusMessage reply = Call(method, arguments, kWriteTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) return StatusOfError(reply);
        return reply.arguments().value(0).toInt();
    }
};

}  // namespace

// The backend holds no state, so every instance behaves alike.
std::shared_ptr<RegistryBackend> MakeFirmwareServiceRegistry() { return std::make_shared<FirmwareServiceRegistry>(); }

}  // namespace keelward
