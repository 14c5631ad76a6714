// Component downloads: the preference branch of a host's user interface.
#pragma once

#include "utfString.h"

namespace cui {

class Host;

// "console" for a host of a server product, else "trq".
utf::string GetVMUIPrefsBranch(const Host &host);

}  // namespace cui
