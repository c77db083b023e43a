// CoreFoundation stand-in: what tests of the layer and of everything built on it
// use to look inside. Test targets see it; it is not part of the installed interface.
#pragma once

#include <keelward/platform/CoreFoundation/CFBundle.h>

namespace keelward {

// Number of objects of the layer alive in the process; lets tests prove that an
// operation released everything it obtained.
CFIndex CFRuntimeLiveObjectCount();

// As CFBundleSetMainBundleInfoValue with a value of any type, which the dictionary
// retains. Lets tests store values that are not strings.
[[nodiscard]] Boolean CFBundleSetMainBundleInfoObject(const char* key, CFTypeRef value);

}  // namespace keelward
