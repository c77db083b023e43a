#include "FirmwareService.h"

#include "FirmwareSecurityStore.h"
#include "FirmwareServiceProtocol.h"
#include "Polkit.h"

#include <keelward/Wipe.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cstring>
#include <memory>
#include <string>

namespace keelward {
namespace {

// polkit may be waiting for the user to type a password.
constexpr int kAuthorizationTimeoutMs = 10 * 60 * 1000;

// A password's bytes, wiped when the last holder lets go.
class SecretBytes {
public:
    explicit SecretBytes(const QByteArray& bytes) : bytes_(bytes.constData(), static_cast<std::size_t>(bytes.size())) {}
    ~SecretBytes() { Wipe(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const char* c_str() const { return bytes_.c_str(); }

private:
    std::string bytes_;
};

}  // namespace

FirmwareService::FirmwareService(std::chrono::milliseconds idleTimeout, QObject* parent) : QObject(parent) {
    idle_.setSingleShot(true);
    idle_.setInterval(idleTimeout);
    connect(&idle_, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
    idle_.start();
}

qint32 FirmwareService::GetSecurityMode(quint32& mode) {
    Touch();
    UInt32 read = kNoSecurityMode;
    const SInt32 status = keelward::GetSecurityMode(&read);
    mode = read;
    return status;
}

bool FirmwareService::HasRecentBootROM() {
    Touch();
    return keelward::HasRecentBootROM();
}

qint32 FirmwareService::SetSecurityMode(quint32 mode) {
    Touch();
    AuthorizeThenWrite([mode] { return static_cast<SInt32>(SaveMode(mode)); });
    return 0;  // the delayed reply carries the status
}

qint32 FirmwareService::SetSecurityPassword(const QByteArray& encoded) {
    Touch();
    // QtDBus gave this call the only copy of the bytes; the caller's message keeps
    // sharing it, so it is wiped in place once taken.
    auto secret = std::make_shared<const SecretBytes>(encoded);
    if (!encoded.isEmpty()) Wipe(const_cast<char*>(encoded.constData()), static_cast<std::size_t>(encoded.size()));
    const bool wellFormed = !encoded.isEmpty() &&
                            static_cast<std::size_t>(encoded.size()) <= kFirmwareServiceMaximumPasswordLength &&
                            std::strlen(secret->c_str()) == static_cast<std::size_t>(encoded.size());
    if (!wellFormed) return kIOReturnBadArgument;
    AuthorizeThenWrite([secret] { return SaveOpenFirmwareProperty(kSecurityPasswordProperty, secret->c_str()); });
    return 0;
}

void FirmwareService::AuthorizeThenWrite(std::function<SInt32()> write) {
    setDelayedReply(true);
    // The answer needs the call's sender and serial, not its arguments: the copy
    // kept while polkit asks holds no password (only `write` does, wiped).
    QDBusMessage call = message();
    call.setArguments({});
    QDBusConnection bus = connection();
    ++pending_;
    idle_.stop();
    // The subject is the caller's own connection, so polkit judges the process that
    // made this call, not whoever it names; polkit prompts only if the caller allows.
    const QDBusMessage check =
        MakeFirmwareSecurityCheck(call.service(), call.isInteractiveAuthorizationAllowed(), QString());
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(check, kAuthorizationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, call, bus, write = std::move(write)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<PolkitAuthorizationResult> reply = *finished;
                QDBusMessage answer;
                if (reply.isError()) {
                    answer = call.createErrorReply(QString::fromLatin1(kFirmwareServiceAuthorityError),
                                                   reply.error().message());
                } else if (!reply.value().isAuthorized) {
                    answer = call.createErrorReply(
                        QString::fromLatin1(kFirmwareServiceNotAuthorizedError),
                        QStringLiteral("Not authorized to change the firmware security settings"));
                } else {
                    answer = call.createReply(QVariant::fromValue(static_cast<qint32>(write())));
                }
                write = nullptr;
                bus.send(answer);
                Release();
            });
}

void FirmwareService::Touch() {
    if (pending_ == 0) idle_.start();
}

void FirmwareService::Release() {
    if (--pending_ == 0) idle_.start();
}

}  // namespace keelward
