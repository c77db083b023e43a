// Drives the window as a user would, against the firmware service and polkit on
// the system bus: clicks the lock, and once unlocked picks a mode, types a password
// twice and saves. Prints what the window showed, one line each: "unlocked" or
// "locked", "mode <index>" (the stored mode shown after unlocking) and
// "alert <title>" for each alert. Run by scripts/test-firmware-service.sh.
#include "WindowTestSupport.h"

#include "app/window/FirmwareServiceRegistry.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kAnswerTimeoutMs = 60 * 1000;

void PrintAlerts(const keelward::RecordingAlertPresenter& alerts, std::size_t from) {
    for (std::size_t i = from; i < alerts.alerts.size(); ++i) {
        std::printf("alert %s\n", qPrintable(alerts.alerts[i].title));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <mode index> <password>\n", argv[0]);
        return 2;
    }
    keelward::WindowHarness harness(keelward::MakeFirmwareServiceRegistry());
    harness.Launch();

    QTest::mouseClick(&harness.lockButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !harness.lockButton().isAuthorizing(); }, kAnswerTimeoutMs)) {
        std::printf("no answer\n");
        return EXIT_FAILURE;
    }
    if (!harness.lockButton().isAuthenticated()) {
        std::printf("locked\n");
        PrintAlerts(*harness.alerts, 0);
        return EXIT_SUCCESS;
    }
    std::printf("unlocked\nmode %d\n", harness.modePopup().currentIndex());
    PrintAlerts(*harness.alerts, 0);
    const std::size_t shown = harness.alerts->alerts.size();

    harness.modePopup().setCurrentIndex(std::atoi(argv[1]));
    QTest::keyClicks(&harness.newPassword(), QString::fromLocal8Bit(argv[2]));
    QTest::keyClicks(&harness.verifyPassword(), QString::fromLocal8Bit(argv[2]));
    QTest::mouseClick(&harness.saveButton(), Qt::LeftButton);
    PrintAlerts(*harness.alerts, shown);
    return EXIT_SUCCESS;
}
