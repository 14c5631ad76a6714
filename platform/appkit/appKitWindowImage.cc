#include "appKitWindowImage.h"

CGImageRef CGWindowListCreateImage(NSRect, CGWindowListOption, CGWindowID, CGWindowImageOption)
{
    return nullptr;
}
