// The firmware service's object on the system bus (see FirmwareServiceProtocol.h):
// it holds the firmware security store for callers that may not open it
// themselves, reads for anyone and writes only for callers that polkit
// authorizes, asked again on every write.
#pragma once

#include <keelward/Base.h>

#include <QDBusContext>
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
    [[nodiscard]] Q_SCRIPTABLE qint32 GetSecurityMode(quint32& mode);
    Q_SCRIPTABLE bool HasRecentBootROM();
    [[nodiscard]] Q_SCRIPTABLE qint32 SetSecurityMode(quint32 mode);
    // Wipes the caller's bytes once they have been copied.
    [[nodiscard]] Q_SCRIPTABLE qint32 SetSecurityPassword(const QByteArray& encoded);

private:
    // Answers the current call later: with the status of `write` if polkit
    // authorizes the caller, else with an error and nothing written. `write` is
    // destroyed as soon as the answer is known, whichever it is.
    void AuthorizeThenWrite(std::function<SInt32()> write);
    void Touch();
    void Release();

    QTimer idle_;
    int pending_ = 0;
};

}  // namespace keelward
