#include "kxLibraryBootCampEntry.h"

const NSClassInfo &KXLibraryBootCampEntry::Class()
{
    static const NSClassInfo info("KXLibraryBootCampEntry", &VMLibraryBootCampEntry::Class());
    return info;
}
