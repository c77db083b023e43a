/*
 * Test doubles and the window harness. The presenter records each alert and then runs its
 * whileShown hook. The scripted authority answers at once, inside the request. The refusing
 * registry checks a whole batch before anything is passed on. The harness condenses the enabled
 * state of four controls into one number.
 */
#include "WindowTestSupport.h"

#include <keelward/platform/CoreFoundation/CoreFoundation.h>

namespace keelward {

void RecordingAlertPresenter::RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                                            AlertKind kind) {
    alerts.push_back({title, message, defaultButton, kind});
    // The alert is already in alerts when the hook runs, so the hook can inspect it.
    if (whileShown) whileShown();
}

void ScriptedAuthority::RequestAuthorization(Completion done) {
    if (mRequests != nullptr) ++*mRequests;
    done(mOutcome);
}

kern_return_t PropertyRefusingRegistry::SetProperties(std::string_view path,
                                                      std::span<const RegistryPropertyChange> changes) {
    for (const RegistryPropertyChange& change : changes) {
        // One refused name fails the whole batch, and no change in it reaches the inner registry.
        if (change.name == mRefused) return kIOReturnNotPermitted;
    }
    return mInner->SetProperties(path, changes);
}

WindowHarness::WindowHarness(std::shared_ptr<RegistryBackend> backend)
    : registry(std::move(backend)), description(LoadMainWindowDescription()) {}

void WindowHarness::Launch() {
    ApplicationDelegate* delegate = application.delegate();
    if (delegate != nullptr) delegate->applicationWillFinishLaunching();
}

void WindowHarness::ClickLock(AuthorizationOutcome outcome) {
    lockButton().setAuthority(std::make_unique<ScriptedAuthority>(outcome));
    lockButton().click();
}

int WindowHarness::ControlsEnabled() const {
    const bool states[] = {newPassword().isEnabled(), verifyPassword().isEnabled(), modePopup().isEnabled(),
                           saveButton().isEnabled()};
    bool all = true;
    bool none = true;
    for (const bool enabled : states) {
        all = all && enabled;
        none = none && !enabled;
    }
    // Example: fields and pop-up enabled but Save disabled leaves both all and none false, so the
    // result is -1.
    return all ? 1 : none ? 0 : -1;
}

}  // namespace keelward
