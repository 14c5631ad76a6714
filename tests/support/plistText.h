// Property lists written as XML text in a test, read into model objects.
#pragma once

#include <string>

#include "cfPropertyList.h"
#include "foundationValues.h"

namespace ombrix::test {

// The dictionary a whole XML property list holds; nil when it is none or does not parse.
// Autoreleased.
inline NSDictionary *DictionaryFromPlistXML(const std::string &xml)
{
    CFDataRef data = CFDataCreate(nullptr, (const uint8 *)xml.data(), (CFIndex)xml.size());
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    id object = plist != nullptr ? NSObjectFromPropertyList(plist) : nullptr;
    if (plist != nullptr) {
        CFRelease(plist);
    }
    return dynamic_cast<NSDictionary *>(static_cast<NSObject *>(object));
}

// The same for the part inside <plist>.
inline NSDictionary *DictionaryFromPlistBody(const std::string &body)
{
    return DictionaryFromPlistXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                  "version=\"1.0\">" +
                                  body + "</plist>\n");
}

}  // namespace ombrix::test
