/*
 * Looks up the localised virtual machine folder template in the main bundle, passing its name and
 * extension as separate arguments.
 */
#include "duiResources.h"

#include "foundationFileManager.h"

const NSClassInfo &DUIResources::Class()
{
    static const NSClassInfo info("DUIResources", &NSObject::Class());
    return info;
}

NSString *DUIResources::pathToLocalizedVMDirectoryTemplate()
{
    return NSBundle::mainBundle()->pathForResource(
        NSString::stringWithUTF8String("Virtual Machines"),
        NSString::stringWithUTF8String("localized"));
}
