// Helpers of scripts/test-firmware-service.sh that the shell cannot be:
//   polkit-standin <uid>     owns polkit's name on the system bus and answers every
//                            check "authorized", except for callers of user <uid>,
//                            whose checks it never answers (a prompt nobody answers)
//   flood <count> <seconds>  sends <count> saves on one connection at once, waits
//                            <seconds> for answers and prints how many got each
//                            ("answered <error name or "reply"> <n>", "unanswered <n>")
//   memory <pid> <hex>       prints how often the bytes <hex> occur in the writable
//                            memory of process <pid> (needs root)
#include "app/shared/FirmwareServiceProtocol.h"
#include "app/shared/Polkit.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QMap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// polkit's authority object, as far as the service uses it.
class PolkitStandIn final : public QDBusVirtualObject {
public:
    // Checks from callers of `silentUid` are held unanswered; every other check is authorized.
    explicit PolkitStandIn(uint silentUid) : mSilentUid(silentUid) {}

    QString introspect(const QString&) const override { return {}; }

    // Returning true claims every message sent to the path, so QtDBus never answers one itself.
    // Any method other than CheckAuthorization gets UnknownMethod.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("CheckAuthorization")) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
            return true;
        }
        // The first argument is the subject; its "name" detail is the service's caller's unique
        // bus name, which the bus daemon maps to a uid.
        keelward::PolkitSubject subject;
        message.arguments().value(0).value<QDBusArgument>() >> subject;
        const QString name = subject.details.value(QStringLiteral("name")).toString();
        const QDBusReply<uint> uid = connection.interface()->serviceUid(name);
        // A name whose uid cannot be found (gone, or the lookup failed) gives an invalid reply,
        // and the check is authorized.
        if (uid.isValid() && uid.value() == mSilentUid) {
            // No reply is sent, so the service's check stays pending, like a prompt nobody
            // answers.
            mHeld.push_back(message);  // never answered
            return true;
        }
        keelward::PolkitAuthorizationResult result;
        result.isAuthorized = true;
        // Replies with isAuthorized true, isChallenge false and empty details, marshalled as
        // (bba{ss}).
        connection.send(message.createReply(QVariant::fromValue(result)));
        return true;
    }

private:
    uint mSilentUid;
    std::vector<QDBusMessage> mHeld;
};

int PolkitStandInMain(uint silentUid) {
    QDBusConnection bus = QDBusConnection::systemBus();
    PolkitStandIn standIn(silentUid);
    // The object is registered before the name is claimed, so no check reaches the name before
    // something can answer it. Claiming polkit's name fails while the real polkit owns it or bus
    // policy refuses it.
    if (!bus.registerVirtualObject(QString::fromLatin1(keelward::kPolkitPath), &standIn) ||
        !bus.registerService(QString::fromLatin1(keelward::kPolkitService))) {
        std::fprintf(stderr, "polkit-standin: %s\n", qPrintable(bus.lastError().message()));
        return EXIT_FAILURE;
    }
    // Runs until the process is stopped from outside.
    return QCoreApplication::exec();
}

// Keeps up to 100 calls in flight, below the bus's limit of pending calls per
// connection, which would otherwise refuse this client's own calls.
int FloodMain(int count, int seconds) {
    constexpr int kInFlight = 100;
    QDBusConnection bus = QDBusConnection::systemBus();
    QMap<QString, int> outcomes;
    int sent = 0;
    int unanswered = 0;
    // Refills up to kInFlight outstanding calls. Each finished handler calls it again, so one
    // answer frees one slot for one more send. For example, with count 250 it sends 100 at once
    // and then one per answer, until all 250 are sent.
    std::function<void()> sendMore = [&] {
        while (sent < count && unanswered < kInFlight) {
            QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(keelward::kFirmwareServiceName),
                                                               QString::fromLatin1(keelward::kFirmwareServicePath),
                                                               QString::fromLatin1(keelward::kFirmwareServiceInterface),
                                                               QStringLiteral("SaveSecuritySettings"));
            // Mode "full" with a new password, the same for every call.
            call.setArguments({QStringLiteral("full"), QStringLiteral("set"), QByteArray("Flood-pw1")});
            // Lets polkit prompt, as a caller that allows interaction would.
            call.setInteractiveAuthorizationAllowed(true);
            // The timeout runs a minute past the wait, so a call still open at quit is counted as
            // unanswered, not as a timeout error.
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, seconds * 1000 + 60000));
            ++sent;
            ++unanswered;
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&](QDBusPendingCallWatcher* finished) {
                const QDBusMessage reply = finished->reply();
                // Tallies each error by its name; every normal return counts as "reply", whatever
                // status it carries.
                ++outcomes[reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QStringLiteral("reply")];
                --unanswered;
                finished->deleteLater();
                sendMore();
            });
        }
    };
    sendMore();
    // Stops after `seconds`, however many calls are still open.
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it) {
        std::printf("answered %s %d\n", qPrintable(it.key()), it.value());
    }
    // The unanswered count includes saves never sent because every slot stayed taken.
    std::printf("unanswered %d\n", unanswered + (count - sent));
    return EXIT_SUCCESS;
}

int MemoryMain(const std::string& pid, const std::string& hex) {
    std::string needle;
    // Two hex digits make each byte; a trailing odd digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        needle.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    std::ifstream maps("/proc/" + pid + "/maps");
    std::ifstream memory("/proc/" + pid + "/mem", std::ios::binary);
    // An empty needle is refused too: it would match at every offset.
    if (!maps || !memory || needle.empty()) {
        std::fprintf(stderr, "memory: cannot read process %s\n", pid.c_str());
        return EXIT_FAILURE;
    }
    long found = 0;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        // Only regions mapped both readable and writable are searched.
        if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') continue;
        const std::size_t dash = range.find('-');
        const unsigned long long start = std::stoull(range.substr(0, dash), nullptr, 16);
        const unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
        std::string bytes(end - start, '\0');
        // Clears a failed read from an earlier region, which would otherwise make this seek and
        // read fail.
        memory.clear();
        memory.seekg(static_cast<std::streamoff>(start));
        // A region that cannot be read whole is skipped.
        if (!memory.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) continue;
        // The search resumes one byte after each hit, so overlapping occurrences are each counted.
        for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++found;
    }
    std::printf("%ld\n", found);
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    keelward::RegisterPolkitTypes();
    const std::string command = argc > 1 ? argv[1] : "";
    // atoi turns a non-numeric uid into 0, which is root's.
    if (command == "polkit-standin" && argc == 3) return PolkitStandInMain(static_cast<uint>(std::atoi(argv[2])));
    if (command == "flood" && argc == 4) return FloodMain(std::atoi(argv[2]), std::atoi(argv[3]));
    if (command == "memory" && argc == 4) return MemoryMain(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s polkit-standin <uid> | flood <count> <seconds> | memory <pid> <hex>\n", argv[0]);
    // Exit status 2 means the arguments matched no command.
    return 2;
}
