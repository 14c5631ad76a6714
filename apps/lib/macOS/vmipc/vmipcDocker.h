// The information property list of one guest-application proxy bundle ("Contents/Info.plist"):
// which VM and guest program the bundle stands for, its handlers, and whether it shows a user
// interface.
#pragma once

#include <string>

#include "foundationValues.h"

class VMDocker : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Reads the bundle's "Contents/Info.plist" (XML or binary); on failure releases the object
    // and gives nil.
    VMDocker *initWithDockerAtPath(const char *path);

    // FALSE only when "LSUIElement" is true.
    bool hasUI() const;
    // Stores "LSUIElement" as the negation and writes the file at once; a failed write is
    // logged and the new value kept in memory.
    void setHasUI(bool hasUI);

    // The values of the bundle's keys (autoreleased), nil when missing or of another type.
    NSString *vmUUID() const;
    NSString *vmConfigPath() const;
    NSString *guestAppURI() const;
    NSString *guestAppName() const;
    NSArray *fileHandlers() const;
    NSArray *urlHandlers() const;
    bool isDefaultGuestApp() const;

    NSDictionary *infoPlist() const { return infoPlist_.get(); }
    const std::string &dockerPath() const { return dockerPath_; }

protected:
    ~VMDocker() override;

private:
    void setInfoPlist(NSDictionary *infoPlist);
    std::string infoPlistPath() const;
    bool writeInfoPlistToDisk();
    id valueOfClass(const char *key, const NSClassInfo &cls) const;
    bool boolForKey(const char *key) const;

    NSHolder<NSDictionary> infoPlist_;
    std::string dockerPath_;
    CFPropertyListFormat format_ = kCFPropertyListXMLFormat_v1_0;
};
