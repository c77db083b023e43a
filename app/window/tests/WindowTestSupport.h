// Shared pieces of the window's tests: a presenter that records alerts instead of
// showing them, an authority with a scripted answer, and a launched window over an
// in-memory registry.
#pragma once

#include "app/window/Alerts.h"
#include "app/window/Application.h"
#include "app/window/ApplicationMain.h"
#include "app/window/Authority.h"

#include "testsupport/InMemoryRegistry.h"

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>

#include <functional>
#include <memory>
#include <vector>

namespace keelward {

struct ShownAlert {
    QString title;
    QString message;
    QString button;
    AlertKind kind = AlertKind::kWarning;
};

class RecordingAlertPresenter final : public AlertPresenter {
public:
    void RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                       AlertKind kind) override;
    std::vector<ShownAlert> alerts;
    // Runs while the alert is "shown" (to look at the window at that moment).
    std::function<void()> whileShown;
};

class ScriptedAuthority final : public Authority {
public:
    explicit ScriptedAuthority(AuthorizationOutcome outcome, int* requests = nullptr)
        : mOutcome(outcome), mRequests(requests) {}
    void RequestAuthorization(Completion done) override;
    void CancelAuthorization() override {}
    void RevokeAuthorization() override { ++revocations; }
    QString DomainName() const override { return QStringLiteral("test"); }
    int revocations = 0;

private:
    AuthorizationOutcome mOutcome;
    int* mRequests;
};

// Answers a write of one property with a failure, and a batch holding it with a
// failure and nothing written (as the firmware's own registries do); lets
// everything else through.
class PropertyRefusingRegistry final : public RegistryBackend {
public:
    PropertyRefusingRegistry(std::shared_ptr<test::InMemoryRegistry> inner, std::string refused)
        : mInner(std::move(inner)), mRefused(std::move(refused)) {}
    kern_return_t Open() override { return mInner->Open(); }
    bool HasNode(std::string_view path) override { return mInner->HasNode(path); }
    kern_return_t CopyPropertyValue(std::string_view path, std::string_view name, CFTypeRef& out) override {
        return mInner->CopyPropertyValue(path, name, out);
    }
    kern_return_t SetProperties(std::string_view path, std::span<const RegistryPropertyChange> changes) override;

private:
    std::shared_ptr<test::InMemoryRegistry> mInner;
    std::string mRefused;
};

// A loaded window over `backend`, with alerts recorded. Not yet launched.
class WindowHarness {
public:
    explicit WindowHarness(std::shared_ptr<RegistryBackend> backend);

    SecuritySettingsWindowController& controller() const { return *description.controller; }
    QWidget& window() const { return *description.window; }
    QLineEdit& newPassword() const { return *controller().mNewPasswordTextField; }
    QLineEdit& verifyPassword() const { return *controller().mVerifyPasswordTextField; }
    QComboBox& modePopup() const { return *controller().mSecurityModePopup; }
    QPushButton& saveButton() const { return *controller().mSaveButton; }
    AuthenticationButton& lockButton() const { return *controller().mAuthenticationButton; }

    // Finishes launching, as the application does before its event loop.
    void Launch();
    // Clicks the lock with an authority that answers `outcome`.
    void ClickLock(AuthorizationOutcome outcome = AuthorizationOutcome::kAuthorized);
    // Whether the fields, the pop-up and Save are all enabled (1), all disabled
    // (0), or mixed (-1).
    int ControlsEnabled() const;

    Application application;
    ScopedRegistryBackend registry;
    std::shared_ptr<RecordingAlertPresenter> alerts = std::make_shared<RecordingAlertPresenter>();
    ScopedAlertPresenter presenter{alerts};
    MainWindowDescription description;
};

// Makes the test program run the test class `Test` when its first argument is
// `name`. Each test file registers its own classes, from the initializer of a
// namespace-scope constant. Registering a name twice stops the program.
using WindowTestFactory = QObject* (*)();
bool RegisterWindowTest(const char* name, WindowTestFactory make);
template <typename Test>
bool RegisterWindowTest(const char* name) {
    return RegisterWindowTest(name, []() -> QObject* { return new Test; });
}

}  // namespace keelward
