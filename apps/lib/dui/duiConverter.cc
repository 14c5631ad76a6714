#include "duiConverter.h"

#include <errno.h>
#include <ftw.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "authorization.h"
#include "cuiConverterMOREL.h"
#include "duiController.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "file.h"
#include "foundationError.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "hostinfoDaemon.h"
#include "id.h"
#include "log.h"
#include "productState.h"
#include "unicode.h"
#include "vmError.h"
#include "vmSharedPermissions.h"

using ns::String;
using ns::Text;

const char DUIConverterErrorDomain[] = "com.ombrix.dui.converter";
const char DUIConverterNewVMPathKey[] = "newVMPath";
const char DUIConverterSharePathKey[] = "sharePath";
const char DUIConverterShareNameKey[] = "shareName";

namespace {

const char kBundleExtension[] = "ombrixvm";
// Grants the share folder's new entries to the user as well as to the agent.
const char kAclTool[] = "/usr/bin/setfacl";

cui::Converter *NewMORELClient(const utf::string &host, const utf::string &user,
                               const utf::string &password)
{
    return new cui::ConverterMOREL(host, user, password);
}

DUIConverterClientFactory &ClientFactory()
{
    static DUIConverterClientFactory factory = NewMORELClient;
    return factory;
}

std::string ParentOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PerformAbort(id target, SEL selector, NSString *message, bool cancelled, id userInfo)
{
    DUIConverterPerform(target, selector,
                        {NSArgument::Object(message), NSArgument::Integer(cancelled),
                         NSArgument::Object(userInfo)});
}

// The caller's target and userInfo, held from the start of a request to its final callback.
struct Request {
    NSHolder<NSObject> target;
    NSHolder<NSObject> userInfo;
    SEL abortSelector = nullptr;
    SEL doneSelector = nullptr;
    SEL progressSelector = nullptr;

    void Abort(const std::string &message, bool cancelled)
    {
        PerformAbort(target.get(), abortSelector, String(message), cancelled, userInfo.get());
        Release();
    }
    void Done()
    {
        DUIConverterPerform(target.get(), doneSelector, {NSArgument::Object(userInfo.get())});
        Release();
    }
    void Release()
    {
        target.reset();
        userInfo.reset();
    }
};

std::shared_ptr<Request> NewRequest(id target, SEL abortSelector, SEL doneSelector, id userInfo)
{
    auto request = std::make_shared<Request>();
    request->target.reset(target);
    request->userInfo.reset(userInfo);
    request->abortSelector = abortSelector;
    request->doneSelector = doneSelector;
    return request;
}

cui::AbortSlot AbortSlotFor(const std::shared_ptr<Request> &request)
{
    return [request](bool cancelled, const cui::Error &error) {
        request->Abort(error.what(), cancelled);
    };
}

// Everyone may read and search the folder and each folder above it.
bool AllParentsReadable(const std::string &dir)
{
    for (std::string level = dir; level != "/"; level = ParentOf(level)) {
        struct stat info;
        if (stat(level.c_str(), &info) != 0) {
            Log("%s: failed requesting stat for path %s\n",
                "allParentsReadableForDirectory:", level.c_str());
            return false;
        }
        if ((info.st_mode & S_IROTH) == 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (level == ".") {
            break;
        }
    }
    return true;
}

bool IsWritableDirectory(const std::string &dir)
{
    Unicode name = nullptr;
    int fd = File_MakeTempEx(dir.c_str(), "ombrixhalvar", &name);
    if (fd < 0) {
        return false;
    }
    close(fd);
    File_UnlinkNoFollow(name);
    free(name);
    return true;
}

// A new world-writable folder in dir with the user's access entry; empty when it fails.
std::string CreateShareFolderInDirectory(const std::string &dir)
{
    const char *method = "createShareFolderInDirectory:";
    std::string folder = dir + "/.ombrixMigrationXXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        Log("%s: cannot create temp folder %s\n", method, folder.c_str());
        return "";
    }
    if (chmod(folder.c_str(), 01777) != 0) {
        Log("%s: cannot chmod temp folder %s to 1777\n", method, folder.c_str());
        File_DeleteDirectoryTree(folder.c_str());
        return "";
    }
    struct passwd *user = getpwuid(getuid());
    if (user == nullptr) {
        Log("%s: failure from getpwuid\n", method);
        File_DeleteDirectoryTree(folder.c_str());
        return "";
    }
    if (access(kAclTool, X_OK) != 0) {
        Log("%s: no %s, the share folder keeps its mode only\n", method, kAclTool);
        return folder;
    }
    std::string entry = std::string("u:") + user->pw_name + ":rwx,d:u:" + user->pw_name + ":rwx";
    char *const args[] = {const_cast<char *>(kAclTool), const_cast<char *>("-m"), entry.data(),
                          folder.data(), nullptr};
    int status = Hostinfo_Execute(kAclTool, args, TRUE);
    if (status != 0) {
        Log("%s: failed with error %d while setting temp share folder acls\n", method, status);
        File_DeleteDirectoryTree(folder.c_str());
        return "";
    }
    return folder;
}

thread_local uid_t gOwner;
thread_local const char *gShareRoot;
thread_local std::string gFailedPath;

int TakeOwnershipOfEntry(const char *path, const struct stat *, int, struct FTW *)
{
    if (strcmp(path, gShareRoot) == 0) {
        return 0;
    }
    if (lchown(path, gOwner, (gid_t)-1) != 0) {
        gFailedPath = path;
        return 1;
    }
    return 0;
}

}  // namespace

bool DUIConverterShareToolAgreed(FILE *pipe)
{
    char line[80];
    size_t length = 0;
    bool ended = false;  // by a newline
    int c = EOF;
    while (length < sizeof line - 1 && (c = fgetc(pipe)) != EOF) {
        if (c == '\n') {
            ended = true;
            break;
        }
        line[length++] = (char)c;
    }
    if (length == 0 && !ended) {
        Log("%s: no response from halvarShareTool.\n", "createShareForDirectory:withError:");
        return false;
    }
    // A longer answer is no line of the tool's.
    bool whole = ended || c == EOF;
    return whole && length > 0 && line[0] == '0';
}

void DUIConverterPerform(id target, SEL selector, std::vector<NSArgument> arguments)
{
    if (target == nullptr || selector == nullptr || !target->respondsToSelector(selector)) {
        return;
    }
    NSInvocation invocation(selector, std::move(arguments));
    invocation.invokeWithTarget(target);
}

struct DUIConverter::Data {
    std::unique_ptr<cui::Converter> converter;
    FILE *toolPipe = nullptr;  // the share lasts while it is open
    sigc::trackable tracker;
};

const NSClassInfo &DUIConverter::Class()
{
    static const NSClassInfo info("DUIConverter", &NSObject::Class());
    return info;
}

DUIConverter::DUIConverter() : privateData_(std::make_unique<Data>()) {}

DUIConverter::~DUIConverter()
{
    serverHostname_.reset();
    serverUsername_.reset();
    serverPassword_.reset();
    deleteShare();
    shareInfo_.reset();
    privateData_.reset();
}

void DUIConverter::setServerHostname(NSString *value)
{
    serverHostname_.reset(value);
}

void DUIConverter::setServerUsername(NSString *value)
{
    serverUsername_.reset(value);
}

void DUIConverter::setServerPassword(NSString *value)
{
    serverPassword_.reset(value);
}

void DUIConverter::setClientFactory(DUIConverterClientFactory factory)
{
    ClientFactory() = factory ? std::move(factory) : DUIConverterClientFactory(NewMORELClient);
}

cui::Converter *DUIConverter::cuiConverter()
{
    if (!privateData_->converter) {
        privateData_->converter.reset(ClientFactory()(DUIUtfFromNSString(serverHostname_.get()),
                                                      DUIUtfFromNSString(serverUsername_.get()),
                                                      DUIUtfFromNSString(serverPassword_.get())));
    }
    return privateData_->converter.get();
}

NSString *DUIConverter::checkForValidHostname(NSString *hostname, NSString *username,
                                              NSString *password)
{
    if (Text(hostname).empty()) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.converter.requiredField.hostname)"
            "You must enter a valid hostname or IP address.");
    }
    if (Text(username).empty()) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.converter.requiredField.username)You must enter a user name.");
    }
    if (Text(password).empty()) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.converter.requiredField.password)You must enter a password. If "
            "you have not set a password for the user \"%s\", set a password for this user on "
            "the PC you are trying to convert, and use that password.",
            Text(username).c_str());
    }
    return nullptr;
}

void DUIConverter::queryPhysicalMachineWithHostname(NSString *hostname, NSString *username,
                                                    NSString *password, id target,
                                                    SEL abortSelector, SEL doneSelector,
                                                    id userInfo)
{
    if (NSString *message = checkForValidHostname(hostname, username, password)) {
        PerformAbort(target, abortSelector, message, false, userInfo);
        return;
    }
    auto request = NewRequest(target, abortSelector, doneSelector, userInfo);
    cuiConverter()->QueryPhysicalMachine(
        DUIUtfFromNSString(hostname), DUIUtfFromNSString(username), DUIUtfFromNSString(password),
        AbortSlotFor(request), [request](const cui::Converter::MachineInfo &info) {
            DUIConverterPerform(request->target.get(), request->doneSelector,
                                {NSArgument::Object(DUINSStringFromUtf(info.guestOS)),
                                 NSArgument::Integer((int64)info.spaceUsed),
                                 NSArgument::Object(request->userInfo.get())});
            request->Release();
        });
}

void DUIConverter::convertPhysicalMachineWithHostname(NSString *hostname, NSString *username,
                                                      NSString *password, NSString *newVMPath,
                                                      id target, SEL abortSelector,
                                                      SEL doneSelector, SEL progressSelector,
                                                      id userInfo)
{
    if (NSString *message = checkForValidHostname(hostname, username, password)) {
        PerformAbort(target, abortSelector, message, false, userInfo);
        return;
    }
    std::string vmPath = Text(newVMPath);
    std::string suffix = std::string(".") + kBundleExtension;
    if (vmPath.size() > suffix.size() &&
        vmPath.compare(vmPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
        vmPath.resize(vmPath.size() - suffix.size());
    }
    NSError *error = nullptr;
    if (!createShareForDirectory(vmPath, &error)) {
        Log("%s: unable to create share, aborting the conversion.\n",
            "convertPhysicalMachineWithHostname:");
        PerformAbort(target, abortSelector, String(error->localizedDescription()), false, userInfo);
        return;
    }
    cui::Converter *converter = cuiConverter();
    std::string shareName =
        Text(static_cast<NSString *>(shareInfo_->objectForKey(DUIConverterShareNameKey)));
    std::string address =
        std::string("\\\\") + converter->GetClientAddress().c_str() + "\\" + shareName;

    auto request = NewRequest(target, abortSelector, doneSelector, userInfo);
    request->progressSelector = progressSelector;
    auto done = sigc::track_obj(
        [this, request]() {
            NSError *failure = nullptr;
            if (takeOwnershipOfFilesWithError(&failure) && moveVMToDestinationWithError(&failure)) {
                request->Done();
            } else {
                request->Abort(failure->localizedDescription(), false);
            }
        },
        privateData_->tracker);
    auto progress = [request](int32 percentage, const utf::string &text, uint32 seconds) {
        NSString *message = percentage == -1 ? DUINSStringFromUtf(text) : nullptr;
        DUIConverterPerform(
            request->target.get(), request->progressSelector,
            {NSArgument::Integer(percentage), NSArgument::Object(message),
             NSArgument::Integer(seconds), NSArgument::Object(request->userInfo.get())});
    };
    converter->ConvertPhysicalMachine(DUIUtfFromNSString(hostname), DUIUtfFromNSString(username),
                                      DUIUtfFromNSString(password), utf::string(address.c_str()),
                                      utf::string(LastComponent(vmPath).c_str()), "Guest", "",
                                      "halvar2x", AbortSlotFor(request), done, progress);
}

void DUIConverter::cancelConversionWithCallbackTarget(id target, SEL abortSelector,
                                                      SEL doneSelector, id userInfo)
{
    auto request = NewRequest(target, abortSelector, doneSelector, userInfo);
    cuiConverter()->CancelConversion(AbortSlotFor(request), [request]() { request->Done(); });
}

std::string DUIConverter::findShareableDirectory(const std::string &path)
{
    for (std::string candidate = path;; candidate = ParentOf(candidate)) {
        if (AllParentsReadable(candidate) && IsWritableDirectory(candidate)) {
            return candidate;
        }
        if (candidate == "/" || candidate == ".") {
            return "";
        }
    }
}

NSError *DUIConverter::createSharingError(long code)
{
    const char *product = ProductState_GetName();
    NSString *description = nullptr;
    NSString *recovery = nullptr;
    switch (code) {
        case DUIConverterErrorLaunchFailed:
        case DUIConverterErrorShareRefused:
            description = DUILocalizedFormat(
                "@&!*@*@(msg.dui.converter.sharingFailure)%s was unable to share a folder to "
                "receive your migrated PC.",
                product);
            recovery =
                code == DUIConverterErrorLaunchFailed
                    ? DUILocalizedFormat(
                          "@&!*@*@(msg.dui.converter.sharingFailure.unableToLaunch.recovery)"
                          "You may want to reinstall the application.")
                    : DUILocalizedFormat(
                          "@&!*@*@(msg.dui.converter.sharingFailure.permission.recovery)"
                          "Check system Preferences to ensure that file sharing is enabled, "
                          "and SMB sharing under Options. If the problem persists, reinstall "
                          "the application.");
            break;
        default:
            description = DUILocalizedFormat(
                "@&!*@*@(msg.dui.converter.noShareableDirectory)%s was unable to share a folder to "
                "hold your migrated PC.",
                product);
            recovery = DUILocalizedFormat(
                "@&!*@*@(msg.dui.converter.moveFilesFailedRecovery.tryDifferentDisk)Try saving it "
                "to a different hard disk.");
            code = DUIConverterErrorNoShareableDirectory;
            break;
    }
    return VMErrorWithDescription(description, recovery, DUIConverterErrorDomain, code);
}

bool DUIConverter::createShareForDirectory(const std::string &vmPath, NSError **error)
{
    const char *method = "createShareForDirectory:withError:";
    std::string dir = findShareableDirectory(ParentOf(vmPath));
    std::string folder = dir.empty() ? "" : CreateShareFolderInDirectory(dir);
    NSString *prompt = DUILocalizedFormat(
        "@&!*@*@(msg.dui.converter.windowsSharingRequired)%s must enable Windows Sharing to "
        "receive your migrated PC.",
        ProductState_GetName());
    if (folder.empty() || !Id_AuthCheck(kAuthorizationRightAdmin, Text(prompt).c_str(), TRUE)) {
        if (!folder.empty()) {
            File_DeleteDirectoryTree(folder.c_str());
        }
        *error = createSharingError(DUIConverterErrorNoShareableDirectory);
        return false;
    }
    AuthorizationRef auth = Id_AuthGetLocal();
    DUIClientHost *host = DUIGetLocalClientHost();
    std::string tool = host != nullptr ? Text(host->halvarShareToolFilePath()) : "";
    std::string shareName = LastComponent(folder);
    char *const args[] = {folder.data(), shareName.data(), const_cast<char *>("p2vshare"), nullptr};
    FILE *pipe = nullptr;
    OSStatus status = tool.empty()
                          ? errAuthorizationToolExecuteFailure
                          : AuthorizationExecuteWithPrivileges(
                                auth, tool.c_str(), kAuthorizationFlagDefaults, args, &pipe);
    if (status != errAuthorizationSuccess) {
        Log("%s: launch of halvarShareTool failed with error %d\n", method, (int)status);
        File_DeleteDirectoryTree(folder.c_str());
        *error = createSharingError(DUIConverterErrorLaunchFailed);
        return false;
    }
    if (!DUIConverterShareToolAgreed(pipe)) {
        fclose(pipe);
        File_DeleteDirectoryTree(folder.c_str());
        *error = createSharingError(DUIConverterErrorShareRefused);
        return false;
    }
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(String(vmPath), DUIConverterNewVMPathKey);
    info->setObject(String(folder), DUIConverterSharePathKey);
    info->setObject(String(shareName), DUIConverterShareNameKey);
    deleteShare();
    shareInfo_.reset(info);
    privateData_->toolPipe = pipe;
    return true;
}

bool DUIConverter::takeOwnershipOfFilesWithError(NSError **error)
{
    const char *method = "takeOwnershipOfFilesWithError:";
    std::string share =
        Text(static_cast<NSString *>(shareInfo_->objectForKey(DUIConverterSharePathKey)));
    gOwner = getuid();
    gShareRoot = share.c_str();
    gFailedPath.clear();
    // Links are given over themselves, never followed: the folder is everyone's to fill.
    int walked = nftw(share.c_str(), TakeOwnershipOfEntry, 16, FTW_PHYS);
    bool owned = walked == 0;
    if (walked < 0) {
        Log("%s: failed at File_WalkDirectoryStart\n", method);
    } else if (walked > 0) {
        Log("%s: chown failed for %s\n", method, gFailedPath.c_str());
    } else if (lchown(share.c_str(), gOwner, (gid_t)-1) != 0) {
        Log("%s: chown failed for folder %s\n", method, share.c_str());
        owned = false;
    }
    if (!owned) {
        *error = VMErrorWithDescription(
            DUILocalizedFormat("@&!*@*@(msg.dui.converter.takeOwnershipFailedDescription)%s was "
                               "unable to change the ownership of the migrated files in %s to "
                               "you.",
                               ProductState_GetName(), share.c_str()),
            DUILocalizedFormat("@&!*@*@(msg.dui.converter.takeOwnershipFailedRecovery)You may be "
                               "able to accomplish this from a Terminal window."),
            DUIConverterErrorDomain, DUIConverterErrorTakeOwnership);
    }
    return owned;
}

bool DUIConverter::moveVMToDestinationWithError(NSError **error)
{
    std::string share =
        Text(static_cast<NSString *>(shareInfo_->objectForKey(DUIConverterSharePathKey)));
    std::string vmPath =
        Text(static_cast<NSString *>(shareInfo_->objectForKey(DUIConverterNewVMPathKey)));
    std::string source = share + "/" + LastComponent(vmPath);
    std::string destination = vmPath + "." + kBundleExtension;
    struct stat info;
    // Only a folder the agent wrote moves, never a link to elsewhere, and nothing is replaced.
    bool moved = lstat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                 lstat(destination.c_str(), &info) != 0 && errno == ENOENT &&
                 File_Rename(source.c_str(), destination.c_str());
    if (!moved) {
        Warning("moveVMToDestination: failed moving VM from %s to %s\n", source.c_str(),
                destination.c_str());
        *error = VMErrorWithDescription(
            DUILocalizedFormat("@&!*@*@(msg.dui.converter.moveFilesFailedDescription)%s was "
                               "unable to move the migrated files in %s to their destination "
                               "folder %s.",
                               ProductState_GetName(), share.c_str(), destination.c_str()),
            DUILocalizedFormat("@&!*@*@(msg.dui.converter.moveFilesFailedRecovery.tryTerminal)"
                               "You may be able to accomplish this from a Terminal window."),
            DUIConverterErrorDomain, DUIConverterErrorMoveFiles);
        return false;
    }
    setSharedPermissions(String(destination), String(ParentOf(destination)), true);
    return true;
}

bool DUIConverter::deleteShare()
{
    if (!shareInfo_) {
        return true;
    }
    if (privateData_->toolPipe != nullptr) {
        fclose(privateData_->toolPipe);
        privateData_->toolPipe = nullptr;
    }
    std::string share =
        Text(static_cast<NSString *>(shareInfo_->objectForKey(DUIConverterSharePathKey)));
    shareInfo_.reset();
    if (!File_DeleteDirectoryTree(share.c_str())) {
        Warning("%s: unable to delete temp sharefolder %s\n", "deleteShare", share.c_str());
        return false;
    }
    return true;
}
