// The product's folders in the user's Library: its application support folder and, below it,
// the folders of its virtual machines, of Boot Camp VMs and of the helper VMs.
#pragma once

#include <string>

#include "searchPath.h"

class NSString;

// "<Library>/Application Support/<product name>" for the first Library folder of the
// domain; nil when there is none. Autoreleased.
NSString *VMApplicationSupportPath(NSSearchPathDomainMask domainMask);
// The user's application support folder plus "Virtual Machines"; nil as above.
NSString *VMVirtualMachinesSupportPath(void);
// The virtual machines folder plus "Boot Camp"; nil as above.
NSString *VMBootCampSupportPath(void);
// The virtual machines folder plus "Helper"; nil as above.
NSString *VMHelperSupportPath(void);

// Whether the path lies in the Boot Camp folder (isPathInDirectory).
bool VMIsBootCampPath(NSString *path);
