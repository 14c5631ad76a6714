#include "duiVMSharedFolderProxy.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "cuiVMEditable.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "duiVM.h"
#include "duiVMDeviceProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "locations.h"
#include "log.h"
#include "vmErrorAlert.h"
#include "vmSharedPermissions.h"

using ns::StringOrEmpty;

const char DUIVMSharedFolderKeyWillChangeNotification[] =
    "DUIVMSharedFolderKeyWillChangeNotification";
const char DUIVMSharedFolderOldKey[] = "DUIVMSharedFolderOldKey";
const char DUIVMSharedFolderNewKey[] = "DUIVMSharedFolderNewKey";
const char *const DUIVMSharedFolderErrorDomain = "com.ombrix.halvar.dui.sharedFolders";

namespace {

using P = DUIVMSharedFolderProxy;
namespace Keys = dui::DUIVMSharedFolderProxyKeys;

const long kValidationErrorCode = -10;

std::string HomeFolder()
{
    char *home = Location_UserPath("");
    std::string folder = home != nullptr ? home : "";
    free(home);
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

using ns::Text;

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trimmed(const std::string &text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsSpace((unsigned char)text[start])) {
        start++;
    }
    while (end > start && IsSpace((unsigned char)text[end - 1])) {
        end--;
    }
    return text.substr(start, end - start);
}

std::vector<std::string> WithoutDuplicates(const std::vector<utf::string> &tags)
{
    std::vector<std::string> unique;
    for (const utf::string &tag : tags) {
        std::string text = tag.c_str();
        if (std::find(unique.begin(), unique.end(), text) == unique.end()) {
            unique.push_back(text);
        }
    }
    return unique;
}

std::vector<std::string> HandNotifiedKeys()
{
    return std::vector<std::string>(Keys::list.begin(), Keys::list.end());
}

NSError *ValidationError(NSString *description, NSString *recovery)
{
    return VMErrorWithDescription(description, recovery, DUIVMSharedFolderErrorDomain,
                                  kValidationErrorCode);
}

NSClassInfo::Method StringGetter(const char *name, NSString *(P::*get)())
{
    return {name, "@@:", [get](id self, NSInvocation &) {
                return NSArgument::Object((static_cast<P *>(self)->*get)());
            }};
}

NSClassInfo::Method ConstBoolGetter(const char *name, bool (P::*get)() const)
{
    return {
        name, "@@:", [get](id self, NSInvocation &) {
            return NSArgument::Object(NSNumber::numberWithBool((static_cast<P *>(self)->*get)()));
        }};
}

}  // namespace

std::string DUIExpandTildeInPath(const std::string &path)
{
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) {
        return path;
    }
    return HomeFolder() + path.substr(1);
}

std::string DUIAbbreviateWithTildeInPath(const std::string &path)
{
    std::string home = HomeFolder();
    if (home.empty() || home == "/") {
        return path;
    }
    if (path == home) {
        return "~";
    }
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
        path[home.size()] == '/') {
        return "~" + path.substr(home.size());
    }
    return path;
}

bool DUIVMHasSharedConfigFile(DUIVM *vm)
{
    NSString *file = vm != nullptr ? vm->filename() : nullptr;
    return isSharedFileAtPath(file);
}

const NSClassInfo &DUIVMSharedFolderProxy::Class()
{
    static const NSClassInfo info(
        "DUIVMSharedFolderProxy", &DUIVMItem::Class(),
        {StringGetter("path", &P::path),
         StringGetter("absolutePath", &P::absolutePath),
         StringGetter("objectType", &P::objectType),
         StringGetter("imageName", &P::imageName),
         StringGetter("statusBarImageName", &P::statusBarImageName),
         {"tags", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<P *>(self)->tags());
          }},
         ConstBoolGetter("readable", &P::readable),
         ConstBoolGetter("writable", &P::writable),
         ConstBoolGetter("willExpire", &P::willExpire),
         DUIVMDeviceBoolGetter<P>("connected", &P::isConnected),
         DUIVMDeviceBoolGetter<P>("alwaysConnected", &P::alwaysConnected),
         DUIVMDeviceBoolGetter<P>("startConnected", &P::startConnected),
         DUIVMDeviceBoolGetter<P>("dirty", &P::isDirty),
         DUIVMDeviceBoolGetter<P>("new", &P::isNew),
         DUIVMDeviceBoolGetter<P>("disconnectable", &P::isDisconnectable),
         DUIVMDeviceBoolGetter<P>("removable", &P::isRemovable),
         DUIVMDeviceStringSetter<P>("setName:", &P::setName),
         DUIVMDeviceStringSetter<P>("setPath:", &P::setPath),
         DUIVMDeviceBoolSetter<P>("setReadable:", &P::setReadable),
         DUIVMDeviceBoolSetter<P>("setWritable:", &P::setWritable),
         DUIVMDeviceBoolSetter<P>("setWillExpire:", &P::setWillExpire),
         DUIVMDeviceBoolSetter<P>("setConnected:", &P::setConnected),
         DUIVMDeviceBoolSetter<P>("setAlwaysConnected:", &P::setAlwaysConnected)});
    return info;
}

DUIVMSharedFolderProxy *DUIVMSharedFolderProxy::initWithEditableFactory(
    DUIVM *factory, NSString *name, NSString *path, bool readable, bool writable, bool willExpire,
    bool isConnected)
{
    setEditableFactory(factory);
    NSString *given = name != nullptr ? name : StringOrEmpty("");
    mKey.reset(given);
    mName.reset(given);
    mPath.reset(path != nullptr ? path : StringOrEmpty(""));
    mReadable = readable;
    mWritable = writable;
    mWillExpire = willExpire;
    mConnected = isConnected;
    mCommitPending = false;
    mDiscardPending = false;
    reloadCachedData();
    return this;
}

DUIVMSharedFolderProxy::~DUIVMSharedFolderProxy() {}

DUIVMEditingItem::ReentranceFlags &DUIVMSharedFolderProxy::reentranceFlags()
{
    static ReentranceFlags flags;
    return flags;
}

const char *DUIVMSharedFolderProxy::commitErrorDomain() const
{
    return DUIVMDeviceErrorDomain;
}

NSString *DUIVMSharedFolderProxy::objectType()
{
    return StringOrEmpty("sharedFolder");
}

NSString *DUIVMSharedFolderProxy::imageName()
{
    return StringOrEmpty("sharedFolder");
}

NSString *DUIVMSharedFolderProxy::statusBarImageName()
{
    return StringOrEmpty("GenericFolderIcon");
}

NSString *DUIVMSharedFolderProxy::absolutePath()
{
    return StringOrEmpty(DUIExpandTildeInPath(Text(mPath.get())));
}

NSArray *DUIVMSharedFolderProxy::tags()
{
    NSMutableArray *list = NSMutableArray::array();
    for (const std::string &tag : mTags) {
        list->addObject(StringOrEmpty(tag));
    }
    return list;
}

bool DUIVMSharedFolderProxy::hasTag(const std::string &tag) const
{
    return std::find(mTags.begin(), mTags.end(), tag) != mTags.end();
}

template <typename T>
void DUIVMSharedFolderProxy::Change(T &field, const T &value, const char *key)
{
    willChangeValueForKey(key);
    field = value;
    didChangeValueForKey(key);
}

void DUIVMSharedFolderProxy::SetString(NSHolder<NSString> &field, NSString *value, const char *key)
{
    willChangeValueForKey(key);
    field.reset(value);
    didChangeValueForKey(key);
}

void DUIVMSharedFolderProxy::setDirty(bool on)
{
    if (on) {
        editable();
    }
    Change(mDirty, on, "dirty");
}

void DUIVMSharedFolderProxy::setName(NSString *name)
{
    SetString(mName, StringOrEmpty(Trimmed(Text(name))), Keys::name);
    setDirty(true);
}

void DUIVMSharedFolderProxy::setPath(NSString *path)
{
    startAutocommit();
    std::string text = Text(path);
    if (!text.empty()) {
        text = DUIVMHasSharedConfigFile(editableFactory()) ? DUIAbbreviateWithTildeInPath(text)
                                                           : DUIExpandTildeInPath(text);
    }
    SetString(mPath, StringOrEmpty(text), Keys::path);
    setDirty(true);
    endAutocommit();
}

void DUIVMSharedFolderProxy::setReadable(bool on)
{
    Change(mReadable, on, Keys::readable);
    setDirty(true);
}

void DUIVMSharedFolderProxy::setWritable(bool on)
{
    startAutocommit();
    Change(mWritable, on, Keys::writable);
    setDirty(true);
    endAutocommit();
}

void DUIVMSharedFolderProxy::setWillExpire(bool on)
{
    Change(mWillExpire, on, Keys::willExpire);
    setDirty(true);
}

void DUIVMSharedFolderProxy::setConnected(bool on)
{
    Change(mConnected, on, Keys::connected);
    setDirty(true);
}

void DUIVMSharedFolderProxy::setAlwaysConnected(bool on)
{
    startAutocommit();
    setConnected(on);
    endAutocommit();
}

void DUIVMSharedFolderProxy::addTag(const std::string &tag)
{
    if (!hasTag(tag)) {
        mTags.push_back(tag);
    }
}

void DUIVMSharedFolderProxy::removeTag(const std::string &tag)
{
    mTags.erase(std::remove(mTags.begin(), mTags.end(), tag), mTags.end());
}

bool DUIVMSharedFolderProxy::isEditableProperty(const std::string &key)
{
    return key == "name" || key == "alwaysConnected" || key == "connected" || key == "path" ||
           key == "readable" || key == "writable" || key == "willExpire";
}

bool DUIVMSharedFolderProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    for (const char *handNotified : Keys::list) {
        if (key == handNotified) {
            return false;
        }
    }
    return DUIVMEditingItem::automaticallyNotifiesObserversForKey(key);
}

std::vector<std::string> DUIVMSharedFolderProxy::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "alwaysConnected") {
        return {"startConnected", "connected"};
    }
    return DUIVMEditingItem::keyPathsForValuesAffectingValueForKey(key);
}

std::string DUIVMSharedFolderProxy::description() const
{
    std::string access = {mReadable ? 'r' : '-', mWritable ? 'w' : '-', mWillExpire ? '-' : 'p',
                          mConnected ? 'e' : '-'};
    return NSObject::description() + " Proxy {Name = " + Text(mName.get()) +
           ", Path = " + Text(mPath.get()) + ", Access = " + access + "}";
}

bool DUIVMSharedFolderProxy::validate(NSMutableArray **errors)
{
    bool valid = DUIVMItem::validate(errors);
    std::vector<NSError *> found;
    std::string name = Text(mName.get());
    DUIVM *vm = editableFactory();
    DUIVMSharedFolders *list = vm != nullptr ? vm->sharedFolders() : nullptr;
    DUIVMSharedFolderProxy *other =
        list != nullptr ? list->sharedFolderForKey(mName.get()) : nullptr;
    if (other != nullptr && other != this) {
        found.push_back(ValidationError(
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.nameConflictDescription)A shared "
                               "folder with the name \"%s\" already exists.",
                               name.c_str()),
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.nameConflictRecovery)This may be an "
                               "automatically shared folder. Enter a different name.")));
    }
    if (name.empty()) {
        found.push_back(ValidationError(
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.nameEmptyDescription)Cannot create "
                               "a shared folder without a name."),
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.nameEmptyRecovery)Enter a name for "
                               "the shared folder.")));
    }
    std::string path = Text(mPath.get());
    if (path.empty()) {
        found.push_back(ValidationError(
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.pathEmptyDescription)Cannot create "
                               "a shared folder without a path."),
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.pathEmptyRecovery)Choose a path for "
                               "the shared folder.")));
    }
    struct stat info;
    std::string absolute = DUIExpandTildeInPath(path);
    if (!path.empty() && stat(absolute.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        found.push_back(ValidationError(
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.pathNotFolderDescription)Cannot "
                               "create a shared folder from a file."),
            DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolder.pathNotFolderRecovery)The path "
                               "\"%s\" is a file, not a folder.  Choose a folder to share with "
                               "your virtual machine.",
                               path.c_str())));
    }
    if (found.empty()) {
        return valid;
    }
    if (errors != nullptr) {
        if (*errors == nullptr) {
            *errors = NSMutableArray::array();
        }
        for (NSError *error : found) {
            (*errors)->addObject(error);
        }
    }
    announce(HandNotifiedKeys());
    return false;
}

bool DUIVMSharedFolderProxy::commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                                              NSMutableDictionary *contextInfo)
{
    if (mCommitPending) {
        return false;
    }
    if (mEditable == nullptr) {
        return true;
    }
    // Held until the save ends: the editable must not be saved twice at once.
    mCommitPending = true;
    return DUIVMEditingItem::commitWithTarget(target, doneSelector, abortSelector, contextInfo);
}

void DUIVMSharedFolderProxy::editableWillCommit(cui::VMEditable *editable)
{
    cui::SharedFolder record;
    record.guestName = DUIUtfFromNSString(mName.get());
    record.hostPath = DUIUtfFromNSString(mPath.get());
    record.enabled = mConnected;
    record.readAccess = mReadable;
    record.writeAccess = mWritable;
    record.expiresWithSession = mWillExpire;
    for (const std::string &tag : mTags) {
        record.shareTags.push_back(utf::string(tag.c_str()));
    }
    editable->SetSharedFolder(DUIUtfFromNSString(mKey.get()), record, cui::AbortSlot(),
                              cui::DoneSlot());
    if (Text(mKey.get()) != Text(mName.get())) {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(mKey.get(), DUIVMSharedFolderOldKey);
        info->setObject(mName.get(), DUIVMSharedFolderNewKey);
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIVMSharedFolderKeyWillChangeNotification, editableFactory(), info);
        SetString(mKey, mName.get(), Keys::key);
    }
}

void DUIVMSharedFolderProxy::editableDidCommit(cui::VMEditable *)
{
    mIsNew = false;
    mCommitPending = false;
}

void DUIVMSharedFolderProxy::editableFailedCommit(cui::VMEditable *editable, NSError *error)
{
    DUIVMEditingItem::editableFailedCommit(editable, error);
    mCommitPending = false;
    discard();
}

void DUIVMSharedFolderProxy::discard()
{
    if (mEditable == nullptr || mDiscardPending || mCommitPending) {
        return;
    }
    mDiscardPending = true;
    editableWillClose(mEditable);
    reloadCachedData();
    if (mEditable != nullptr) {
        dropEditable();
    }
    editableDidClose();
    mDiscardPending = false;
}

void DUIVMSharedFolderProxy::reloadCachedData()
{
    // A save under way reads the folder back when it ends; dropping its editable now would
    // leave the commit without an outcome.
    if (mCommitPending) {
        return;
    }
    cui::VMEditable *opened = mEditable;
    if (opened != nullptr) {
        try {
            opened->Load();
        } catch (const cui::Error &error) {
            Warning("DUIVMSharedFolderProxy: the settings could not be read again: %s\n",
                    error.what());
        }
    } else {
        opened = editable();
    }
    if (opened != nullptr) {
        cui::SharedFolder record = opened->GetSharedFolder(DUIUtfFromNSString(mKey.get()));
        SetString(mName, mKey.get(), Keys::name);
        SetString(mPath, DUINSStringFromUtf(record.hostPath), Keys::path);
        mConnected = record.enabled;
        mReadable = record.readAccess;
        mWritable = record.writeAccess;
        mWillExpire = record.expiresWithSession;
        mTags = WithoutDuplicates(record.shareTags);
    }
    editableDidClose();
    setDirty(false);
    dropEditable();
}

void DUIVMSharedFolderProxy::editableDidOpen(cui::VMEditable *editable)
{
    if (mTracker == nullptr) {
        return;
    }
    editable->sharedFoldersChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "dirty"));
    for (const char *key : Keys::list) {
        editable->sharedFoldersChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, key));
    }
}

void DUIVMSharedFolderProxy::editableDidClose()
{
    announce(HandNotifiedKeys());
}
