#include "FirmwareService.h"

#include "app/shared/FirmwareServiceProtocol.h"
#include "app/shared/Polkit.h"
#include "app/store/FirmwareSecurityStore.h"

#include "base/Wipe.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keelward {
namespace {

// polkit may be waiting for the user to type a password.
constexpr int kAuthorizationTimeoutMs = 10 * 60 * 1000;

// The caller's password bytes, as QtDBus demarshalled them: the one copy this
// process makes (libdbus keeps the message itself). Every holder shares that copy;
// the last one to let go wipes it in place.
class SharedSecret {
public:
    explicit SharedSecret(const QByteArray& bytes) : mBytes(bytes) {}
    ~SharedSecret() {
        if (!mBytes.isEmpty()) Wipe(const_cast<char*>(mBytes.constData()), static_cast<std::size_t>(mBytes.size()));
    }
    SharedSecret(const SharedSecret&) = delete;
    SharedSecret& operator=(const SharedSecret&) = delete;
    std::span<const char> bytes() const { return {mBytes.constData(), static_cast<std::size_t>(mBytes.size())}; }

private:
    QByteArray mBytes;  // shares the data; never detached, so never copied
};

// The answer to `call` for a change that breaks `problem`'s rule.
QDBusMessage RuleError(const QDBusMessage& call, SettingsProblem problem) {
    return call.createErrorReply(QString::fromLatin1(FirmwareServiceRuleError(problem)),
                                 QString::fromUtf8(DescribeSettingsProblem(problem)));
}

}  // namespace

FirmwareService::FirmwareService(std::chrono::milliseconds idleTimeout, QObject* parent) : QObject(parent) {
    mIdle.setSingleShot(true);
    mIdle.setInterval(idleTimeout);
    connect(&mIdle, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
    mIdle.start();
}

qint32 FirmwareService::GetSecuritySettings(quint32& mode, bool& passwordSet) {
    Touch();
    UInt32 read = kNoSecurityMode;
    Boolean set = false;
    SInt32 status = keelward::GetSecurityMode(&read);
    if (status == 0) status = GetPasswordIsSet(&set);
    mode = read;
    passwordSet = set != 0;
    return status;
}

bool FirmwareService::HasRecentBootROM() {
    Touch();
    return keelward::HasRecentBootROM();
}

qint32 FirmwareService::SaveSecuritySettings(const QString& mode, const QString& password,
                                             const QByteArray& newPassword) {
    Touch();
    auto secret = std::make_shared<const SharedSecret>(newPassword);
    // Shares its arguments with this call (clearing them would pull the references
    // above from under this function); the password among them is `secret`'s
    // buffer, wiped in place once the call is answered.
    const QDBusMessage call = message();

    SecuritySettingsChange change;
    if (!mode.isEmpty()) {
        const QByteArray spelling = mode.toLatin1();
        change.mode = SecurityModeFromSpelling(std::string_view(spelling.constData(), spelling.size()));
        if (!change.mode || QString::fromLatin1(spelling) != mode) {
            sendErrorReply(QString::fromLatin1(FirmwareServiceRuleError(SettingsProblem::kUnknownMode)),
                           QString::fromUtf8(DescribeSettingsProblem(SettingsProblem::kUnknownMode)));
            return 0;
        }
    }
    using Password = SecuritySettingsChange::Password;
    if (password == QLatin1String(kFirmwareServiceSetPassword)) {
        change.password = Password::kSet;
        change.newPassword = secret->bytes();
    } else if (password == QLatin1String(kFirmwareServiceClearPassword)) {
        change.password = Password::kClear;
    } else if (password != QLatin1String(kFirmwareServiceKeepPassword)) {
        sendErrorReply(QString::fromLatin1(kFirmwareServiceInvalidArgsError),
                       QStringLiteral("password must be \"keep\", \"set\" or \"clear\""));
        return 0;
    }
    if (change.password != Password::kSet && !newPassword.isEmpty()) {
        sendErrorReply(QString::fromLatin1(kFirmwareServiceInvalidArgsError),
                       QStringLiteral("a new password comes only with \"set\""));
        return 0;
    }
    // The rules that do not depend on what is stored are checked before polkit is
    // asked, so that nobody authenticates for a change that cannot be made; the
    // save checks all of them again against the store.
    if (const SettingsProblem problem = CheckSecuritySettingsChange(change, true);
        problem != SettingsProblem::kSettingsAcceptable) {
        sendErrorReply(QString::fromLatin1(FirmwareServiceRuleError(problem)),
                       QString::fromUtf8(DescribeSettingsProblem(problem)));
        return 0;
    }

    Caller caller{call.service(), 0};
    const QDBusReply<uint> uid = connection().interface()->serviceUid(caller.connection);
    if (!uid.isValid()) {
        sendErrorReply(QString::fromLatin1(kFirmwareServiceAuthorityError), uid.error().message());
        return 0;
    }
    caller.uid = uid.value();
    if (mPending >= kFirmwareServiceMaximumPending ||
        mPendingByConnection.value(caller.connection) >= kFirmwareServiceMaximumPendingPerConnection ||
        mPendingByUser.value(caller.uid) >= kFirmwareServiceMaximumPendingPerUser) {
        sendErrorReply(QString::fromLatin1(kFirmwareServiceTooManyPendingError),
                       QStringLiteral("Too many changes of this caller are waiting for authorization; "
                                      "answer or cancel them first"));
        return 0;
    }
    AuthorizeThenWrite(call, caller, [change, secret](const QDBusMessage& authorized) {
        SettingsProblem problem = SettingsProblem::kSettingsAcceptable;
        const SInt32 status = keelward::SaveSecuritySettings(change, &problem);
        if (problem != SettingsProblem::kSettingsAcceptable) return RuleError(authorized, problem);
        return authorized.createReply(QVariant::fromValue(static_cast<qint32>(status)));
    });
    return 0;  // the delayed reply carries the status
}

void FirmwareService::AuthorizeThenWrite(const QDBusMessage& call, const Caller& caller,
                                         std::function<QDBusMessage(const QDBusMessage&)> write) {
    setDelayedReply(true);
    QDBusConnection bus = connection();
    ++mPending;
    ++mPendingByConnection[caller.connection];
    ++mPendingByUser[caller.uid];
    mIdle.stop();
    // The subject is the caller's own connection, so polkit judges the process that
    // made this call, not whoever it names; polkit prompts only if the caller allows.
    const QDBusMessage check =
        MakeFirmwareSecurityCheck(caller.connection, call.isInteractiveAuthorizationAllowed(), QString());
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(check, kAuthorizationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, call, bus, caller, write = std::move(write)](QDBusPendingCallWatcher* finished) mutable {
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
                    answer = write(call);
                }
                write = nullptr;
                bus.send(answer);
                Release(caller);
            });
}

void FirmwareService::Touch() {
    if (mPending == 0) mIdle.start();
}

void FirmwareService::Release(const Caller& caller) {
    if (--mPendingByConnection[caller.connection] == 0) mPendingByConnection.remove(caller.connection);
    if (--mPendingByUser[caller.uid] == 0) mPendingByUser.remove(caller.uid);
    if (--mPending == 0) mIdle.start();
}

}  // namespace keelward
