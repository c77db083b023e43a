/*
 * Converts polkit's subject and authorization result to and from D-Bus arguments, and builds
 * CheckAuthorization calls on polkit's authority for the firmware security action.
 * MakeFirmwareSecurityCheck takes its subject from BusNameSubject and its message from
 * MakePolkitCall. RegisterPolkitTypes must have run before any of these types is sent or read.
 */
#include "Polkit.h"

#include <QDBusMetaType>

namespace keelward {
namespace {

// The bit of CheckAuthorization's flags argument that lets polkit ask the user through their
// authentication agent.
constexpr uint kAllowUserInteraction = 0x1;

}  // namespace

// The fields go in the order of the (sa{sv}) signature: kind, then details; the reader below must
// keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}
// The fields go in the order of the (bba{ss}) signature: isAuthorized, isChallenge, details.
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitAuthorizationResult& result) {
    argument.beginStructure();
    argument << result.isAuthorized << result.isChallenge << result.details;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitAuthorizationResult& result) {
    argument.beginStructure();
    argument >> result.isAuthorized >> result.isChallenge >> result.details;
    argument.endStructure();
    return argument;
}

void RegisterPolkitTypes() {
    qDBusRegisterMetaType<PolkitSubject>();
    qDBusRegisterMetaType<PolkitAuthorizationResult>();
    // The a{ss} map is registered for the result's details and for the empty details map that
    // MakeFirmwareSecurityCheck sends.
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

QDBusMessage MakePolkitCall(const QString& method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(kPolkitService), QString::fromLatin1(kPolkitPath),
                                          QString::fromLatin1(kPolkitInterface), method);
}

PolkitSubject BusNameSubject(const QString& uniqueName) {
    return {QStringLiteral("system-bus-name"), {{QStringLiteral("name"), uniqueName}}};
}

QDBusMessage MakeFirmwareSecurityCheck(const QString& uniqueName, bool allowUserInteraction,
                                       const QString& cancellationId) {
    QDBusMessage check = MakePolkitCall(QStringLiteral("CheckAuthorization"));
    // The arguments go in CheckAuthorization's order: subject, action id, empty details, flags,
    // cancellation id.
    check << QVariant::fromValue(BusNameSubject(uniqueName)) << QString::fromLatin1(kFirmwareSecurityAction)
          << QVariant::fromValue(QMap<QString, QString>()) << (allowUserInteraction ? kAllowUserInteraction : 0u)
          << cancellationId;
    // Sets the message header's interactive flag to match the polkit flag, so the bus call and
    // polkit agree on whether a prompt is allowed.
    check.setInteractiveAuthorizationAllowed(allowUserInteraction);
    return check;
}

}  // namespace keelward
