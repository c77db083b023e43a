#include "SecuritySettingsWindowController.h"

#include "Alerts.h"
#include "FirmwareServiceRegistry.h"
#include "Localization.h"
#include "ui_SecuritySettingsWindow.h"
#include "app/store/FirmwareSecurityStore.h"

#include "base/Wipe.h"
#include <keelward/platform/CoreFoundation/CFString.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

namespace keelward {
namespace {

// Why a write failed, in the words of the "FailedToSaveTitle" alert.
const char* FailedToSaveExplanation(SInt32 status) {
    switch (status) {
        case kFirmwareServiceNotAuthorizedErr:
            return kSaveNotAuthorizedExplanation;
        case kFirmwareServiceAuthorityErr:
            return kAuthorityUnavailableExplanation;
        case kFirmwareServiceUnavailableErr:
            return kFirmwareServiceUnavailableExplanation;
        case kFirmwareServiceBusyErr:
            return kSaveBusyExplanation;
        default:
            return kFailedToSaveExplanation;
    }
}

void ShowSaveFailed(SInt32 status) { ShowLocalizedAlert(kFailedToSaveTitle, FailedToSaveExplanation(status)); }

// Whether the registry answers at all: a firmware service that cannot be reached
// says nothing about the boot ROM.
bool RegistryUnreachable() {
    mach_port_t masterPort = MACH_PORT_NULL;
    return IOMasterPort(MACH_PORT_NULL, &masterPort) == kFirmwareServiceUnavailableErr;
}

// Converts `text` into Mac OS Roman in `buffer` (NUL-terminated) and sets `length`
// to its byte count. Refuses a text longer than any password, or holding a character
// Mac OS Roman lacks (a NUL, which would end the password early, is a control
// character). Each character is looked up on its own, so no copy of the text is made
// anywhere else.
SettingsProblem ConvertToMacRoman(QStringView text, std::span<char, kMaximumPasswordLength + 1> buffer,
                                  std::size_t& length) {
    if (static_cast<std::size_t>(text.size()) > kMaximumPasswordLength) return SettingsProblem::kPasswordTooLong;
    for (length = 0; length < static_cast<std::size_t>(text.size()); ++length) {
        const char16_t unit = text[static_cast<qsizetype>(length)].unicode();
        const std::optional<UInt8> byte = CFUnicodeToMacRoman(unit);
        if (!byte || *byte == 0) {
            return unit < 0x80 ? SettingsProblem::kPasswordControlCharacter : SettingsProblem::kPasswordNotMacRoman;
        }
        buffer[length] = static_cast<char>(*byte);
    }
    buffer[length] = '\0';
    return SettingsProblem::kSettingsAcceptable;
}

// Says why the entry was refused; nothing has been written.
void ShowRefusal(SettingsProblem problem) {
    switch (problem) {
        case SettingsProblem::kPasswordEmpty:
        case SettingsProblem::kProtectionWithoutPassword:
            ShowLocalizedAlert(kPasswordRequiredTitle, kPasswordRequiredExplanation);
            return;
        case SettingsProblem::kPasswordTooShort:
            ShowLocalizedAlert(kPasswordTooShortTitle, kPasswordTooShortExplanation);
            return;
        default:
            ShowLocalizedAlert(kPasswordInvalidTitle, kPasswordInvalidExplanation);
            return;
    }
}

// Sets the window description's controls up in `window` and hands them over.
std::unique_ptr<Ui::SecuritySettingsWindow> MakeForm(QWidget* window) {
    auto form = std::make_unique<Ui::SecuritySettingsWindow>();
    form->setupUi(window);
    return form;
}

}  // namespace

SecuritySettingsWindowController::SecuritySettingsWindowController(QWidget* window)
    : QObject(window),
      mForm(MakeForm(window)),
      mWindow(window),
      mAuthenticationButton(mForm->authenticationButton),
      mSaveButton(mForm->saveButton),
      mSecurityModePopup(mForm->securityModePopup),
      mNewPasswordTextField(mForm->newPasswordTextField),
      mVerifyPasswordTextField(mForm->verifyPasswordTextField) {
    connect(mSaveButton, &QPushButton::clicked, this, &SecuritySettingsWindowController::SaveButtonClicked);
    // The window is no dialog, so Return in a field presses the default button here.
    for (QLineEdit* field : {mNewPasswordTextField, mVerifyPasswordTextField}) {
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (mSaveButton->isEnabled()) mSaveButton->click();
        });
    }
}

SecuritySettingsWindowController::~SecuritySettingsWindowController() = default;

void SecuritySettingsWindowController::applicationWillFinishLaunching() {
    if (Application* application = Application::Shared()) application->setDelegate(this);
    mWindow->show();
    mWindow->activateWindow();
    connect(mAuthenticationButton, &AuthenticationButton::authenticated, this,
            &SecuritySettingsWindowController::authenticationSuccessfulForDomain, Qt::UniqueConnection);
    connect(mAuthenticationButton, &AuthenticationButton::deauthenticated, this,
            &SecuritySettingsWindowController::deauthenticated, Qt::UniqueConnection);
    SetControlsEnabled(false);
    // Until the firmware has answered, the window claims no mode.
    ShowUnknownMode();
    if (!HasRecentBootROM()) {
        if (RegistryUnreachable()) {
            ShowLocalizedAlert(kFirmwareServiceUnavailableTitle, kFirmwareServiceUnavailableExplanation);
        } else {
            ShowLocalizedAlert(kBootROMTooOldTitle, kBootROMTooOldExplanation);
        }
        if (Application* application = Application::Shared()) application->terminate(this);
        return;
    }
    // The mode is no secret: the locked window shows what the firmware holds.
    ShowStoredMode();
}

void SecuritySettingsWindowController::awakeFromNib() { mWindow->update(); }

void SecuritySettingsWindowController::SaveButtonClicked() {
    const QString newPWString = mNewPasswordTextField->text();
    const QString confirmPWString = mVerifyPasswordTextField->text();
    char passwordCString[kMaximumPasswordLength + 1] = {};
    const WipeOnExit wipePassword(passwordCString);

    if (newPWString.compare(confirmPWString, Qt::CaseSensitive) != 0) {
        ShowLocalizedAlert(kNonmatchingPasswordTitle, kNonmatchingPasswordExplanation);
        return;
    }

    SecuritySettingsChange change;
    // No item is chosen while the stored mode is unknown and the user has not picked one.
    if (const int index = mSecurityModePopup->currentIndex(); index >= 0) change.mode = static_cast<UInt32>(index);
    if (newPWString.isEmpty()) {
        // "None" keeps the stored password, so that turning the protection off needs no
        // new one; the protecting modes need the password typed.
        if (change.mode != kNoSecurityMode) {
            ShowRefusal(SettingsProblem::kPasswordEmpty);
            return;
        }
    } else {
        // An accented letter typed as a letter and a combining mark is still one Mac
        // OS Roman character. The composed copy is ours and is wiped with the rest.
        QString composed = newPWString.normalized(QString::NormalizationForm_C);
        const bool composedIsCopy = composed.constData() != newPWString.constData();
        const auto wipeComposed = qScopeGuard([&composed, composedIsCopy] {
            if (composedIsCopy && !composed.isEmpty()) Wipe(composed.data(), composed.size() * sizeof(QChar));
        });
        std::size_t length = 0;
        SettingsProblem problem = ConvertToMacRoman(composed, passwordCString, length);
        if (problem == SettingsProblem::kSettingsAcceptable)
            problem = CheckPassword(std::span(passwordCString, length));
        if (problem != SettingsProblem::kSettingsAcceptable) {
            ShowRefusal(problem);
            return;
        }
        change.password = SecuritySettingsChange::Password::kSet;
        change.newPassword = std::span(passwordCString, length);
    }

    // One save: the mode and the password land together or not at all.
    SettingsProblem problem = SettingsProblem::kSettingsAcceptable;
    const SInt32 status = SaveSecuritySettings(change, &problem);
    if (problem != SettingsProblem::kSettingsAcceptable) {
        ShowRefusal(problem);
        return;
    }
    if (status != 0) {
        ShowSaveFailed(status);
        return;
    }
    mNewPasswordTextField->clear();
    mVerifyPasswordTextField->clear();
    ShowLocalizedAlert(kSaveSucceededTitle, kSaveSucceededExplanation, AlertKind::kInformation);
}

void SecuritySettingsWindowController::authenticationSuccessfulForDomain(const AuthenticationDomain& /*domain*/,
                                                                         const QString& /*userName*/,
                                                                         const QString& /*password*/) {
    SetControlsEnabled(true);
    mNewPasswordTextField->setFocus(Qt::OtherFocusReason);
    ShowStoredMode();
}

void SecuritySettingsWindowController::deauthenticated() { SetControlsEnabled(false); }

void SecuritySettingsWindowController::ShowStoredMode() {
    UInt32 mode = kNoSecurityMode;
    if (const SInt32 status = GetSecurityMode(&mode); status != 0 && status != kSecurityModeUnavailableErr) {
        // Not "None": the firmware may well hold a protecting mode. (Without the
        // variable at all, the firmware protects nothing, which is "None".)
        ShowUnknownMode();
    } else {
        mSecurityModePopup->setCurrentIndex(static_cast<int>(mode));
    }
}

void SecuritySettingsWindowController::ShowUnknownMode() {
    mSecurityModePopup->setPlaceholderText(LocalizedString(kUnknownModeText));
    mSecurityModePopup->setCurrentIndex(-1);
}

void SecuritySettingsWindowController::SetControlsEnabled(bool enabled) {
    mNewPasswordTextField->setEnabled(enabled);
    mVerifyPasswordTextField->setEnabled(enabled);
    mSecurityModePopup->setEnabled(enabled);
    mSaveButton->setEnabled(enabled);
}

void ReportAnError(const QString& inString, SInt32 inErrorCode) {
    RunAlertPanel(SubstituteErrorCode(LocalizedString(kErrorHasOccurredTitle), inErrorCode), inString,
                  LocalizedString(kOKButton));
}

}  // namespace keelward
