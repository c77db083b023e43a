#include "FirmwareServiceRegistry.h"

#include "app/shared/FirmwareServiceProtocol.h"
#include "app/store/FirmwareSecurityStore.h"

#include "base/Wipe.h"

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

constexpr std::string_view kOptionsNode = "/options";
constexpr std::string_view kBootROMNode = "/rom/boot-rom";
// Reads are answered at once; a change may wait for the user at polkit's prompt,
// which the service allows ten minutes.
constexpr int kReadTimeoutMs = 25 * 1000;
constexpr int kWriteTimeoutMs = 11 * 60 * 1000;

IOReturn StatusOfError(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (name == QLatin1String(kFirmwareServiceNotAuthorizedError)) return kFirmwareServiceNotAuthorizedErr;
    if (name == QLatin1String(kFirmwareServiceAuthorityError)) return kFirmwareServiceAuthorityErr;
    if (name == QLatin1String(kFirmwareServiceTooManyPendingError)) return kFirmwareServiceBusyErr;
    for (const auto& [rule, error] : kFirmwareServiceRuleErrors) {
        if (name == QLatin1String(error)) return kIOReturnBadArgument;
    }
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
    if (length > static_cast<CFIndex>(text.size())) return std::nullopt;
    for (CFIndex i = 0; i < length; ++i) {
        const std::optional<UInt8> byte = CFUnicodeToMacRoman(CFStringGetCharacterAtIndex(string, i));
        if (!byte) return std::nullopt;
        text[static_cast<std::size_t>(i)] = static_cast<char>(*byte);
    }
    return static_cast<std::size_t>(length);
}

class FirmwareServiceRegistry final : public RegistryBackend {
public:
    kern_return_t Open() override {
        if (!QDBusConnection::systemBus().isConnected()) return kFirmwareServiceUnavailableErr;
        const QDBusMessage reply = Call(QStringLiteral("HasRecentBootROM"), {}, kReadTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage ? kIOReturnSuccess : StatusOfError(reply);
    }

    bool HasNode(std::string_view path) override { return path == kOptionsNode || path == kBootROMNode; }

    kern_return_t CopyPropertyValue(std::string_view path, std::string_view name, CFTypeRef& out) override {
        out = nullptr;
        if (path == kBootROMNode && name == kSecurityModesProperty) {
            const QDBusMessage reply = Call(QStringLiteral("HasRecentBootROM"), {}, kReadTimeoutMs);
            if (reply.type() != QDBusMessage::ReplyMessage) return StatusOfError(reply);
            if (!reply.arguments().value(0).toBool()) return kIOReturnNotFound;
            // Only the property's presence means anything.
            out = CFDataCreate(kCFAllocatorDefault, nullptr, 0);
            return out != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
        }
        // The service never gives the password away, not even encoded.
        if (path == kOptionsNode && name == kSecurityPasswordProperty) return kIOReturnNotPermitted;
        if (path != kOptionsNode || name != kSecurityModeProperty) return kIOReturnNotFound;
        const QDBusMessage reply = Call(QStringLiteral("GetSecuritySettings"), {}, kReadTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) return StatusOfError(reply);
        if (reply.arguments().size() != 3) return kIOReturnError;
        const SInt32 status = reply.arguments().at(0).toInt();
        const UInt32 mode = reply.arguments().at(1).toUInt();
        if (status != 0) return status;
        if (mode >= kSecurityModeSpellings.size()) return kIOReturnError;
        out = CFStringCreateWithCString(kCFAllocatorDefault, kSecurityModeSpellings[mode], kCFStringEncodingMacRoman);
        return out != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
    }

    // The mode and the password of one batch travel in one SaveSecuritySettings call:
    // one authorization, one transaction in the service.
    kern_return_t SetProperties(std::string_view path, std::span<const RegistryPropertyChange> changes) override {
        if (path != kOptionsNode) return kIOReturnNotPermitted;
        QString mode;
        QString password = QString::fromLatin1(kFirmwareServiceKeepPassword);
        std::array<char, kMaximumPasswordLength> text;
        const WipeOnExit wipeText(text);
        std::size_t passwordLength = 0;
        for (const RegistryPropertyChange& change : changes) {
            std::array<char, kMaximumPasswordLength> value;
            const WipeOnExit wipeValue(value);
            const std::optional<std::size_t> length = MacRomanText(change.value, value);
            if (!length) return kIOReturnBadArgument;
            if (change.name == kSecurityModeProperty) {
                mode = QString::fromLatin1(value.data(), static_cast<qsizetype>(*length));
            } else if (change.name == kSecurityPasswordProperty) {
                // The store hands over the stored (encoded) form; the service takes
                // the password as typed and encodes it itself.
                std::copy_n(value.begin(), *length, text.begin());
                XORBlockWithoutKey(static_cast<UInt32>(*length), text.data());
                passwordLength = *length;
                password =
                    QString::fromLatin1(*length == 0 ? kFirmwareServiceClearPassword : kFirmwareServiceSetPassword);
            } else {
                // The service changes the two security variables and nothing else.
                return kIOReturnNotPermitted;
            }
        }
        QByteArray plain(text.data(), static_cast<qsizetype>(passwordLength));
        const kern_return_t status = Write(QStringLiteral("SaveSecuritySettings"), {mode, password, plain});
        if (!plain.isEmpty()) Wipe(plain.data(), static_cast<std::size_t>(plain.size()));
        return status;
    }

private:
    static QDBusMessage Call(const QString& method, const QVariantList& arguments, int timeoutMs) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFirmwareServiceName),
                                                           QString::fromLatin1(kFirmwareServicePath),
                                                           QString::fromLatin1(kFirmwareServiceInterface), method);
        call.setArguments(arguments);
        // Lets polkit prompt this process's user for the change.
        call.setInteractiveAuthorizationAllowed(true);
        return QDBusConnection::systemBus().call(call, QDBus::Block, timeoutMs);
    }

    static kern_return_t Write(const QString& method, const QVariantList& arguments) {
        const QDBusMessage reply = Call(method, arguments, kWriteTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) return StatusOfError(reply);
        return reply.arguments().value(0).toInt();
    }
};

}  // namespace

std::shared_ptr<RegistryBackend> MakeFirmwareServiceRegistry() { return std::make_shared<FirmwareServiceRegistry>(); }

}  // namespace keelward
