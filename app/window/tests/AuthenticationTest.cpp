// The lock button with authorities of the tests' own, and the polkit authority
// against no bus at all and against a polkit service of the test's own on a
// private bus.
#include "WindowTestSupport.h"

#include "app/window/AuthenticationButton.h"
#include "app/window/Localization.h"
#include "app/window/PolkitAuthority.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// The data columns below hold AuthorizationOutcome values in QVariants, which needs the type
// declared as a metatype.
Q_DECLARE_METATYPE(keelward::AuthorizationOutcome)

namespace keelward {
namespace {

// Counts the lock button's signals.
struct LockSignals {
    explicit LockSignals(AuthenticationButton& button) {
        // The button is the connection's context, so these connections end when the button is
        // destroyed.
        QObject::connect(&button, &AuthenticationButton::authenticated, &button,
                         [this](const AuthenticationDomain& domain) {
                             ++unlocked;
                             lastDomain = domain.name;
                         });
        QObject::connect(&button, &AuthenticationButton::deauthenticated, &button, [this] { ++locked; });
    }
    int unlocked = 0;
    int locked = 0;
    QString lastDomain;
};

// Answers only when the test says so.
class DeferredAuthority final : public Authority {
public:
    explicit DeferredAuthority(int* requests) : mRequests(requests) {}
    // Counts the request and keeps the completion unanswered until the test calls pending or the
    // button cancels.
    void RequestAuthorization(Completion done) override {
        ++*mRequests;
        pending = std::move(done);
    }
    void CancelAuthorization() override {
        // std::exchange empties pending before the call, so a second cancellation does nothing.
        if (pending) std::exchange(pending, nullptr)(AuthorizationOutcome::kCancelled);
    }
    void RevokeAuthorization() override {}
    QString DomainName() const override { return QStringLiteral("deferred"); }
    Completion pending;

private:
    int* mRequests;
};

}  // namespace

class AuthenticationTest final : public QObject {
    Q_OBJECT

private slots:
    // There is one row per outcome. Only kAuthorized unlocks, and kCancelled is the only refusal
    // that shows no alert. Each alert is named by a stem that the test extends with Title and
    // Explanation.
    void onlyAnAuthorizationUnlocks_data() {
        QTest::addColumn<AuthorizationOutcome>("outcome");
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<QString>("alert");
        QTest::newRow("authorized") << AuthorizationOutcome::kAuthorized << true << QString();
        QTest::newRow("cancelled") << AuthorizationOutcome::kCancelled << false << QString();
        QTest::newRow("refused") << AuthorizationOutcome::kDenied << false << QStringLiteral("AuthorizationRefused");
        QTest::newRow("no agent") << AuthorizationOutcome::kNoAgent << false << QStringLiteral("NoAuthenticationAgent");
        QTest::newRow("action not registered")
            << AuthorizationOutcome::kNotRegistered << false << QStringLiteral("ActionNotRegistered");
        QTest::newRow("authority unreachable")
            << AuthorizationOutcome::kUnavailable << false << QStringLiteral("AuthorityUnavailable");
    }
    void onlyAnAuthorizationUnlocks() {
        QFETCH(AuthorizationOutcome, outcome);
        QFETCH(bool, unlocked);
        QFETCH(QString, alert);
        auto alerts = std::make_shared<RecordingAlertPresenter>();
        const ScopedAlertPresenter presenter(alerts);
        AuthenticationButton button;
        LockSignals heard(button);
        int requests = 0;
        button.setAuthority(std::make_unique<ScriptedAuthority>(outcome, &requests));
        QCOMPARE(button.text(), QStringLiteral("LockedButtonText"));

        // The outcome is compared right after the click, with no waiting.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(requests, 1);
        QCOMPARE(button.isAuthenticated(), unlocked);
        QCOMPARE(heard.unlocked, unlocked ? 1 : 0);
        QCOMPARE(heard.locked, 0);
        QCOMPARE(button.text(), unlocked ? QStringLiteral("UnlockedButtonText") : QStringLiteral("LockedButtonText"));
        if (unlocked) QCOMPARE(heard.lastDomain, QStringLiteral("test"));
        // Exactly one alert is expected when the row names a stem, and none otherwise.
        QCOMPARE(alerts->alerts.size(), alert.isEmpty() ? std::size_t{0} : std::size_t{1});
        if (!alert.isEmpty()) {
            QCOMPARE(alerts->alerts.front().title, alert + QStringLiteral("Title"));
            QCOMPARE(alerts->alerts.front().message, alert + QStringLiteral("Explanation"));
            QCOMPARE(alerts->alerts.front().button, QStringLiteral("OKButton"));
        }
    }

    // Clicking while unlocked revokes once and locks without a second request. The third click
    // asks again, so requests becomes 2 and unlocked becomes 2.
    void clickingWhileUnlockedLocksAndRevokesWithoutAsking() {
        AuthenticationButton button;
        LockSignals heard(button);
        int requests = 0;
        auto owned = std::make_unique<ScriptedAuthority>(AuthorizationOutcome::kAuthorized, &requests);
        const ScriptedAuthority* authority = owned.get();
        button.setAuthority(std::move(owned));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(authority->revocations, 0);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(authority->revocations, 1);
        QCOMPARE(requests, 1);
        QVERIFY(!button.isAuthenticated());
        QCOMPARE(heard.unlocked, 1);
        QCOMPARE(heard.locked, 1);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(requests, 2);
        QCOMPARE(heard.unlocked, 2);
    }

    // At each size, closed and open, the top row and both side columns must be fully transparent,
    // which means the padlock does not reach those edges.
    void padlockIsDrawnWhole() {
        AuthenticationButton button;
        button.setAuthority(std::make_unique<ScriptedAuthority>(AuthorizationOutcome::kAuthorized));
        for (const bool open : {false, true}) {
            if (open) QTest::mouseClick(&button, Qt::LeftButton);
            for (const int size : {16, 22, 32, 48, 64}) {
                const QImage image = button.icon().pixmap(size).toImage();
                // The same index runs over the width and down the side columns, so the pixmaps are
                // treated as square.
                for (int i = 0; i < image.width(); ++i) {
                    QVERIFY2(qAlpha(image.pixel(i, 0)) == 0, "drawn up to the top edge");
                    QVERIFY2(qAlpha(image.pixel(0, i)) == 0 && qAlpha(image.pixel(image.width() - 1, i)) == 0,
                             "drawn up to a side");
                }
            }
        }
    }

    // While the request waits, the button shows the waiting text and accessible name. A second
    // click cancels through CancelAuthorization, which DeferredAuthority answers kCancelled. This
    // leaves the button locked and emits neither signal.
    void waitingShowsAndASecondClickCancels() {
        AuthenticationButton button;
        LockSignals heard(button);
        int requests = 0;
        auto owned = std::make_unique<DeferredAuthority>(&requests);
        DeferredAuthority* authority = owned.get();
        button.setAuthority(std::move(owned));
        QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(button.isAuthorizing());
        QCOMPARE(button.text(), QStringLiteral("LockWaitingText"));
        QCOMPARE(button.accessibleName(), QStringLiteral("LockWaitingAccessibleName"));
        QTest::mouseClick(&button, Qt::LeftButton);
        QVERIFY(!button.isAuthorizing());
        QVERIFY(!button.isAuthenticated());
        QCOMPARE(button.text(), QStringLiteral("LockedButtonText"));
        QCOMPARE(requests, 1);
        QCOMPARE(heard.unlocked + heard.locked, 0);

        // The next click asks again, and the answer unlocks.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(requests, 2);
        // Answers the second request directly, standing in for a late reply from the authority.
        authority->pending(AuthorizationOutcome::kAuthorized);
        QVERIFY(button.isAuthenticated());
        QCOMPARE(heard.unlocked, 1);
    }
};

// The real authority when the system bus cannot be reached.
class PolkitUnreachableTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The system bus address points at a socket that does not exist, so the system bus is not
        // connected and RequestAuthorization answers kUnavailable.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/keelward-test/system_bus_socket");
    }

    void windowStaysLockedAndSaysWhy() {
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        QTest::mouseClick(&harness.lockButton(), Qt::LeftButton);
        // QTRY_COMPARE polls until the alert appears rather than expecting it at once.
        QTRY_COMPARE(harness.alerts->alerts.size(), std::size_t{1});
        QCOMPARE(harness.alerts->alerts.front().title, QStringLiteral("AuthorityUnavailableTitle"));
        QVERIFY(!harness.lockButton().isAuthenticated());
        // A count of 0 means the window keeps its controls as they are while locked.
        QCOMPARE(harness.ControlsEnabled(), 0);
    }
};

// A polkit service of the test's own on a private bus that stands in for the
// system bus: it checks the call and answers as the test says.
class PolkitServiceTest final : public QObject {
    Q_OBJECT

    class FakePolkit final : public QDBusVirtualObject {
    public:
        QString introspect(const QString&) const override { return {}; }
        // Handles only RevokeTemporaryAuthorizations and CheckAuthorization. For any other member
        // it returns false, leaving the message unhandled.
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            if (message.member() == QLatin1String("RevokeTemporaryAuthorizations")) {
                // The subject is a structure of a kind string and a map of details, and its "name"
                // entry is recorded.
                const QDBusArgument subject = message.arguments().value(0).value<QDBusArgument>();
                QString kind;
                QVariantMap names;
                subject.beginStructure();
                subject >> kind >> names;
                subject.endStructure();
                revokedFor = names.value(QStringLiteral("name")).toString();
                connection.send(message.createReply());
                return true;
            }
            if (message.member() != QLatin1String("CheckAuthorization")) return false;
            ++calls;
            signature = message.signature();
            const QList<QVariant> arguments = message.arguments();
            // The five arguments are the subject, the action, the details, the flags and the
            // cancellation identifier. Only the subject, the action and the flags are recorded.
            if (arguments.size() == 5) {
                const QDBusArgument subject = arguments[0].value<QDBusArgument>();
                subject.beginStructure();
                subject >> subjectKind >> subjectDetails;
                subject.endStructure();
                action = arguments[1].toString();
                flags = arguments[3].toUInt();
            }
            // A scripted error name takes precedence over the scripted answer.
            if (!errorName.isEmpty()) {
                connection.send(message.createErrorReply(errorName, errorMessage));
                return true;
            }
            QDBusArgument result;
            result.beginStructure();
            // The reply structure holds, in order, whether the process is authorized, whether it
            // was a challenge, and the details. These map to the isAuthorized, isChallenge and
            // details fields that Finish reads.
            result << authorized << challenge << details;
            result.endStructure();
            connection.send(message.createReply(QVariant::fromValue(result)));
            return true;
        }

        // Clears any error name, so a failure scripted for one row does not carry over into the
        // next.
        void Answer(bool isAuthorized, bool isChallenge = false, QMap<QString, QString> resultDetails = {}) {
            authorized = isAuthorized;
            challenge = isChallenge;
            details = std::move(resultDetails);
            errorName.clear();
        }
        // Called after Answer, because Answer would clear the error.
        void Fail(QString name, QString message) {
            errorName = std::move(name);
            errorMessage = std::move(message);
        }

        bool authorized = false;
        bool challenge = false;
        QMap<QString, QString> details;
        QString errorName;
        QString errorMessage;
        QString revokedFor;
        // Counts every CheckAuthorization over the whole test case, so each test reads the
        // difference from its starting value.
        int calls = 0;
        QString signature;
        QString subjectKind;
        QVariantMap subjectDetails;
        QString action;
        uint flags = 0;
    };

private slots:
    // Starts a private dbus-daemon and reads the address it prints on its first line. The system
    // bus variable is pointed at that address. A separately named connection then places the fake
    // object at polkit's path and takes polkit's service name.
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
        mBus.start(daemon,
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(mBus.waitForStarted());
        QVERIFY(mBus.waitForReadyRead(10000));
        const QByteArray address = mBus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

        mService = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("keelward-fake-polkit")));
        QVERIFY(mService->isConnected());
        // SingleNode makes the virtual object answer only at that exact path.
        QVERIFY(mService->registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), &mPolkit,
                                                QDBusConnection::SingleNode));
        QVERIFY(mService->registerService(QStringLiteral("org.freedesktop.PolicyKit1")));
    }

    void cleanupTestCase() {
        // The object is removed before the connection is dropped and the named connection is
        // closed, and the daemon is stopped last.
        if (mService) {
            mService->unregisterObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"));
            mService.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("keelward-fake-polkit"));
        }
        if (mBus.state() != QProcess::NotRunning) {
            mBus.terminate();
            mBus.waitForFinished(5000);
        }
    }

    // Checks the shape of the call: the signature, the action, flags 1, and the subject kind
    // "system-bus-name" naming this process's unique name. Locking afterwards must revoke for that
    // same name.
    void asksForTheActionWithUserInteractionAndRevokesOnLock() {
        mPolkit.Answer(true);
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        QTest::mouseClick(&harness.lockButton(), Qt::LeftButton);
        QTRY_VERIFY(harness.lockButton().isAuthenticated());
        QCOMPARE(harness.ControlsEnabled(), 1);
        QCOMPARE(mPolkit.signature, QStringLiteral("(sa{sv})sa{ss}us"));
        QCOMPARE(mPolkit.action, QString::fromLatin1(kFirmwareSecurityAction));
        QCOMPARE(mPolkit.flags, 1u);  // user interaction allowed
        QCOMPARE(mPolkit.subjectKind, QStringLiteral("system-bus-name"));
        const QString ownName = QDBusConnection::systemBus().baseService();
        QCOMPARE(mPolkit.subjectDetails.value(QStringLiteral("name")).toString(), ownName);
        QVERIFY(harness.alerts->alerts.empty());

        QTest::mouseClick(&harness.lockButton(), Qt::LeftButton);
        // The revocation is sent without blocking, so the fake records it only after the event
        // loop runs.
        QTRY_COMPARE(mPolkit.revokedFor, ownName);
    }

    // Each row scripts one reply and the alert title it should produce, with an empty title
    // meaning no alert. For example, "prompt dismissed" sets challenge to true and
    // polkit.dismissed, which Finish maps to kCancelled, so no alert is shown. "polkit failed"
    // uses the Failed error with the message "scripted", which mentions neither the action nor
    // "not registered", so it becomes kUnavailable.
    void answersOtherThanYesKeepTheWindowLocked_data() {
        using Details = QMap<QString, QString>;
        QTest::addColumn<bool>("challenge");
        QTest::addColumn<Details>("details");
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<QString>("alert");
        const QString failed = QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed");
        QTest::newRow("refused") << false << Details() << QString() << QString() << "AuthorizationRefusedTitle";
        QTest::newRow("no agent to ask") << true << Details() << QString() << QString() << "NoAuthenticationAgentTitle";
        QTest::newRow("prompt dismissed")
            << true << Details{{QStringLiteral("polkit.dismissed"), QStringLiteral("true")}} << QString() << QString()
            << QString();
        QTest::newRow("request cancelled")
            << false << Details() << QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled") << QString()
            << QString();
        QTest::newRow("action not registered")
            << false << Details() << failed
            << QStringLiteral("Action org.keelward.Keelward.change-firmware-security is not registered")
            << "ActionNotRegisteredTitle";
        QTest::newRow("polkit failed") << false << Details() << failed << QStringLiteral("scripted")
                                       << "AuthorityUnavailableTitle";
    }
    void answersOtherThanYesKeepTheWindowLocked() {
        using Details = QMap<QString, QString>;
        QFETCH(bool, challenge);
        QFETCH(Details, details);
        QFETCH(QString, errorName);
        QFETCH(QString, errorMessage);
        QFETCH(QString, alert);
        mPolkit.Answer(false, challenge, details);
        if (!errorName.isEmpty()) mPolkit.Fail(errorName, errorMessage);
        const int callsBefore = mPolkit.calls;
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        QTest::mouseClick(&harness.lockButton(), Qt::LeftButton);
        // Waits until the request has finished, whatever it was answered.
        QTRY_VERIFY(!harness.lockButton().isAuthorizing());
        // Exactly one CheckAuthorization is made per click.
        QCOMPARE(mPolkit.calls, callsBefore + 1);
        QVERIFY(!harness.lockButton().isAuthenticated());
        QCOMPARE(harness.ControlsEnabled(), 0);
        QCOMPARE(harness.alerts->alerts.size(), alert.isEmpty() ? std::size_t{0} : std::size_t{1});
        if (!alert.isEmpty()) QCOMPARE(harness.alerts->alerts.front().title, alert);
    }

    // Runs after the other tests of this case because it releases polkit's service name. The call
    // then fails with an error that Finish maps to kUnavailable.
    void noPolkitOnTheBusSaysSo() {
        QVERIFY(mService->unregisterService(QStringLiteral("org.freedesktop.PolicyKit1")));
        WindowHarness harness(test::InMemoryRegistry::Machine());
        harness.Launch();
        QTest::mouseClick(&harness.lockButton(), Qt::LeftButton);
        QTRY_COMPARE(harness.alerts->alerts.size(), std::size_t{1});
        QCOMPARE(harness.alerts->alerts.front().title, QStringLiteral("AuthorityUnavailableTitle"));
        QVERIFY(!harness.lockButton().isAuthenticated());
    }

private:
    // The daemon process, the fake's own connection to it, and the fake polkit object are shared
    // by every test in this case.
    QProcess mBus;
    std::unique_ptr<QDBusConnection> mService;
    FakePolkit mPolkit;
};

// Because && stops at the first registration that returns false, any registrations after it are
// not attempted.
[[maybe_unused]] const bool kRegistered = RegisterWindowTest<AuthenticationTest>("Authentication") &&
                                          RegisterWindowTest<PolkitUnreachableTest>("PolkitUnreachable") &&
                                          RegisterWindowTest<PolkitServiceTest>("PolkitService");

}  // namespace keelward

#include "AuthenticationTest.moc"
