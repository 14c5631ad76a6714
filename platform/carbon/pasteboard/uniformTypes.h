// Uniform type identifiers of the pasteboard's flavors and their conformance.
#pragma once

#include "cfBase.h"

#define kUTTypeData CFSTR("public.data")
#define kUTTypeText CFSTR("public.text")
#define kUTTypePlainText CFSTR("public.plain-text")
#define kUTTypeUTF8PlainText CFSTR("public.utf8-plain-text")
#define kUTTypeUTF16PlainText CFSTR("public.utf16-plain-text")
#define kUTTypeUTF16ExternalPlainText CFSTR("public.utf16-external-plain-text")
#define kUTTypeURL CFSTR("public.url")
#define kUTTypeFileURL CFSTR("public.file-url")
#define kUTTypeTraditionalMacPlainText CFSTR("com.apple.traditional-mac-plain-text")

// Whether the type is the other one (ignoring case) or one of its descendants among the types
// above; an unknown type conforms only to itself.
Boolean UTTypeConformsTo(CFStringRef inUTI, CFStringRef inConformsToUTI);
