/*
 * Builds each of the two cursors on its first request and hands out that same object for the rest
 * of the process.
 */
#include "appKitCursor.h"

const NSClassInfo &NSCursor::Class()
{
    static const NSClassInfo info("NSCursor", &NSObject::Class());
    return info;
}

NSCursor *NSCursor::arrowCursor()
{
    static NSCursor *shared = new NSCursor("arrow");
    return shared;
}

NSCursor *NSCursor::pointingHandCursor()
{
    static NSCursor *shared = new NSCursor("pointingHand");
    return shared;
}
