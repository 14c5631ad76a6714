// The parts of making a VM of a Boot Camp partition that stand on their own: where the helper
// VM that prepares the partition is installed, the search of its log, and the guest OS its
// version lines choose. Main thread only.
#pragma once

#include <string>

#include "foundationValues.h"

// "tamsel-1.0.ombrixvm" in the helper folder of the support folder; nil without one.
NSString *KXHelperVMBundlePath();
// Whether /usr/bin/grep finds the string in the file; NO for a missing file or when grep
// cannot be started. grep's output is read while it runs, so a long output cannot stall it.
bool KXFileContainsString(NSString *path, NSString *string);
// The guest OS key of a Boot Camp VM: "winxppro" without preprocessing, else the key the
// version lines of the helper VM's log at logPath choose ("winxppro" without any).
std::string KXBootCampGuestOSKey(bool preprocessed, NSString *logPath);
