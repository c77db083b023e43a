// The firmware service's object on the system bus (see FirmwareServiceProtocol.h):
// it holds the firmware security store for callers that may not open it
// themselves, reads for anyone and saves only for callers that polkit authorizes,
// asked again on every save, and only what the rules every program applies allow.
#pragma once

#include <keelward/Base.h>

#include <QByteArray>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace keelward {

class FirmwareService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.keelward.Firmware1")

public:
    // Quits the application once no call has come and none has been pending for
    // `idleTimeout`.
    explicit FirmwareService(std::chrono::milliseconds idleTimeout, QObject* parent = nullptr);

public slots:
    [[nodiscard]] Q_SCRIPTABLE qint32 GetSecuritySettings(quint32& mode, bool& passwordSet);
    Q_SCRIPTABLE bool HasRecentBootROM();
    // Answers later (see FirmwareServiceProtocol.h). Wipes the caller's password
    // bytes in place once the call is answered, whatever the answer.
    [[nodiscard]] Q_SCRIPTABLE qint32 SaveSecuritySettings(const QString& mode, const QString& password,
                                                           const QByteArray& newPassword);

private:
    struct Caller {
        QString connection;
        uint uid = 0;
    };
    // Answers `call` (the current call, without its arguments) later: with what
    // `write` makes of it if polkit authorizes the caller, else with an error and
    // nothing written. `write` is destroyed as soon as the answer is known,
    // whichever it is.
    // `write` makes the answer to the authorized call.
    void AuthorizeThenWrite(const QDBusMessage& call, const Caller& caller,
                            std::function<QDBusMessage(const QDBusMessage&)> write);
    void Touch();
    void Release(const Caller& caller);

    QTimer mIdle;
    int mPending = 0;
    QHash<QString, int> mPendingByConnection;
    QHash<uint, int> mPendingByUser;
};

}  // namespace keelward
