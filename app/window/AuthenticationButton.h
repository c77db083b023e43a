// The lock that guards the window's controls. Clicking it while locked asks its
// authority, and says so until the answer comes; clicking again then cancels the
// request. Only an authorization unlocks it; any other answer but a cancellation
// is told in an alert. Clicking it while unlocked locks it and revokes what the
// authorization left behind. Both changes are signalled.
#pragma once

#include "Authority.h"

#include <QString>
#include <QToolButton>

#include <memory>

namespace keelward {

// The directory domain an administrator authenticated in: here, what the
// authority authorized.
struct AuthenticationDomain {
    QString name;
};

class AuthenticationButton final : public QToolButton {
    Q_OBJECT

public:
    // Starts locked, asking the system's authority (polkit).
    explicit AuthenticationButton(QWidget* parent = nullptr);
    ~AuthenticationButton() override;

    // Replaces the authority asked on the next click (tests; a request still
    // pending is dropped). Must not be null.
    void setAuthority(std::unique_ptr<Authority> authority);

    bool isAuthenticated() const { return mAuthenticated; }
    // Whether a request to the authority is waiting for its answer.
    bool isAuthorizing() const { return mAuthorizing; }

signals:
    // Unlocked after a successful authentication in `domain`. The user name and
    // password are empty when the authority does not disclose them.
    void authenticated(const keelward::AuthenticationDomain& domain, const QString& userName, const QString& password);
    // Locked again.
    void deauthenticated();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Toggle();
    void Finish(AuthorizationOutcome outcome);
    void UpdateAppearance();

    std::unique_ptr<Authority> mAuthority;
    bool mAuthenticated = false;
    bool mAuthorizing = false;
};

}  // namespace keelward
