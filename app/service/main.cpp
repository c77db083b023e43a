// keelward-firmware-service: started by the system bus on demand, as root, for
// the window; it leaves when idle.
#include "FirmwareService.h"
#include "app/shared/FirmwareServiceProtocol.h"
#include "app/shared/Polkit.h"

#include "platform/Firmware/FirmwareRegistry.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleTimeout = 30s;

bool Exists(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0;
}

// The store's locations when the environment names none: on an Open Firmware
// machine the kernel's NVRAM device and device tree, else an image of the service's
// own under /var/lib/keelward (not in the home folder of whoever root is).
// The device is chosen by the firmware, not by whether it exists: with the driver not
// loaded every call must fail, not land in an image file the firmware never reads;
// and elsewhere /dev/nvram is no Open Firmware store (on a PC it is the CMOS RAM).
void ChooseFirmwareLocations() {
    if (Exists("/proc/device-tree/options")) {
        ::setenv("KEELWARD_DEVICE_TREE", "/proc/device-tree", 0);
        ::setenv("KEELWARD_NVRAM", "/dev/nvram", 0);
    }
    ::setenv("XDG_STATE_HOME", "/var/lib", 1);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Passwords pass through this process: no core file, and no process of the same
    // user (only one that may trace any process) reads its memory.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::perror("keelward-firmware-service: cannot make itself non-dumpable");
        return EXIT_FAILURE;
    }
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("keelward-firmware-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KEELWARD_VERSION));
    ChooseFirmwareLocations();
    // The registry has no backend of its own: the store behind it is this
    // process's firmware, at the locations just chosen.
    keelward::IORegistrySetBackend(keelward::MakeFirmwareRegistry());
    keelward::RegisterPolkitTypes();

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "keelward-firmware-service: no system bus: %s\n",
                     qUtf8Printable(bus.lastError().message()));
        return EXIT_FAILURE;
    }
    // Without its bus the service can never be called again.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                QStringLiteral("Disconnected"), &application, SLOT(quit()));
    keelward::FirmwareService service(kIdleTimeout);
    if (!bus.registerObject(QString::fromLatin1(keelward::kFirmwareServicePath), &service,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QString::fromLatin1(keelward::kFirmwareServiceName))) {
        std::fprintf(stderr, "keelward-firmware-service: cannot own %s: %s\n", keelward::kFirmwareServiceName,
                     qUtf8Printable(bus.lastError().message()));
        return EXIT_FAILURE;
    }
    return application.exec();
}
