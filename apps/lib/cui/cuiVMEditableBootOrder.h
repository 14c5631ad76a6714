// The boot order as stored (pieces joined with ",": "HDD", "CDROM", "FLOPPY" for the device
// classes, any other piece a device key) and as the editable hands it out.
#pragma once

#include "cuiVMEditable.h"
#include "utfString.h"

#include <vector>

namespace cui {

// One entry per piece; an empty text or an empty piece gives a named entry with no key.
std::vector<VMEditable::BootDevice> ParseBootOrder(const utf::string &text);
// The inverse: JoinBootOrder(ParseBootOrder(text)) is text.
utf::string JoinBootOrder(const std::vector<VMEditable::BootDevice> &order);

}  // namespace cui
