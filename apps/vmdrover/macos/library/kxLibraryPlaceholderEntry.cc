/*
 * Supplies the placeholder's class info, with VMLibraryEntry as its superclass.
 */
#include "kxLibraryPlaceholderEntry.h"

const NSClassInfo &KXLibraryPlaceholderEntry::Class()
{
    static const NSClassInfo info("KXLibraryPlaceholderEntry", &VMLibraryEntry::Class());
    return info;
}
