/*
 * Asks polkit, over the system D-Bus, whether this process may perform kFirmwareSecurityAction,
 * and turns the reply into an AuthorizationOutcome. RequestAuthorization sends one asynchronous
 * CheckAuthorization and keeps its completion in mDone and its watcher in mPending. Finish is the
 * only place that clears mPending and calls mDone. CancelAuthorization and the destructor use
 * mCancellationId to name the call still waiting. RevokeAuthorization acts on the same subject the
 * check named, which is this connection's unique bus name.
 */
#include "PolkitAuthority.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

#include <limits>

namespace keelward {
namespace {

// The user may take as long as they like over the password prompt.
constexpr int kNoTimeout = std::numeric_limits<int>::max();

}  // namespace

// The polkit types are registered before any call marshals a subject or reads a result.
PolkitAuthority::PolkitAuthority(QObject* parent) : QObject(parent) { RegisterPolkitTypes(); }

PolkitAuthority::~PolkitAuthority() { CancelAuthorization(); }

void PolkitAuthority::CancelAuthorization() {
    // With nothing pending there is no call to cancel. The reply to an actual cancellation still
    // arrives through Finish.
    if (mPending == nullptr) return;
    QDBusMessage cancel = MakePolkitCall(QStringLiteral("CancelCheckAuthorization"));
    cancel << mCancellationId;
    // NoBlock sends the message without waiting for polkit's reply.
    QDBusConnection::systemBus().call(cancel, QDBus::NoBlock);
}

void PolkitAuthority::RevokeAuthorization() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    QDBusMessage revoke = MakePolkitCall(QStringLiteral("RevokeTemporaryAuthorizations"));
    // The subject is the same unique bus name the check sent, so the revocation covers what that
    // check was granted.
    revoke << QVariant::fromValue(BusNameSubject(bus.baseService()));
    bus.call(revoke, QDBus::NoBlock);
}

// The domain name is the action identifier itself.
QString PolkitAuthority::DomainName() const { return QString::fromLatin1(kFirmwareSecurityAction); }

void PolkitAuthority::RequestAuthorization(Completion done) {
    // A second request leaves the first one alone and is answered kCancelled at once.
    if (mPending != nullptr) {
        done(AuthorizationOutcome::kCancelled);
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        done(AuthorizationOutcome::kUnavailable);
        return;
    }

    // The subject is this process, named by its unique connection on the bus: the
    // firmware service asks about the same subject before each write.
    mCancellationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Each request gets a fresh identifier, which CancelAuthorization passes back to polkit.
    const QDBusMessage check = MakeFirmwareSecurityCheck(bus.baseService(), true, mCancellationId);

    mDone = std::move(done);
    // The watcher is a child of this object, and mPending is a QPointer that becomes null if the
    // watcher is deleted.
    mPending = new QDBusPendingCallWatcher(bus.asyncCall(check, kNoTimeout), this);
    connect(mPending, &QDBusPendingCallWatcher::finished, this, &PolkitAuthority::Finish);
}

void PolkitAuthority::Finish(QDBusPendingCallWatcher* watcher) {
    // deleteLater keeps the watcher alive until the reply below has been read.
    watcher->deleteLater();
    mPending = nullptr;
    const QDBusPendingReply<PolkitAuthorizationResult> reply = *watcher;
    AuthorizationOutcome outcome = AuthorizationOutcome::kUnavailable;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        // Errors that match neither check below stay kUnavailable.
        if (error.name() == QLatin1String(kPolkitCancelledError)) {
            outcome = AuthorizationOutcome::kCancelled;
        } else if (error.message().contains(QLatin1String(kFirmwareSecurityAction)) &&
                   error.message().contains(QLatin1String("not registered"))) {
            // polkit has no error name of its own for an action it does not know.
            outcome = AuthorizationOutcome::kNotRegistered;
        }
    } else {
        const PolkitAuthorizationResult& result = reply.value();
        if (result.isAuthorized) {
            outcome = AuthorizationOutcome::kAuthorized;
        } else if (result.details.contains(QStringLiteral("polkit.dismissed"))) {
            outcome = AuthorizationOutcome::kCancelled;
        } else if (result.isChallenge) {
            outcome = AuthorizationOutcome::kNoAgent;
        } else {
            outcome = AuthorizationOutcome::kDenied;
        }
    }
    // The completion is moved out first, so that a new RequestAuthorization made from inside it
    // can store its own without being overwritten.
    Completion done = std::move(mDone);
    mDone = nullptr;
    if (done) done(outcome);
}

}  // namespace keelward
