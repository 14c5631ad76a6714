// Texts that name one device among those of its kind, and the file behind it.
#pragma once

#include "utfString.h"

namespace cui {
namespace vmdevice {

// The plain text for the device at index 0, else the numbered one with index + 1.
utf::string NumberedText(int index, const char *plain, const char *numbered);

// Empty for no file; else message formatted with the file's last component in the local
// host's path syntax.
utf::string CurrentFileText(const char *message, const utf::string &fileName);

}  // namespace vmdevice
}  // namespace cui
