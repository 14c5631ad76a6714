// The assistant's face of a physical-PC conversion: checks the entries, shares a folder for
// the converter agent through the privileged share tool, drives the converter client and
// reports to the assistant by performing selectors on its target.
//
// Selector arguments, in order: the query's done selector (guest OS id NSString, required
// bytes, userInfo); an abort selector (error text NSString, BOOL cancelled, userInfo); the
// progress selector (percentage, text NSString or nil, seconds remaining, userInfo); a
// conversion's or cancel's done selector (userInfo). Nothing is performed on a nil target or
// one that does not respond to the selector. Target and userInfo stay retained from the
// start of a request until its final callback.
#pragma once

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundationObject.h"
#include "utfString.h"

namespace cui {
class Converter;
}
class NSDictionary;
class NSError;
class NSString;

extern const char DUIConverterErrorDomain[];

enum {
    DUIConverterErrorLaunchFailed = 251,
    DUIConverterErrorShareRefused = 252,
    DUIConverterErrorNoShareableDirectory = -3,
    DUIConverterErrorTakeOwnership = -1,
    DUIConverterErrorMoveFiles = -2,
};

// Keys of the share information.
extern const char DUIConverterNewVMPathKey[];  // the VM path without the bundle extension
extern const char DUIConverterSharePathKey[];  // the shared folder
extern const char DUIConverterShareNameKey[];  // its last path component

// The client made for the entries (server host, user, password); ConverterMOREL unless set.
using DUIConverterClientFactory = std::function<cui::Converter *(
    const utf::string &host, const utf::string &user, const utf::string &password)>;

class DUIConverter : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIConverter();

    // The converter server and its credentials; read by the first request only.
    void setServerHostname(NSString *value);
    void setServerUsername(NSString *value);
    void setServerPassword(NSString *value);
    NSString *serverHostname() const { return serverHostname_.get(); }
    NSString *serverUsername() const { return serverUsername_.get(); }
    NSString *serverPassword() const { return serverPassword_.get(); }
    // The share a conversion prepared (the keys above), or nil.
    NSDictionary *shareInfo() const { return shareInfo_.get(); }

    void queryPhysicalMachineWithHostname(NSString *hostname, NSString *username,
                                          NSString *password, id target, SEL abortSelector,
                                          SEL doneSelector, id userInfo);
    // newVMPath may end in ".ombrixvm"; the bundle is made there either way.
    void convertPhysicalMachineWithHostname(NSString *hostname, NSString *username,
                                            NSString *password, NSString *newVMPath, id target,
                                            SEL abortSelector, SEL doneSelector,
                                            SEL progressSelector, id userInfo);
    void cancelConversionWithCallbackTarget(id target, SEL abortSelector, SEL doneSelector,
                                            id userInfo);

    // The first entry that fails its rule, as the message to show; nil when all pass.
    static NSString *checkForValidHostname(NSString *hostname, NSString *username,
                                           NSString *password);
    // Of path and its ancestors, the nearest that everyone can read and search down from the
    // root and that takes a new file; empty when none does.
    static std::string findShareableDirectory(const std::string &path);

    // An empty factory brings the default back.
    static void setClientFactory(DUIConverterClientFactory factory);

protected:
    ~DUIConverter() override;

private:
    struct Data;

    cui::Converter *cuiConverter();
    bool createShareForDirectory(const std::string &vmPath, NSError **error);
    NSError *createSharingError(long code);
    bool takeOwnershipOfFilesWithError(NSError **error);
    bool moveVMToDestinationWithError(NSError **error);
    bool deleteShare();

    NSHolder<NSString> serverHostname_;
    NSHolder<NSString> serverUsername_;
    NSHolder<NSString> serverPassword_;
    NSHolder<NSDictionary> shareInfo_;
    std::unique_ptr<Data> privateData_;
};

// Reads the share tool's answer, one line: TRUE when it begins with "0" (the folder is
// shared). No line, or one longer than 79 bytes, is a refusal.
bool DUIConverterShareToolAgreed(FILE *pipe);

// Performs the selector on the target with the arguments when the target responds to it.
void DUIConverterPerform(id target, SEL selector, std::vector<NSArgument> arguments);
