// The controller of the security settings window: the application's delegate and
// the Save button's target, told of the lock button's changes. It builds the
// window's controls from the window description and reaches the firmware only
// through the firmware security store.
#pragma once

#include "Application.h"
#include "AuthenticationButton.h"

#include <keelward/Base.h>

#include <QObject>

#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace Ui {
class SecuritySettingsWindow;
}

namespace keelward {

class SecuritySettingsWindowController final : public QObject, public ApplicationDelegate {
    Q_OBJECT

    // The controls made from the window description; comes first, as the outlets
    // below are bound from it.
    const std::unique_ptr<Ui::SecuritySettingsWindow> mForm;

public:
    // Builds the window description's controls into `window`, which owns the
    // controller, binds the outlets to them and connects the Save button (also
    // pressed by Return in either password field, while it is enabled).
    explicit SecuritySettingsWindowController(QWidget* window);
    ~SecuritySettingsWindowController() override;

    // Outlets, bound from the window description; not owned.
    QWidget* const mWindow;
    AuthenticationButton* const mAuthenticationButton;
    QPushButton* const mSaveButton;
    QComboBox* const mSecurityModePopup;  // item index = SecurityMode
    QLineEdit* const mNewPasswordTextField;
    QLineEdit* const mVerifyPasswordTextField;

    // Shows the window locked, with the mode the firmware holds, and starts
    // listening to the lock button; when the boot ROM does not know security modes,
    // or the firmware service cannot be reached, says which and terminates the
    // application.
    void applicationWillFinishLaunching() override;
    // Redraws the window.
    void awakeFromNib();

public slots:
    // Unlocked: enables the controls, focuses the new password field and selects
    // the mode the firmware holds (none, showing that it is unknown, when it cannot
    // be read).
    void authenticationSuccessfulForDomain(const keelward::AuthenticationDomain& domain, const QString& userName,
                                           const QString& password);
    // Locked: disables the controls, keeping their contents.
    void deauthenticated();
    // Checks the entry against the rules every program applies and saves the mode
    // and the password in one transaction (with "None" and empty fields, the stored
    // password is kept); shows one alert for the outcome, which says why when
    // nothing was written, and empties the fields after a save. Every copy of the
    // password made here is wiped at the end.
    void SaveButtonClicked();

private:
    // Selects the mode the firmware holds (none, showing that it is unknown, when it
    // cannot be read).
    void ShowStoredMode();
    // Chooses no item and says that the mode is unknown.
    void ShowUnknownMode();
    void SetControlsEnabled(bool enabled);
};

// Shows an error alert: the title is the localized "ErrorHasOccurredTitle" with
// `inErrorCode` in place of its integer conversion, the message is `inString`.
void ReportAnError(const QString& inString, SInt32 inErrorCode);

}  // namespace keelward
