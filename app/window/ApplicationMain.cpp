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

#include <cstdio>
#include <cstdlib>
#include <string_view>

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

namespace {

// Whether the arguments ask only for text (help or version), which needs no display:
// the program must answer them on a console or over ssh too.
bool AsksOnlyForText(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") return false;
        for (const std::string_view option : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (argument == option) return true;
        }
    }
    return false;
}

// Whether the window would have no display to open on (a console, ssh without X
// forwarding): Qt would abort, so the program says so instead.
bool NoDisplay(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform") return false;  // chosen by hand
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool windowing = platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    return windowing && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qgetenv("XDG_SESSION_TYPE") != "wayland";
}

void SetApplicationNames() {
    QCoreApplication::setApplicationName(QStringLiteral("Keelward"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KEELWARD_VERSION));
    QCoreApplication::setOrganizationDomain(QStringLiteral("keelward.org"));
}

// Prints and exits for --help and --version; any other argument is refused there too.
void ProcessArguments(const QCoreApplication& application) {
    QCommandLineParser arguments;
    arguments.setApplicationDescription(
        QCoreApplication::translate("Keelward", "Sets the Open Firmware security mode and password."));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.process(application);
}

}  // namespace

int ApplicationMain(int argc, char* argv[]) {
    if (AsksOnlyForText(argc, argv)) {
        const QCoreApplication textOnly(argc, argv);
        SetApplicationNames();
        InstallTranslations();
        ProcessArguments(textOnly);  // exits
        return 0;
    }
    if (NoDisplay(argc, argv)) {
        const QCoreApplication textOnly(argc, argv);
        SetApplicationNames();
        InstallTranslations();
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(QCoreApplication::translate(
                         "Keelward",
                         "Keelward: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                         "is set); keelwardctl changes the settings from a console.")));
        return EXIT_FAILURE;
    }
    QApplication qtApplication(argc, argv);
    SetApplicationNames();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Keelward"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.keelward.Keelward"),
                                                    QIcon(QStringLiteral(":/org.keelward.Keelward.svg"))));
    // For the library's version calls. Unchecked on purpose: the window never asks for
    // its version through them, and runs the same without it.
    (void)keelward::CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", KEELWARD_VERSION);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.keelward.Keelward"));
    InstallTranslations();
    ProcessArguments(qtApplication);
    // The window never opens the firmware itself: the firmware service does, for
    // the processes that polkit authorizes.
    IORegistrySetBackend(MakeFirmwareServiceRegistry());

    Application application;
    const MainWindowDescription description = LoadMainWindowDescription();
    return application.run();
}

}  // namespace keelward
