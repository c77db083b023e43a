#include "SecuritySettingsWindowController.h"

#include "Alerts.h"
#include "FirmwareSecurityStore.h"
#include "FirmwareServiceRegistry.h"
#include "Localization.h"
#include "ui_SecuritySettingsWindow.h"

#include <keelward/Wipe.h>
#include <keelward/platform/CoreFoundation/CFString.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <optional>

namespace keelward {
namespace {

constexpr std::size_t kPasswordBufferSize = 100;

// Why a write failed, in the words of the "FailedToSaveTitle" alert.
const char* FailedToSaveExplanation(SInt32 status) {
    switch (status) {
        case kFirmwareServiceNotAuthorizedErr:
            return kSaveNotAuthorizedExplanation;
        case kFirmwareServiceAuthorityErr:
            return kAuthorityUnavailableExplanation;
        case kFirmwareServiceUnavailableErr:
            return kFirmwareServiceUnavailableExplanation;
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

// Converts `text` into Mac OS Roman in `buffer`, NUL-terminated, cutting it to
// `bufferSize - 1` bytes. Returns the byte count, or nothing when a character
// within those bytes has no Mac OS Roman byte (or is a NUL, which would end the
// password early). Each character is looked up on its own, so no copy of the
// text is made anywhere else.
std::optional<std::size_t> ConvertToMacRoman(QStringView text, char* buffer, std::size_t bufferSize) {
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(text.size()), bufferSize - 1);
    for (std::size_t i = 0; i < length; ++i) {
        const std::optional<UInt8> byte = CFUnicodeToMacRoman(text[static_cast<qsizetype>(i)].unicode());
        if (!byte || *byte == 0) return std::nullopt;
        buffer[i] = static_cast<char>(*byte);
    }
    buffer[length] = '\0';
    return length;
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
      form_(MakeForm(window)),
      mWindow(window),
      mAuthenticationButton(form_->authenticationButton),
      mSaveButton(form_->saveButton),
      mSecurityModePopup(form_->securityModePopup),
      mNewPasswordTextField(form_->newPasswordTextField),
      mVerifyPasswordTextField(form_->verifyPasswordTextField) {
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
    char passwordCString[kPasswordBufferSize] = {};
    const WipeOnExit wipePassword(passwordCString);

    if (newPWString.compare(confirmPWString, Qt::CaseSensitive) != 0) {
        ShowLocalizedAlert(kNonmatchingPasswordTitle, kNonmatchingPasswordExplanation);
        return;
    }

    // An accented letter typed as a letter and a combining mark is still one Mac OS
    // Roman character. The composed copy is ours and is wiped with the rest.
    QString composed = newPWString.normalized(QString::NormalizationForm_C);
    const bool composedIsCopy = composed.constData() != newPWString.constData();
    const auto wipeComposed = qScopeGuard([&composed, composedIsCopy] {
        if (composedIsCopy && !composed.isEmpty()) Wipe(composed.data(), composed.size() * sizeof(QChar));
    });

    const std::optional<std::size_t> length = ConvertToMacRoman(composed, passwordCString, sizeof passwordCString);
    if (!length) {
        ShowLocalizedAlert(kPasswordInvalidTitle, kPasswordInvalidExplanation);
        return;
    }
    if (*length < kMinimumPasswordLength) {
        ShowLocalizedAlert(kPasswordTooShortTitle, kPasswordTooShortExplanation);
        return;
    }
    // The firmware keeps the password as text, so the byte that encodes to a NUL
    // would cut it short; the store refuses it.
    if (std::memchr(passwordCString, kPasswordMask, *length) != nullptr) {
        ShowLocalizedAlert(kPasswordInvalidTitle, kPasswordInvalidExplanation);
        return;
    }

    // The password goes first and the mode only once it is stored, so that no
    // failure can leave "command" or "full" in force without a password.
    if (const SInt32 status = SavePassword(static_cast<UInt32>(*length), passwordCString); status != 0) {
        ShowSaveFailed(status);
        return;
    }
    const UInt8 mode = static_cast<UInt8>(mSecurityModePopup->currentIndex());
    if (const SInt32 status = static_cast<SInt32>(SaveMode(mode)); status != 0) {
        ShowSaveFailed(status);
        return;
    }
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
    if (GetSecurityMode(&mode) != 0) {
        mSecurityModePopup->setCurrentIndex(0);
    } else {
        mSecurityModePopup->setCurrentIndex(static_cast<int>(mode));
    }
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
