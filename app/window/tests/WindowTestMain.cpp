// Runs one test class of the window's tests, named by the first argument; the
// remaining arguments go to Qt Test.
#include "WindowTestSupport.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace keelward {
namespace {

// Filled before main() by the test files' registrations, whatever their order.
std::map<std::string_view, WindowTestFactory>& RegisteredTests() {
    static std::map<std::string_view, WindowTestFactory> sTests;
    return sTests;
}

}  // namespace

bool RegisterWindowTest(const char* name, WindowTestFactory make) {
    if (!RegisteredTests().emplace(name, make).second) qFatal("test class %s registered twice", name);
    return true;
}

}  // namespace keelward

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <test class> [Qt Test options]\n", argv[0]);
        return 2;
    }
    const auto entry = keelward::RegisteredTests().find(argv[1]);
    if (entry == keelward::RegisteredTests().end()) {
        std::fprintf(stderr, "no test class named %s\n", argv[1]);
        return 2;
    }
    const std::unique_ptr<QObject> test(entry->second());
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    return QTest::qExec(test.get(), static_cast<int>(arguments.size()), arguments.data());
}
