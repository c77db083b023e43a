/*
 * Keeps a single global pointer to the living Application and runs launching: the delegate is told
 * first, and terminate() can stop the event loop from ever starting.
 */
#include "Application.h"

#include <QApplication>

namespace keelward {
namespace {
Application* gSharedApplication = nullptr;
}  // namespace

Application::Application() { gSharedApplication = this; }

Application::~Application() {
    // Only the registered instance clears the pointer, so destroying an older object keeps a newer
    // one registered.
    if (gSharedApplication == this) gSharedApplication = nullptr;
}

Application* Application::Shared() { return gSharedApplication; }

void Application::terminate(QObject* /*sender*/) {
    mTerminating = true;
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

int Application::run() {
    if (mDelegate != nullptr) mDelegate->applicationWillFinishLaunching();
    // Set when the delegate called terminate() during launching; exit() has nothing to end before
    // the loop runs.
    if (mTerminating) return 0;
    return QApplication::exec();
}

}  // namespace keelward
