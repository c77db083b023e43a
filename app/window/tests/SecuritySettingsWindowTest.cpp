// The settings window driven as a user drives it, over an in-memory firmware. No
// translations are installed here, so every alert shows its keys.
#include "WindowTestSupport.h"

#include "app/store/FirmwareSecurityStore.h"
#include "app/window/FirmwareServiceRegistry.h"
#include "app/window/Localization.h"

#include "platform/Firmware/FirmwareRegistry.h"
#include "testsupport/Password.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

namespace keelward {
// Chooses what fails on save. kAllWrites makes the in-memory registry refuse every write, while
// kPasswordWrite and kModeWrite put a wrapper in front that refuses just one property.
enum class WriteFailure { kNone, kAllWrites, kPasswordWrite, kModeWrite };
}  // namespace keelward

// Needed before QTest::addColumn and QFETCH can carry this enum and the optional byte array.
Q_DECLARE_METATYPE(keelward::WriteFailure)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace keelward {
namespace {

constexpr char kOptions[] = "/options";

// The password as the firmware stores it, from its Mac OS Roman bytes.
QByteArray Encoded(const QByteArray& macRoman) {
    return QByteArray::fromStdString(test::EncodedPassword(macRoman.toStdString()));
}

QByteArray Bytes(const std::optional<std::string>& value) {
    // An absent property becomes an empty array, which is the same value the data rows use to mean
    // "not written".
    return value ? QByteArray(value->data(), static_cast<qsizetype>(value->size())) : QByteArray();
}

}  // namespace

class SecuritySettingsWindowTest final : public QObject {
    Q_OBJECT

private slots:
    // ControlsEnabled is 1 before launch, 0 once launched locked and 1 after unlocking, so
    // launching is what locks the controls.
    void controlsStayDisabledUntilUnlockedAndAgainAfterLocking() {
        WindowHarness harness(test::InMemoryRegistry::Machine());
        QCOMPARE(harness.ControlsEnabled(), 1);  // as the window description sets them
        harness.Launch();
        QVERIFY(harness.window().isVisible());
        QCOMPARE(harness.ControlsEnabled(), 0);
        QVERIFY(harness.lockButton().isEnabled());
        QVERIFY(harness.alerts->alerts.empty());

        harness.ClickLock();
        QVERIFY(harness.lockButton().isAuthenticated());
        QCOMPARE(harness.ControlsEnabled(), 1);
        // Unlocking moves the focus straight to the new-password field.
        QCOMPARE(harness.window().focusWidget(), &harness.newPassword());

        harness.newPassword().setText(QStringLiteral("first"));
        harness.verifyPassword().setText(QStringLiteral("second"));
        harness.modePopup().setCurrentIndex(1);
        harness.ClickLock();
        QVERIFY(!harness.lockButton().isAuthenticated());
        QCOMPARE(harness.ControlsEnabled(), 0);
        // Locking only disables the controls: the typed texts and the chosen mode all stay as they
        // were.
        QCOMPARE(harness.newPassword().text(), QStringLiteral("first"));
        QCOMPARE(harness.verifyPassword().text(), QStringLiteral("second"));
        QCOMPARE(harness.modePopup().currentIndex(), 1);
    }

    // The panel the program shows sits over the window, also before it is activated.
    // (Runs before the tests that terminate the application, after which no event
    // loop, a panel's included, runs any more.)
    void alertPanelSitsOverTheWindow() {
        // The window is shown but never waited on, so the panel has to pick it as its parent even
        // before it is active.
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.window().show();
        QWidget* parent = nullptr;
        QTimer poll;
        poll.setInterval(10);
        // Every 10 ms the timer looks for a visible dialog among the top-level widgets, records
        // its parent and rejects it. Rejecting it ends the modal run below.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* panel = qobject_cast<QDialog*>(widget);
                if (panel == nullptr || !panel->isVisible()) continue;
                parent = panel->parentWidget();
                panel->reject();
            }
        });
        poll.start();
        // This blocks until the panel closes; the timer keeps firing inside the panel's own event
        // loop.
        PanelAlertPresenter().RunAlertPanel(QStringLiteral("title"), QStringLiteral("message"), QStringLiteral("OK"),
                                            AlertKind::kWarning);
        QCOMPARE(parent, &harness.window());
    }

    void cancelledAuthenticationLeavesTheWindowLocked() {
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        // A cancelled authentication shows no alert and enables nothing.
        harness.ClickLock(AuthorizationOutcome::kCancelled);
        QCOMPARE(harness.ControlsEnabled(), 0);
        QVERIFY(harness.alerts->alerts.empty());
    }

    void lockedWindowShowsTheModeTheFirmwareHolds() {
        auto registry = test::InMemoryRegistry::Machine();
        registry->SetString(kOptions, kSecurityModeProperty, "full");
        WindowHarness harness(registry);
        harness.Launch();
        QCOMPARE(harness.ControlsEnabled(), 0);
        // The popup indices are 0 for none, 1 for command and 2 for full, as the unlock rows below
        // also show.
        QCOMPARE(harness.modePopup().currentIndex(), 2);
    }

    void unlockingSelectsTheModeTheFirmwareHolds_data() {
        QTest::addColumn<std::optional<QByteArray>>("stored");
        QTest::addColumn<bool>("registryReachable");
        QTest::addColumn<int>("selected");
        QTest::newRow("full") << std::optional<QByteArray>("full") << true << 2;
        QTest::newRow("command") << std::optional<QByteArray>("command") << true << 1;
        QTest::newRow("none") << std::optional<QByteArray>("none") << true << 0;
        QTest::newRow("no variable") << std::optional<QByteArray>() << true << 0;
        // The match is case-sensitive: "Full" is treated like a missing variable and selects none.
        QTest::newRow("other text") << std::optional<QByteArray>("Full") << true << 0;
        // Unknown, never "None": the firmware may hold a protecting mode.
        QTest::newRow("registry unreachable") << std::optional<QByteArray>("full") << false << -1;
    }
    void unlockingSelectsTheModeTheFirmwareHolds() {
        QFETCH(std::optional<QByteArray>, stored);
        QFETCH(bool, registryReachable);
        QFETCH(int, selected);
        auto registry = test::InMemoryRegistry::Machine();
        if (stored) registry->SetString(kOptions, kSecurityModeProperty, stored->toStdString());
        WindowHarness harness(registry);
        harness.Launch();
        // Starting from index 1 means a result of 0 or -1 can only come from the unlock.
        harness.modePopup().setCurrentIndex(1);  // a selection the unlock must replace
        // The failure is armed after Launch, so only the reading done on unlock fails.
        if (!registryReachable) registry->FailOpen(kIOReturnNotPermitted);
        harness.ClickLock();
        QCOMPARE(harness.modePopup().currentIndex(), selected);
        // With no selection the popup shows no item text, only the placeholder key.
        if (selected < 0) QCOMPARE(harness.modePopup().currentText(), QString());
        if (selected < 0) QCOMPARE(harness.modePopup().placeholderText(), QStringLiteral("UnknownModeText"));
        QVERIFY(harness.alerts->alerts.empty());
    }

    void saveShowsOneAlertAndWritesWhatItReached_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<int>("mode");
        QTest::addColumn<WriteFailure>("failure");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("storedMode");      // empty: not written
        QTest::addColumn<QByteArray>("storedPassword");  // empty: not written

        const QString ok = QStringLiteral("Open Sesame");
        const QByteArray none;
        // Passwords are compared exactly, so texts that differ only in case are still refused.
        QTest::newRow("texts differ") << ok << QStringLiteral("Open Sesame!") << 2 << WriteFailure::kNone
                                      << "NonmatchingPasswordTitle"
                                      << "NonmatchingPasswordExplanation" << none << none;
        QTest::newRow("texts differ in case only")
            << ok << QStringLiteral("open sesame") << 2 << WriteFailure::kNone << "NonmatchingPasswordTitle"
            << "NonmatchingPasswordExplanation" << none << none;
        QTest::newRow("every write fails") << ok << ok << 2 << WriteFailure::kAllWrites << "FailedToSaveTitle"
                                           << "FailedToSaveExplanation" << none << none;
        // None needs no new password: the stored one is kept.
        QTest::newRow("both empty, mode none")
            << QString() << QString() << 0 << WriteFailure::kNone << "SaveSucceededTitle"
            << "SaveSucceededExplanation" << QByteArray("none") << none;
        // A refused entry writes nothing, the mode included, and says why.
        QTest::newRow("both empty, mode full")
            << QString() << QString() << 2 << WriteFailure::kNone << "PasswordRequiredTitle"
            << "PasswordRequiredExplanation" << none << none;
        // Index -1 means no mode is selected, and it is refused like full: an empty entry is
        // rejected when the mode might protect.
        QTest::newRow("both empty, mode unknown")
            << QString() << QString() << -1 << WriteFailure::kNone << "PasswordRequiredTitle"
            << "PasswordRequiredExplanation" << none << none;
        QTest::newRow("one character, mode full")
            << QStringLiteral("x") << QStringLiteral("x") << 2 << WriteFailure::kNone << "PasswordTooShortTitle"
            << "PasswordTooShortExplanation" << none << none;
        // These rows are refused for their characters: a check mark, a character outside the BMP,
        // the "]" byte and a tab. The tab row uses command mode, so the refusal does not depend on
        // full.
        QTest::newRow("character without a Mac OS Roman byte")
            << QStringLiteral("ab\u2713") << QStringLiteral("ab\u2713") << 2 << WriteFailure::kNone
            << "PasswordInvalidTitle"
            << "PasswordInvalidExplanation" << none << none;
        QTest::newRow("character beyond the BMP") << QStringLiteral("ab\U0001F511") << QStringLiteral("ab\U0001F511")
                                                  << 2 << WriteFailure::kNone << "PasswordInvalidTitle"
                                                  << "PasswordInvalidExplanation" << none << none;
        QTest::newRow("the mask byte") << QStringLiteral("a]b") << QStringLiteral("a]b") << 2 << WriteFailure::kNone
                                       << "PasswordInvalidTitle"
                                       << "PasswordInvalidExplanation" << none << none;
        QTest::newRow("a tab") << QStringLiteral("a\tb") << QStringLiteral("a\tb") << 1 << WriteFailure::kNone
                               << "PasswordInvalidTitle"
                               << "PasswordInvalidExplanation" << none << none;
        // When one property write fails, neither value is found written, so a half-finished save
        // leaves the firmware as it was.
        QTest::newRow("password write fails") << ok << ok << 2 << WriteFailure::kPasswordWrite << "FailedToSaveTitle"
                                              << "FailedToSaveExplanation" << none << none;
        QTest::newRow("mode write fails") << ok << ok << 2 << WriteFailure::kModeWrite << "FailedToSaveTitle"
                                          << "FailedToSaveExplanation" << none << none;
        // With mode none a non-empty password is still encoded and stored, written after the mode.
        QTest::newRow("two bytes") << QStringLiteral("ab") << QStringLiteral("ab") << 0 << WriteFailure::kNone
                                   << "SaveSucceededTitle"
                                   << "SaveSucceededExplanation" << QByteArray("none") << Encoded("ab");
        // Each character is stored as one Mac OS Roman byte, not as its Latin-1 or UTF-8 form.
        QTest::newRow("Mac OS Roman, not Latin-1 or UTF-8")
            << QStringLiteral("\u00e9\u20ac\u03a9") << QStringLiteral("\u00e9\u20ac\u03a9") << 1 << WriteFailure::kNone
            << "SaveSucceededTitle"
            << "SaveSucceededExplanation" << QByteArray("command") << Encoded("\x8e\xdb\xbd");
        // The decomposed "e" plus combining accent is composed first, so both spellings of the
        // accented letter store the same byte.
        QTest::newRow("combining accent composed")
            << QStringLiteral("e\u0301t\u00e9") << QStringLiteral("e\u0301t\u00e9") << 2 << WriteFailure::kNone
            << "SaveSucceededTitle"
            << "SaveSucceededExplanation" << QByteArray("full") << Encoded("\x8et\x8e");
    }
    void saveShowsOneAlertAndWritesWhatItReached() {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(int, mode);
        QFETCH(WriteFailure, failure);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QByteArray, storedMode);
        QFETCH(QByteArray, storedPassword);

        auto registry = test::InMemoryRegistry::Machine();
        // By default the window talks to the in-memory registry directly. For a single-property
        // failure a refusing wrapper sits in front of it, while the registry still records
        // whatever reaches it.
        std::shared_ptr<RegistryBackend> backend = registry;
        if (failure == WriteFailure::kPasswordWrite) {
            backend = std::make_shared<PropertyRefusingRegistry>(registry, kSecurityPasswordProperty);
        } else if (failure == WriteFailure::kModeWrite) {
            backend = std::make_shared<PropertyRefusingRegistry>(registry, kSecurityModeProperty);
        }
        WindowHarness harness(backend);
        harness.Launch();
        harness.ClickLock();
        // Writes fail only after unlocking, so the unlock's own reads still succeed.
        if (failure == WriteFailure::kAllWrites) registry->FailWrites(kIOReturnNotPermitted);
        harness.modePopup().setCurrentIndex(mode);
        harness.newPassword().setText(password);
        harness.verifyPassword().setText(confirmation);
        // The focus is placed here so the final check can show that saving, and any alert it
        // raises, leaves the focus where the user had it.
        harness.verifyPassword().setFocus();

        // What the firmware holds while the alert is up.
        std::vector<std::string> writtenWhileShown;
        // The hook runs while the alert is up. Every write must therefore be finished before the
        // alert appears, and the write order is checked as well.
        harness.alerts->whileShown = [&] { writtenWhileShown = registry->WrittenNames(); };
        harness.saveButton().click();

        QCOMPARE(harness.alerts->alerts.size(), std::size_t{1});
        const ShownAlert& alert = harness.alerts->alerts.front();
        QCOMPARE(alert.title, title);
        QCOMPARE(alert.message, message);
        QCOMPARE(alert.button, QStringLiteral("OKButton"));
        const bool saved = title == QLatin1String("SaveSucceededTitle");
        // Only a successful save gives an information alert; every refusal or failure is a
        // warning.
        QCOMPARE(alert.kind, saved ? AlertKind::kInformation : AlertKind::kWarning);

        std::vector<std::string> expectedWrites;
        if (!storedMode.isEmpty()) expectedWrites.emplace_back(kSecurityModeProperty);
        if (!storedPassword.isEmpty()) expectedWrites.emplace_back(kSecurityPasswordProperty);
        // The mode is expected before the password, the same order in which expectedWrites is
        // built.
        QCOMPARE(writtenWhileShown, expectedWrites);
        QCOMPARE(Bytes(registry->StringValue(kOptions, kSecurityModeProperty)), storedMode);
        QCOMPARE(Bytes(registry->StringValue(kOptions, kSecurityPasswordProperty)), storedPassword);

        // After a save the password is gone from the fields; otherwise the window is
        // left as the user had it.
        QCOMPARE(harness.newPassword().text(), saved ? QString() : password);
        QCOMPARE(harness.verifyPassword().text(), saved ? QString() : confirmation);
        // Whatever the outcome, the mode selection stays and the controls remain unlocked.
        QCOMPARE(harness.modePopup().currentIndex(), mode);
        QCOMPARE(harness.ControlsEnabled(), 1);
        QCOMPARE(harness.window().focusWidget(), &harness.verifyPassword());
    }

    void failedSaveSaysWhy_data() {
        QTest::addColumn<SInt32>("status");
        QTest::addColumn<QString>("message");
        // Each status the store returns chooses its own explanation, while the title stays
        // FailedToSaveTitle in every row.
        QTest::newRow("store refuses") << SInt32{kIOReturnNotPermitted} << "FailedToSaveExplanation";
        QTest::newRow("not authorized") << SInt32{kFirmwareServiceNotAuthorizedErr} << "SaveNotAuthorizedExplanation";
        QTest::newRow("polkit unreachable")
            << SInt32{kFirmwareServiceAuthorityErr} << "AuthorityUnavailableExplanation";
        QTest::newRow("no service") << SInt32{kFirmwareServiceUnavailableErr}
                                    << "FirmwareServiceUnavailableExplanation";
        QTest::newRow("too many saves waiting") << SInt32{kFirmwareServiceBusyErr} << "SaveBusyExplanation";
    }
    void failedSaveSaysWhy() {
        QFETCH(SInt32, status);
        QFETCH(QString, message);
        auto registry = test::InMemoryRegistry::Machine();
        WindowHarness harness(registry);
        harness.Launch();
        harness.ClickLock();
        // Writes fail with the given status from here on, so launching and unlocking read
        // normally.
        registry->FailWrites(status);
        harness.newPassword().setText(QStringLiteral("secret"));
        harness.verifyPassword().setText(QStringLiteral("secret"));
        harness.saveButton().click();
        QCOMPARE(harness.alerts->alerts.size(), std::size_t{1});
        QCOMPARE(harness.alerts->alerts.front().title, QStringLiteral("FailedToSaveTitle"));
        QCOMPARE(harness.alerts->alerts.front().message, message);
    }

    // The whole road to the firmware image the shipped program writes.
    void saveReachesTheFirmwareImage() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // This points MakeFirmwareRegistry at a file in the temporary folder. The scope guard
        // unsets the variable however the test ends, including an early return from a failed
        // QVERIFY.
        qputenv("KEELWARD_NVRAM", folder.filePath(QStringLiteral("nvram")).toLocal8Bit());
        const auto restore = qScopeGuard([] { qunsetenv("KEELWARD_NVRAM"); });
        {
            WindowHarness harness(MakeFirmwareRegistry());
            harness.Launch();
            QVERIFY(harness.alerts->alerts.empty());  // the built-in boot ROM knows security modes
            harness.ClickLock();
            harness.modePopup().setCurrentIndex(1);
            harness.newPassword().setText(QStringLiteral("Kapit\u00e4n"));
            harness.verifyPassword().setText(QStringLiteral("Kapit\u00e4n"));
            harness.saveButton().click();
            QCOMPARE(harness.alerts->alerts.size(), std::size_t{1});
            QCOMPARE(harness.alerts->alerts.front().title, QStringLiteral("SaveSucceededTitle"));
        }
        // The password is read back as CFData, and CFOwned releases the copy when the test ends.
        const CFOwned<CFTypeRef> stored(MakeFirmwareRegistry()->CopyProperty(kOptions, kSecurityPasswordProperty));
        QVERIFY(stored && CFGetTypeID(stored.get()) == CFDataGetTypeID());
        const auto data = static_cast<CFDataRef>(stored.get());
        const QByteArray text(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
        // The "ä" of "Kapitän" is stored as the single Mac OS Roman byte 0x8a.
        QCOMPARE(text, Encoded("Kapit\x8a"
                               "n"));

        // A window opened later reads the saved mode back from the image.
        WindowHarness later(MakeFirmwareRegistry());
        // Mode 1 (command) must come back from the file, not from any state of the first window.
        later.Launch();
        later.ClickLock();
        QCOMPARE(later.modePopup().currentIndex(), 1);
    }

    void returnInAPasswordFieldSaves() {
        auto registry = test::InMemoryRegistry::Machine();
        WindowHarness harness(registry);
        harness.Launch();
        harness.ClickLock();
        harness.newPassword().setText(QStringLiteral("secret"));
        harness.verifyPassword().setText(QStringLiteral("secret"));
        // Return in the confirmation field triggers the save, just as clicking the default button
        // does.
        QTest::keyClick(&harness.verifyPassword(), Qt::Key_Return);
        QCOMPARE(harness.alerts->alerts.size(), std::size_t{1});
        QCOMPARE(harness.alerts->alerts.front().title, QStringLiteral("SaveSucceededTitle"));

        // Locked, Return does nothing.
        harness.ClickLock();
        // With the window locked, Return shows no second alert.
        QTest::keyClick(&harness.verifyPassword(), Qt::Key_Return);
        QCOMPARE(harness.alerts->alerts.size(), std::size_t{1});
    }

    void launchThatCannotGoOnSaysWhyAndQuits_data() {
        QTest::addColumn<bool>("bootROMKnowsSecurityModes");
        QTest::addColumn<SInt32>("openStatus");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("old boot ROM") << false << SInt32{0} << "BootROMTooOldTitle"
                                      << "BootROMTooOldExplanation";
        QTest::newRow("no firmware service")
            << true << SInt32{kFirmwareServiceUnavailableErr} << "FirmwareServiceUnavailableTitle"
            << "FirmwareServiceUnavailableExplanation";
    }
    void launchThatCannotGoOnSaysWhyAndQuits() {
        QFETCH(bool, bootROMKnowsSecurityModes);
        QFETCH(SInt32, openStatus);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // Passing false builds a machine whose boot ROM does not know security modes.
        auto registry = test::InMemoryRegistry::Machine(bootROMKnowsSecurityModes);
        if (openStatus != 0) registry->FailOpen(openStatus);
        WindowHarness harness(registry);
        bool enabledWhileShown = true;
        int modeWhileShown = 0;
        QWidget* parentWhileShown = nullptr;
        // The hook records the window's state at the moment the alert is shown, before the
        // application terminates.
        harness.alerts->whileShown = [&] {
            enabledWhileShown = harness.ControlsEnabled() != 0;
            modeWhileShown = harness.modePopup().currentIndex();
            parentWhileShown = AlertParent();
        };
        // run returns 0 without ever entering the event loop, because the launch has already asked
        // to terminate.
        QCOMPARE(harness.application.run(), 0);  // terminated before the event loop
        QVERIFY(harness.application.isTerminating());
        QCOMPARE(harness.alerts->alerts.size(), std::size_t{1});
        QCOMPARE(harness.alerts->alerts.front().title, title);
        QCOMPARE(harness.alerts->alerts.front().message, message);
        QVERIFY(!enabledWhileShown);
        // The window behind the alert claims no mode, and the alert sits over it.
        QCOMPARE(modeWhileShown, -1);
        QCOMPARE(parentWhileShown, &harness.window());
        QCOMPARE(harness.ControlsEnabled(), 0);
        // After the alert the window stays hidden.
        QVERIFY(!harness.window().isVisible());
    }

    // Drawn at the screen's resolution, never scaled up from a small bitmap.
    void alertIconsAreDrawnForTheScaleFactor() {
        for (const AlertKind kind : {AlertKind::kWarning, AlertKind::kInformation}) {
            for (const qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
                // The pixmap is drawn at device size: 32 × 1.5 gives 48 pixels with ratio 1.5, and
                // 32 × 3 gives 96.
                const QPixmap icon = AlertIconPixmap(kind, 32, ratio);
                QCOMPARE(icon.devicePixelRatio(), ratio);
                QCOMPARE(icon.size(), QSize(qRound(32 * ratio), qRound(32 * ratio)));
            }
        }
        // At ratio 2 the warning icon must match the SVG rendered directly at 32 points and ratio
        // 2, which rules out an upscaled small bitmap.
        QCOMPARE(AlertIconPixmap(AlertKind::kWarning, 32, 2.0).toImage(),
                 QIcon(QStringLiteral(":/icons/alert-warning.svg")).pixmap(QSize(32, 32), 2.0).toImage());
    }

    void keysCloseTheWindow_data() {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::newRow("Ctrl+Q") << QKeyCombination(Qt::ControlModifier, Qt::Key_Q);
        QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
        QTest::newRow("Escape") << QKeyCombination(Qt::Key_Escape);
    }
    void keysCloseTheWindow() {
        QFETCH(QKeyCombination, keys);
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        // The window must be active so the keys reach it.
        QVERIFY(QTest::qWaitForWindowActive(&harness.window()));
        QTest::keyClick(&harness.window(), keys.key(), keys.keyboardModifiers());
        QVERIFY(!harness.window().isVisible());
    }

    void windowIsReadyForKeyboardUse() {
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        harness.ClickLock();
        // As the default button, Save is what Return activates in a password field.
        QVERIFY(harness.saveButton().isDefault());
        QCOMPARE(harness.newPassword().echoMode(), QLineEdit::Password);
        QCOMPARE(harness.verifyPassword().echoMode(), QLineEdit::Password);
        QCOMPARE(harness.modePopup().count(), 3);

        // Tab goes through the controls from top to bottom, then to the lock.
        const QWidget* expected[] = {&harness.modePopup(), &harness.newPassword(), &harness.verifyPassword(),
                                     &harness.saveButton(), &harness.lockButton()};
        // The window is unlocked here, because the walk below skips widgets that are disabled or
        // cannot take Tab focus.
        const QWidget* widget = expected[0];
        // The walk steps through modes, new password, confirmation, Save and the lock, then comes
        // back to the popup, so the chain wraps around.
        for (const QWidget* next : {expected[1], expected[2], expected[3], expected[4], expected[0]}) {
            do {
                widget = widget->nextInFocusChain();
            } while (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled());
            QCOMPARE(widget, next);
        }

        // Every field has a label that moves the focus to it.
        for (QWidget* field :
             {static_cast<QWidget*>(&harness.modePopup()), static_cast<QWidget*>(&harness.newPassword()),
              static_cast<QWidget*>(&harness.verifyPassword())}) {
            bool labelled = false;
            // A label counts only if its buddy is this very field.
            for (const QLabel* label : harness.window().findChildren<QLabel*>()) labelled |= label->buddy() == field;
            QVERIFY2(labelled, qPrintable(field->objectName()));
        }
    }
};

// Registration happens during static initialisation; the flag itself is never read.
[[maybe_unused]] const bool kRegistered = RegisterWindowTest<SecuritySettingsWindowTest>("SecuritySettingsWindow");

}  // namespace keelward

#include "SecuritySettingsWindowTest.moc"
