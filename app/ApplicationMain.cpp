#include "ApplicationMain.h"

#include "Application.h"
#include "FirmwareServiceRegistry.h"
#include "Localization.h"

#include <keelward/platform/CoreFoundation/CFBundle.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QKeySequence>
#include <QShortcut>

namespace keelward {

MainWindowDescription LoadMainWindowDescription() {
    MainWindowDescription description;
    description.window = std::make_unique<QWidget>();
    auto* controller = new SecuritySettingsWindowController(description.window.get());
    description.controller = controller;

    // Closing the one window quits the application.
    QWidget* window = description.window.get();
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        QObject::connect(new QShortcut(keys, window), &QShortcut::activated, window, &QWidget::close);
    }

    if (Application* application = Application::Shared()) application->setDelegate(controller);
    controller->awakeFromNib();
    return description;
}

int ApplicationMain(int argc, char* argv[]) {
    QApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Keelward"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Keelward"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KEELWARD_VERSION));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.keelward.Keelward"),
                                                    QIcon(QStringLiteral(":/org.keelward.Keelward.svg"))));
    // For the library's version calls. Unchecked on purpose: the window never asks for
    // its version through them, and runs the same without it.
    (void)keelward::CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", KEELWARD_VERSION);
    QCoreApplication::setOrganizationDomain(QStringLiteral("keelward.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.keelward.Keelward"));
    InstallTranslations();

    QCommandLineParser arguments;
    arguments.setApplicationDescription(
        QCoreApplication::translate("Keelward", "Sets the Open Firmware security mode and password."));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.process(qtApplication);  // --help and --version print and exit here
    // The window never opens the firmware itself: the firmware service does, for
    // the processes that polkit authorizes.
    IORegistrySetBackend(MakeFirmwareServiceRegistry());

    Application application;
    const MainWindowDescription description = LoadMainWindowDescription();
    return application.run();
}

}  // namespace keelward
