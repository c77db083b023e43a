// The system's authority: polkit, asked over the system D-Bus whether this process
// may perform kFirmwareSecurityAction (administrator authentication, kept for a
// short time; see org.keelward.Keelward.policy).
#pragma once

#include "Authority.h"
#include "app/shared/Polkit.h"

#include <QObject>
#include <QPointer>

class QDBusPendingCallWatcher;

namespace keelward {

class PolkitAuthority final : public QObject, public Authority {
    Q_OBJECT

public:
    explicit PolkitAuthority(QObject* parent = nullptr);
    // Cancels a request still waiting for the user.
    ~PolkitAuthority() override;

    // Calls CheckAuthorization with user interaction allowed. A dismissed prompt
    // and a cancellation are kCancelled; a refusal kDenied; an answer that an
    // administrator could authorize but no agent asked kNoAgent; polkit's failure
    // naming an unknown action kNotRegistered; no system bus, no polkit service or
    // any other error reply kUnavailable. A request made while one is pending is
    // answered kCancelled at once.
    void RequestAuthorization(Completion done) override;
    // CancelCheckAuthorization of the pending call.
    void CancelAuthorization() override;
    // RevokeTemporaryAuthorizations for this process's bus name.
    void RevokeAuthorization() override;
    QString DomainName() const override;

private:
    void Finish(QDBusPendingCallWatcher* watcher);

    QPointer<QDBusPendingCallWatcher> mPending;
    Completion mDone;
    QString mCancellationId;
};

}  // namespace keelward
