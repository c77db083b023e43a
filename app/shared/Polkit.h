// What the window and the firmware service say to polkit over the system bus: its
// names, the subject and result types of CheckAuthorization, and the one action
// that guards the firmware security settings.
#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QMap>
#include <QString>
#include <QVariantMap>

namespace keelward {

inline constexpr char kFirmwareSecurityAction[] = "org.keelward.Keelward.change-firmware-security";

inline constexpr char kPolkitService[] = "org.freedesktop.PolicyKit1";
inline constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
inline constexpr char kPolkitInterface[] = "org.freedesktop.PolicyKit1.Authority";
inline constexpr char kPolkitCancelledError[] = "org.freedesktop.PolicyKit1.Error.Cancelled";
inline constexpr char kPolkitNotAuthorizedError[] = "org.freedesktop.PolicyKit1.Error.NotAuthorized";

// polkit's subject, (sa{sv}), and authorization result, (bba{ss}).
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};
struct PolkitAuthorizationResult {
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject);
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject);
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitAuthorizationResult& result);
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitAuthorizationResult& result);

// The process behind the bus connection `uniqueName`; polkit resolves it to the
// process and its session itself.
PolkitSubject BusNameSubject(const QString& uniqueName);

// Registers the types above with QtDBus; needed once before the first call.
void RegisterPolkitTypes();

// A CheckAuthorization call for kFirmwareSecurityAction on behalf of the bus
// connection `uniqueName`; with `allowUserInteraction`, polkit may ask the user through their
// authentication agent. A non-empty `cancellationId` lets CancelCheckAuthorization
// end the call.
QDBusMessage MakeFirmwareSecurityCheck(const QString& uniqueName, bool allowUserInteraction,
                                       const QString& cancellationId);

// A method call on polkit's authority object.
QDBusMessage MakePolkitCall(const QString& method);

}  // namespace keelward

Q_DECLARE_METATYPE(keelward::PolkitSubject)
Q_DECLARE_METATYPE(keelward::PolkitAuthorizationResult)
