/*
 * Answers the windows' questions about a host by asking the model host and turning its C++ values
 * into foundation strings, numbers, arrays and dictionaries. Queries return at once and first
 * check adaptationIsValid, since the model host can go away before its face does. Slow disk and
 * file operations hand a done and an abort slot to the model and report later, either through a
 * delegate's selector or through a notification. Those slots are tied to a trackable, the
 * delegate's or the face's tracker, which bounds how long they can fire. The last functions place
 * the shipped keyboard layout files in the library folder and need no host object.
 */
#include "duiHost.h"

#include <glib.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "config.h"
#include "err.h"
#include "file.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHostFS.h"
#include "cuiHostInfo.h"
#include "cuiHostSettings.h"
#include "duiDlgMgr.h"
#include "duiProgress.h"
#include "duiAdaptationTracker.h"
#include "duiVMDeviceProxy.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "locations.h"
#include "log.h"

const char *const DUIHostGetCDROMHostPathDidEndNotification =
    "DUIHostGetCDROMHostPathDidEndNotification";
const char *const DUIHostFindAvailableDidEndNotification = "DUIHostFindAvailableDidEndNotification";

namespace {

constexpr int kMemoryCapMb = 8192;
// The layout mapping files' folder, in the library folder and in the bundle's resources.
const char kKeyMappingFolder[] = "languageSpecificMacToWinKeymap";

NSString *EmptyString()
{
    return NSString::stringWithUTF8String("");
}

// Never nil: text that is not UTF-8 reads as "".
NSString *StringFromUtf(const utf::string &text)
{
    // The fallback matters to familyTypeForGuest, which calls a method on the family string
    // without a null check.
    NSString *string = DUINSStringFromUtf(text);
    return string != nullptr ? string : EmptyString();
}

// Case folding works on whole Unicode text, so "Linux" matches "linux" and accented letters match
// too. The -1 means the input ends at its NUL, and each folded copy is a new allocation that has
// to be freed here.
bool SameKeyIgnoringCase(const utf::string &a, const utf::string &b)
{
    gchar *foldedA = g_utf8_casefold(a.c_str(), -1);
    gchar *foldedB = g_utf8_casefold(b.c_str(), -1);
    bool same = g_strcmp0(foldedA, foldedB) == 0;
    g_free(foldedA);
    g_free(foldedB);
    return same;
}

// 16384 becomes 8192, while 4096 passes unchanged.
int CappedMb(int mb)
{
    return mb > kMemoryCapMb ? kMemoryCapMb : mb;
}

// A null pointer means the caller does not want that number.
void Store(int *out, int value)
{
    if (out != nullptr) {
        *out = value;
    }
}

// A missing delegate or selector makes the report a no-op, so callers may start an operation
// without wanting to hear of its end. The object may be nil and is passed on as it is.
void PerformIfSet(id target, SEL selector, id object)
{
    if (target != nullptr && selector != nullptr) {
        target->performSelector(selector, object);
    }
}

}  // namespace

NSMutableDictionary *DUIHostDiskInfoDictionary(const cui::DiskInfo &info)
{
    // This check has to come before the cast below, which trusts the kind number. Kind 3 or bus
    // type -1 gives nil, and getDiskInfo turns that into an abort.
    if (info.kind < 0 || info.kind > 2 || info.ctlrType < 0 || info.ctlrType > 2) {
        return nullptr;
    }
    NSMutableDictionary *dict = NSMutableDictionary::dictionary();
    dict->setObject(NSNumber::numberWithInt(info.kind), "diskType");
    dict->setObject(NSNumber::numberWithInt(info.ctlrType), "busType");
    dict->setObject(NSNumber::numberWithBool(info.legacy), "isLegacy");
    dict->setObject(NSNumber::numberWithLongLong(info.capacity), "capacityB");
    dict->setObject(NSNumber::numberWithInt(info.toolsVersion), "toolsVersion");
    dict->setObject(NSNumber::numberWithInt(info.hwVersion), "hwVersion");
    // Kind 0 is the one whose record is a cui::FileDiskInfo. The cast is unchecked, so whoever
    // fills in a DiskInfo must use kind 0 for that type alone. For kinds 1 and 2 the four file
    // keys are absent from the dictionary, not zero.
    if (info.kind == 0) {
        const auto &file = static_cast<const cui::FileDiskInfo &>(info);
        dict->setObject(NSNumber::numberWithBool(file.flat), "isFlat");
        dict->setObject(NSNumber::numberWithBool(file.mono), "isMono");
        dict->setObject(NSNumber::numberWithLongLong(file.freeSpace), "freeSpaceB");
        dict->setObject(NSNumber::numberWithLongLong(file.spaceUsed), "spaceUsedB");
    }
    return dict;
}

namespace {

// Both numbers go into the message because either may be the one out of range. The buffer holds
// the sentence with two ints of full width, and g_snprintf would cut a longer text and still end
// it with a NUL.
cui::Error UnknownDiskTypeError(const cui::DiskInfo &info)
{
    char text[160];
    g_snprintf(text, sizeof text, "The disk has type %d on bus type %d, which are not known.",
               info.kind, info.ctlrType);
    return cui::Error(text);
}

}  // namespace

namespace dui {

Host::Host(const Params *params, DUIHost *face) : cui::Host(params), mDUIHost(face) {}

Host::~Host()
{
    // This is emitted here and not left to the base destructor, because by then the dui::Host part
    // is gone and virtual calls would reach the base versions.
    EmitDestroyed();
}

cui::progress::ProgressMgr *Host::CreateProgressMgr()
{
    // DUIHost::progressMgr looks for this type with a dynamic_cast and answers nil for any other
    // manager, so a different class here would silently take progress away from the windows.
    return new ProgressMgr();
}

// cui::Host is a virtual base of cui::LocalHost, so the most derived class constructs it and must
// pass params to it directly. The initializer LocalHost has for it is skipped in that case.
ClientHost::ClientHost(const Params *params, DUIClientHost *face)
    : cui::Host(params), cui::LocalHost(params), mDUIClientHost(face)
{
}

ClientHost::~ClientHost()
{
    EmitDestroyed();
}

cui::progress::ProgressMgr *ClientHost::CreateProgressMgr()
{
    return new ProgressMgr();
}

}  // namespace dui

// DUIGuestOSInfo

namespace {

// Makes a method entry that reads one numeric field, chosen at compile time by its member pointer,
// so the lambda captures nothing. Widening to int64 lets one template serve the int fields and the
// 64-bit disk size. The encoding "@@:" says that an object is returned and that the method takes
// just self and the selector, hence the boxing in an NSNumber.
template <auto Field>
NSClassInfo::Method NumberGetter(const char *name)
{
    return {name, "@@:", [](id self, NSInvocation &) {
                auto *info = static_cast<DUIGuestOSInfo *>(self);
                return NSArgument::Object(NSNumber::numberWithLongLong((int64)(info->*Field)));
            }};
}

// Kept apart from NumberGetter so that the value is boxed as a boolean and not as a long long.
template <auto Field>
NSClassInfo::Method BoolGetter(const char *name)
{
    return {name, "@@:", [](id self, NSInvocation &) {
                auto *info = static_cast<DUIGuestOSInfo *>(self);
                return NSArgument::Object(NSNumber::numberWithBool(info->*Field));
            }};
}

// Here Field points to a member function, not to a data member, which is why the expression ends
// in a call.
template <auto Field>
NSClassInfo::Method StringGetter(const char *name)
{
    return {name, "@@:", [](id self, NSInvocation &) {
                return NSArgument::Object((static_cast<DUIGuestOSInfo *>(self)->*Field)());
            }};
}

}  // namespace

const NSClassInfo &DUIGuestOSInfo::Class()
{
    using I = DUIGuestOSInfo;
    // Built once, on the first call. The quoted names are what lookups by name can find, so a new
    // field needs an entry here as well as an assignment in initWithCUIGuestOSInfo.
    static const NSClassInfo info(
        "DUIGuestOSInfo", &NSObject::Class(),
        {StringGetter<&I::key>("key"),
         StringGetter<&I::name>("name"),
         StringGetter<&I::family>("family"),
         BoolGetter<&I::supported>("supported"),
         BoolGetter<&I::defaultScsiDisk>("defaultScsiDisk"),
         NumberGetter<&I::defaultSCSICtlrType>("defaultSCSICtlrType"),
         BoolGetter<&I::defaultUsb>("defaultUsb"),
         BoolGetter<&I::defaultAudio>("defaultAudio"),
         BoolGetter<&I::is64Bit>("is64Bit"),
         NumberGetter<&I::defaultDiskSize>("defaultDiskSize"),
         NumberGetter<&I::defaultColorDepth>("defaultColorDepth"),
         NumberGetter<&I::minMb>("minMb"),
         NumberGetter<&I::maxMb>("maxMb"),
         NumberGetter<&I::defaultMb>("defaultMb"),
         NumberGetter<&I::minHostMb>("minHostMb"),
         NumberGetter<&I::minHWVersion>("minHWVersion"),
         BoolGetter<&I::mirroredSharedFoldersSupported>("mirroredSharedFoldersSupported"),
         BoolGetter<&I::thinPrintSupported>("thinPrintSupported"),
         BoolGetter<&I::ghiSupported>("ghiSupported"),
         BoolGetter<&I::accel3D>("accel3D"),
         BoolGetter<&I::warning>("warning")});
    return info;
}

NS_REGISTER_CLASS(DUIGuestOSInfo);

// Some fields change their name on the way: defaultScsiType becomes defaultSCSICtlrType, the
// memory fields lose their "mem" prefix, and memWarning becomes warning. A field forgotten here
// keeps its zero or false default without any error.
DUIGuestOSInfo *DUIGuestOSInfo::initWithCUIGuestOSInfo(const cui::GuestOSInfo &info)
{
    key_.reset(StringFromUtf(info.key));
    name_.reset(StringFromUtf(info.name));
    family_.reset(StringFromUtf(info.family));
    supported = info.supported;
    defaultScsiDisk = info.defaultScsiDisk;
    defaultSCSICtlrType = info.defaultScsiType;
    defaultUsb = info.defaultUsb;
    defaultAudio = info.defaultAudio;
    is64Bit = info.is64Bit;
    defaultDiskSize = info.defaultDiskSize;
    defaultColorDepth = info.defaultColorDepth;
    minMb = info.memMinMb;
    maxMb = info.memMaxMb;
    defaultMb = info.memDefaultMb;
    minHostMb = info.memMinHostMb;
    minHWVersion = info.minHWVersion;
    mirroredSharedFoldersSupported = info.mirroredSharedFoldersSupported;
    thinPrintSupported = info.thinPrintSupported;
    ghiSupported = info.ghiSupported;
    accel3D = info.accel3D;
    warning = info.memWarning;
    return this;
}

DUIGuestOSInfo::~DUIGuestOSInfo() {}

// DUIHost

// The object and the notification of one search, released when its slots go.
struct DUIHost::Answer {
    // The object goes into a holder, but the name is kept as a bare pointer and must outlive the
    // slots; the callers pass the global notification constants. Copying is off because the done
    // and abort lambdas share one Answer through a shared_ptr.
    Answer(id object, const char *name) : object(object), name(name) {}
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;

    void Post(NSMutableDictionary *userInfo) const
    {
        NSNotificationCenter::defaultCenter()->postNotificationName(name, object.get(), userInfo);
    }
    // Adds "status" to the caller's dictionary. Listeners tell the outcomes apart by that key,
    // "done" here and "aborted" in PostAborted.
    void PostDone(NSMutableDictionary *userInfo) const
    {
        userInfo->setObject(NSString::stringWithUTF8String("done"), "status");
        Post(userInfo);
    }
    // Cancelling and failing both arrive here; the cancelled flag tells them apart, and the error
    // is included in either case.
    void PostAborted(bool cancelled, const cui::Error &error) const
    {
        NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
        userInfo->setObject(NSString::stringWithUTF8String("aborted"), "status");
        userInfo->setObject(NSNumber::numberWithBool(cancelled), DUICBInfoAbortCancelled);
        userInfo->setAnyObject(DUINSErrorFromException(error), DUICBInfoAbortError);
        Post(userInfo);
    }

    NSHolder<NSObject> object;
    const char *name;
};

const NSClassInfo &DUIHost::Class()
{
    // The invalidateAdaptation entry has to stay, because adopt gives the tracker that selector by
    // name. In the encodings "v" returns nothing, "c" returns a char used as a truth value, and
    // "@" is an object.
    static const NSClassInfo info(
        "DUIHost", &NSObject::Class(),
        {{"invalidateAdaptation", "v@:",
          [](id self, NSInvocation &) {
              static_cast<DUIHost *>(self)->invalidateAdaptation();
              return NSArgument();
          }},
         {"adaptationIsValid", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUIHost *>(self)->adaptationIsValid());
          }},
         {"guestFamilies", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIHost *>(self)->guestFamilies());
          }},
         {"defaultVMPath", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIHost *>(self)->defaultVMPath());
          }},
         {"setDefaultVMPath:", "v@:@",
          [](id self, NSInvocation &inv) {
              // The argument list starts at the first real parameter, after self and the selector.
              // An argument that is not an NSString arrives as null.
              auto *path = dynamic_cast<NSString *>(inv.arguments()[0].object);
              static_cast<DUIHost *>(self)->setDefaultVMPath(path);
              return NSArgument();
          }},
         {"updateURL", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIHost *>(self)->updateURL());
          }},
         {"capSMPGuest", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUIHost *>(self)->capSMPGuest());
          }},
         {"cap64BitGuest", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUIHost *>(self)->cap64BitGuest());
          }},
         {"progressMgr", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIHost *>(self)->progressMgr());
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIHost);

// The caller gets an autoreleased face and must retain it to keep it beyond the current pool.
DUIHost *DUIHost::hostWithParams(const HostConstructParams *params)
{
    auto *face = (new DUIHost)->initWithParams(params);
    face->autorelease();
    return face;
}

DUIHost *DUIHost::initWithParams(const HostConstructParams *params)
{
    adopt(new dui::Host(params, this));
    return this;
}

// Meant to run once for each face, from an initializer: both pointers are simply overwritten. From
// here on the face owns the host, and the tracker sends invalidateAdaptation to the face when the
// host goes.
void DUIHost::adopt(cui::Host *host)
{
    mAdaptedHost = host;
    mTracker = new Tracker(host, this, sel_registerName("invalidateAdaptation"));
}

DUIHost::~DUIHost()
{
    // The tracker goes first, so that slots bound to it are cut off before the host's destructor
    // tells its listeners of the end. After an invalidation mAdaptedHost is null and the last
    // delete does nothing.
    delete mTracker;
    mTracker = nullptr;
    delete mAdaptedHost;
}

// The tracker stays, since slots may still be bound to it. With the pointer cleared, the
// destructor will not delete a host that is already gone.
void DUIHost::invalidateAdaptation()
{
    mAdaptedHost = nullptr;
}

// The done lambdas hold the delegate as a plain pointer, so tying them to the delegate's own
// trackable is what keeps them from messaging it after its end.
const sigc::trackable &DUIHost::slotBound(id delegate) const
{
    return delegate != nullptr ? DUITrackableOf(delegate) : *mTracker;
}

// Nil means there is no host, while an empty array means the table gave nothing. If the table
// throws midway, the families read so far are still returned.
NSArray *DUIHost::guestFamilies()
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    NSMutableArray *families = NSMutableArray::array();
    try {
        for (const cui::GuestOSFamilyInfo &family :
             mAdaptedHost->GetGuestOSTable()->GetFamilies(0)) {
            NSMutableDictionary *entry = NSMutableDictionary::dictionary();
            entry->setObject(StringFromUtf(family.key), "key");
            entry->setObject(StringFromUtf(family.name), "name");
            entry->setObject(StringFromUtf(family.defaultGuest), "defaultGuest");
            families->addObject(entry);
        }
    } catch (const cui::Error &error) {
        Warning("DUIHost: no guest families: %s\n", error.what());
    }
    return families;
}

NSArray *DUIHost::guestOSesByFamily(NSString *familyKey)
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    NSMutableArray *guests = NSMutableArray::array();
    try {
        for (const cui::GuestOSInfo &guest :
             mAdaptedHost->GetGuestOSTable()->GetSupportedGuestOSesOfFamily(
                 DUIUtfFromNSString(familyKey), true, 0)) {
            // NSAdopt takes over the reference that new created, and its holder drops it at the
            // end of the statement, leaving the record to the array.
            guests->addObject(NSAdopt((new DUIGuestOSInfo)->initWithCUIGuestOSInfo(guest)).get());
        }
    } catch (const cui::Error &error) {
        Warning("DUIHost: no guest systems of a family: %s\n", error.what());
    }
    return guests;
}

// Searches family by family and stops at the first match. Each call builds the records afresh, so
// two lookups of one key give different objects, and a caller that keeps the result must retain
// it.
DUIGuestOSInfo *DUIHost::guestOSInfoForKey(NSString *guestKey)
{
    if (guestKey == nullptr || !adaptationIsValid()) {
        return nullptr;
    }
    utf::string wanted = DUIUtfFromNSString(guestKey);
    // The validity check above is what allows count to be called here and in the inner loop: both
    // list methods return nil just for an invalid face, and otherwise at least an empty array.
    NSArray *families = guestFamilies();
    for (CFIndex i = 0; i < families->count(); i++) {
        auto *family = static_cast<NSDictionary *>(families->objectAtIndex(i));
        NSArray *guests = guestOSesByFamily(static_cast<NSString *>(family->objectForKey("key")));
        for (CFIndex j = 0; j < guests->count(); j++) {
            auto *guest = static_cast<DUIGuestOSInfo *>(guests->objectAtIndex(j));
            if (SameKeyIgnoringCase(DUIUtfFromNSString(guest->key()), wanted)) {
                return guest;
            }
        }
    }
    Log("%s: Could not find gosInfo for guestKey '%s'\n", "-[DUIHost guestOSInfoForKey:]",
        wanted.c_str());
    return nullptr;
}

int DUIHost::familyTypeForGuest(NSString *guestKey)
{
    // The position in this list is the enum value: "linux" stands at index 2, which is
    // DUIHostFamilyLinux. The loop runs up to DUIHostFamilyOther, 5, which equals the length of
    // the list, so a new family has to be added to both at the same place.
    static const char *const kFamilies[] = {"windows", "darwin", "linux", "netware", "solaris"};
    DUIGuestOSInfo *info = guestOSInfoForKey(guestKey);
    // An unknown guest and an invalid face end up here alike; an unlisted family gets the same
    // answer after the loop.
    if (info == nullptr) {
        return DUIHostFamilyOther;
    }
    for (int type = 0; type < DUIHostFamilyOther; type++) {
        if (info->family()->UTF8String() == kFamilies[type]) {
            return type;
        }
    }
    return DUIHostFamilyOther;
}

// Logical processors are counted, so a single core with two hardware threads gives 2 and
// qualifies.
bool DUIHost::capSMPGuest()
{
    return adaptationIsValid() && mAdaptedHost->GetHostInfo()->GetLogicalCPUCount() > 1;
}

bool DUIHost::cap64BitGuest()
{
    return adaptationIsValid() && mAdaptedHost->GetHostInfo()->Supports64Bit();
}

// An invalid face leaves both outputs untouched, so callers should set them beforehand.
void DUIHost::getDefaultVMConfigVersion(int *configVersion, int *hwVersion, bool legacy)
{
    if (adaptationIsValid()) {
        mAdaptedHost->GetHostInfo()->GetDefaultConfigVersion(configVersion, hwVersion, legacy);
    }
}

void DUIHost::memoryLimitsMin(int *minMb, int *maxMb, int *defaultMb, int *hostLimitMb,
                              int *perVMLimitMb)
{
    if (!adaptationIsValid()) {
        return;
    }
    // Locals take all five numbers, so the model gets real pointers even where the caller passed
    // null. On an invalid face the caller's variables keep their old values.
    int min = 0, max = 0, def = 0, hostLimit = 0, perVM = 0;
    mAdaptedHost->GetHostInfo()->GetMemoryLimits(&min, &max, &def, &hostLimit, &perVM);
    Store(minMb, min);
    // With a reported maximum of 16384, default of 1024, per-VM limit of 12000 and host limit of
    // 20000, the caller gets 8192, 1024, 8192 and 20000. The minimum and the host limit are passed
    // on uncapped.
    Store(maxMb, CappedMb(max));
    Store(defaultMb, CappedMb(def));
    Store(hostLimitMb, hostLimit);
    Store(perVMLimitMb, CappedMb(perVM));
}

NSString *DUIHost::defaultVMPath()
{
    if (!adaptationIsValid()) {
        return EmptyString();
    }
    return StringFromUtf(mAdaptedHost->GetHostSettings()->GetDefaultVMPath());
}

void DUIHost::setDefaultVMPath(NSString *path)
{
    if (adaptationIsValid()) {
        // Both slots are empty, so the caller is not told whether the change succeeded.
        mAdaptedHost->GetHostSettings()->SetDefaultVMPath(DUIUtfFromNSString(path),
                                                          cui::AbortSlot(), cui::DoneSlot());
    }
}

NSString *DUIHost::updateURL()
{
    if (!adaptationIsValid()) {
        return EmptyString();
    }
    return StringFromUtf(mAdaptedHost->GetHostSettings()->GetComponentDownloadServer());
}

DUIProgressMgr *DUIHost::progressMgr()
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    // The model returns its general manager type, and a manager without a face for the windows
    // gives nil.
    auto *mgr = dynamic_cast<dui::ProgressMgr *>(mAdaptedHost->GetProgressMgr());
    return mgr != nullptr ? mgr->GetDUIProgressMgr() : nullptr;
}

NSArray *DUIHost::devices(int deviceType)
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    // The windows and the model number device types differently, so the type is translated before
    // the query. A host without such devices gives an empty array; nil is kept for an invalid
    // face.
    int cuiType = DUIDeviceTypeToCUI(deviceType);
    NSMutableArray *entries = NSMutableArray::array();
    for (const auto &[name, path] : mAdaptedHost->GetHostInfo()->GetHostDevices(cuiType)) {
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(StringFromUtf(name), "deviceName");
        entry->setObject(StringFromUtf(path), "devicePath");
        entries->addObject(entry);
    }
    return entries;
}

// Each drive is a search of its own and posts its own notification, in whatever order the answers
// come. No notification marks the end of the whole set, and with no drives nothing is posted.
void DUIHost::findAllCDROMHostPaths()
{
    NSArray *drives = devices(DUIVMDeviceTypeCDROM);
    for (CFIndex i = 0; drives != nullptr && i < drives->count(); i++) {
        auto *entry = static_cast<NSDictionary *>(drives->objectAtIndex(i));
        findCDROMHostPath(static_cast<NSString *>(entry->objectForKey("devicePath")));
    }
}

void DUIHost::findCDROMHostPath(NSString *devicePath)
{
    if (!adaptationIsValid()) {
        return;
    }
    // Both lambdas hold this one Answer, so the notification's object lasts until both slots are
    // gone.
    auto answer = std::make_shared<Answer>(this, DUIHostGetCDROMHostPathDidEndNotification);
    mAdaptedHost->GetHostInfo()->GetHostPath(
        DUIUtfFromNSString(devicePath),
        sigc::track_obj(
            [answer](bool cancelled, const cui::Error &error) {
                answer->PostAborted(cancelled, error);
            },
            *mTracker),
        sigc::track_obj(
            [answer](const utf::string &deviceName, const utf::string &hostPath) {
                NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
                userInfo->setObject(StringFromUtf(deviceName), "deviceName");
                userInfo->setObject(StringFromUtf(hostPath), "hostPath");
                answer->PostDone(userInfo);
            },
            *mTracker));
}

void DUIHost::getDiskInfo(NSString *diskPath, id delegate, SEL abortSelector, SEL doneSelector,
                          NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    // One context serves both outcomes, so the done and abort slots work on the same dictionary.
    const DUISlotContext shared(contextInfo);
    const sigc::trackable &bound = slotBound(delegate);
    cui::AbortSlot abort = DUIMakeAbortSlot(delegate, bound, abortSelector, shared);
    // The abort slot is copied into the done lambda because a reply can still turn out unusable. A
    // null info, or a disk of kind 3, goes to the abort selector with an error, and the done
    // selector is then not performed.
    auto done = [delegate, doneSelector, shared, abort](const cui::DiskInfo *info) {
        NSMutableDictionary *result = info != nullptr ? DUIHostDiskInfoDictionary(*info) : nullptr;
        if (result == nullptr) {
            abort(false, info != nullptr ? UnknownDiskTypeError(*info)
                                         : cui::Error("No disk information."));
            return;
        }
        auto *context = static_cast<NSMutableDictionary *>(shared.get());
        // Without a context dictionary the result has nowhere to go, yet the delegate's done
        // selector is still performed, with nil.
        if (context != nullptr) {
            context->setAnyObject(result, "diskInfo");
        }
        PerformIfSet(delegate, doneSelector, context);
        // Given back after the delegate has been called, so the dictionary is still held while the
        // delegate reads it.
        shared.giveBack();
    };
    mAdaptedHost->GetHostFS()->GetDiskInfo(DUIUtfFromNSString(diskPath), nullptr, abort,
                                           sigc::track_obj(done, bound));
}

void DUIHost::getDiskSpaceForClone(NSString *diskPath, id delegate, SEL abortSelector,
                                   SEL doneSelector, NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    const DUISlotContext shared(contextInfo);
    const sigc::trackable &bound = slotBound(delegate);
    cui::AbortSlot abort = DUIMakeAbortSlot(delegate, bound, abortSelector, shared);
    // The refusal takes the abort slot, so that slot must be built before this check. When it
    // answers true, the operation ends here and no disk space query starts.
    if (mAdaptedHost->GetHostFS()->RefuseOnRemoteHost(abort)) {
        return;
    }
    auto done = [delegate, doneSelector, shared](int64 bytesNeeded, int64 bytesFree) {
        auto *context = static_cast<NSMutableDictionary *>(shared.get());
        if (context != nullptr) {
            context->setAnyObject(NSNumber::numberWithLongLong(bytesNeeded), "bytesNeeded");
            context->setAnyObject(NSNumber::numberWithLongLong(bytesFree), "bytesFree");
        }
        PerformIfSet(delegate, doneSelector, context);
        shared.giveBack();
    };
    mAdaptedHost->GetHostFS()->GetDiskSpaceForClone(DUIUtfFromNSString(diskPath), nullptr, 0, abort,
                                                    sigc::track_obj(done, bound));
}

// The done selector comes before the abort selector here, the reverse of getDiskInfo and
// getDiskSpaceForClone. Both have type SEL, so the compiler will not notice a swap.
void DUIHost::convertDisk(NSString *diskPath, int hwVersion, DUIDlgMgr *dlgMgr, id delegate,
                          SEL doneSelector, SEL abortSelector, id contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    if (mAdaptedHost->GetHostFS()->RefuseOnRemoteHost(abort)) {
        return;
    }
    mAdaptedHost->GetHostFS()->ConvertHwVersion(
        DUIUtfFromNSString(diskPath), hwVersion,
        dlgMgr != nullptr ? dlgMgr->adaptedDlgMgr() : nullptr, done, abort);
}

void DUIHost::findAvailableIn(NSString *directory, NSString *baseName, NSString *nameFormat,
                              unsigned startIndex, id contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    // The caller's contextInfo becomes the notification's object, which lets listeners tell
    // several running searches apart.
    auto answer = std::make_shared<Answer>(contextInfo, DUIHostFindAvailableDidEndNotification);
    // FindAvailable takes the done slot first and the abort slot second, while GetHostPath in
    // findCDROMHostPath takes them the other way round.
    mAdaptedHost->GetHostFS()->FindAvailable(
        DUIUtfFromNSString(directory), DUIUtfFromNSString(baseName), DUIUtfFromNSString(nameFormat),
        sigc::track_obj(
            [answer](const utf::string &name) {
                NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
                userInfo->setObject(StringFromUtf(name), "availableName");
                answer->PostDone(userInfo);
            },
            *mTracker),
        sigc::track_obj(
            [answer](bool cancelled, const cui::Error &error) {
                answer->PostAborted(cancelled, error);
            },
            *mTracker),
        startIndex);
}

// DUIClientHost

const NSClassInfo &DUIClientHost::Class()
{
    // Lists no methods of its own; the selectors come from the parent class, DUIHost.
    static const NSClassInfo info("DUIClientHost", &DUIHost::Class());
    return info;
}

NS_REGISTER_CLASS(DUIClientHost);

DUIClientHost *DUIClientHost::clientHostWithParams(const HostConstructParams *params)
{
    auto *face = (new DUIClientHost)->initWithParams(params);
    face->autorelease();
    return face;
}

// Does not call DUIHost::initWithParams, which would adopt a plain dui::Host first and leave the
// face with two hosts to own.
DUIClientHost *DUIClientHost::initWithParams(const HostConstructParams *params)
{
    adopt(new dui::ClientHost(params, this));
    return this;
}

// Going down from cui::Host needs a dynamic_cast, because a static_cast cannot pass a virtual
// base. A null host gives null.
dui::ClientHost *DUIClientHost::adaptedClientHost() const
{
    return dynamic_cast<dui::ClientHost *>(adaptedHost());
}

// Finds the release VM executable in the host's configuration, takes its folder and appends the
// name: with "/a/bin/vm" and "halvarShareTool" the answer is "/a/bin/halvarShareTool". Whether
// that file exists is not checked.
NSString *DUIClientHost::filePathForResource(NSString *fileName)
{
    cui::Host *host = adaptedHost();
    if (host == nullptr || host->GetDUDOPath().empty()) {
        return EmptyString();
    }
    utf::string executable;
    try {
        dudo::Ctx ctx = cui::NewCtx();
        // The key read next is relative, so the current path must be set first.
        ctx->SetCurrentPath(host->GetDUDOPath());
        executable = ctx["setup/ruxFilePath/release/"];
    } catch (const cui::Error &error) {
        // A failed read leaves executable empty, and the check below then answers "".
        Warning("DUIClientHost: no VM executable: %s\n", error.what());
    }
    if (executable.empty()) {
        return EmptyString();
    }
    const cui::FilePath *paths = host->GetFilePath();
    return StringFromUtf(paths->Join(paths->GetParent(executable), DUIUtfFromNSString(fileName)));
}

// This and the next three methods differ just in the file name, and all give "" when the
// executable cannot be found. An ".app" is a folder, but its path is joined like that of a plain
// file.
NSString *DUIClientHost::halvarStartMenuFilePath()
{
    return filePathForResource(NSString::stringWithUTF8String("Ombrix Halvar Start Menu.app"));
}

NSString *DUIClientHost::halvarDaemonFilePath()
{
    return filePathForResource(NSString::stringWithUTF8String("Ombrix Halvar Helper.app"));
}

NSString *DUIClientHost::halvarShareToolFilePath()
{
    return filePathForResource(NSString::stringWithUTF8String("halvarShareTool"));
}

NSString *DUIClientHost::rawDiskCreatorFilePath()
{
    return filePathForResource(NSString::stringWithUTF8String("ombrix-rawdiskCreator"));
}

// Builds the path without touching the disk, so the folder may not exist until
// DUIInstallShippedKeyMappings has made it. The model host is needed here for its path joining.
NSString *DUIClientHost::languageSpecificKeyMappingResourceDirectory()
{
    cui::Host *host = adaptedHost();
    if (host == nullptr) {
        return EmptyString();
    }
    return StringFromUtf(
        host->GetFilePath()->Join(DUIHostLibraryFolder().c_str(), kKeyMappingFolder));
}

std::string DUIHostLibraryFolder()
{
    char *defaultDir = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    char *libDir = Config_GetPathName(defaultDir, "libdir");
    // The configured folder wins, then the default, then "". The string copies the text, so both C
    // strings can be freed right after.
    std::string dir = libDir != nullptr ? libDir : defaultDir != nullptr ? defaultDir : "";
    free(libDir);
    free(defaultDir);
    return dir;
}

void DUIInstallShippedKeyMappings()
{
    // The second argument is the file extension, null because the resource is a folder without
    // one.
    NSString *shipped = NSBundle::mainBundle()->pathForResource(
        NSString::stringWithUTF8String(kKeyMappingFolder), nullptr);
    NSArray *names = shipped != nullptr
                         ? NSFileManager::defaultManager()->directoryContentsAtPath(shipped)
                         : nullptr;
    // Covers both a bundle without the folder and a folder that cannot be listed. An empty listing
    // passes, and the target folder is then still created.
    if (names == nullptr) {
        Log("DUIInstallShippedKeyMappings: the bundle ships no layout mapping files\n");
        return;
    }
    const std::string from = shipped->UTF8String();
    const std::string to = DUIHostLibraryFolder() + "/" + kKeyMappingFolder;
    if (!File_CreateDirectoryHierarchy(to.c_str())) {
        Warning("DUIInstallShippedKeyMappings: cannot make \"%s\": %s\n", to.c_str(),
                Err_ErrString());
        return;
    }
    static const std::string suffix = ".csv";
    for (CFIndex i = 0; i < names->count(); i++) {
        const std::string name = names->objectAtIndex(i)->description();
        // A file named just ".csv" is skipped, because a name must be longer than the suffix. For
        // "de.csv" the comparison starts at position 2. It is case-sensitive, so "DE.CSV" is not
        // installed.
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // An installed file, changed or not, is the host's own; a new one appears whole.
        const std::string target = to + "/" + name;
        struct stat st;
        // lstat does not follow links, so even a symbolic link that leads nowhere counts as
        // installed and is left alone.
        if (lstat(target.c_str(), &st) == 0) {
            continue;
        }
        // The copy is made in the target folder, so putting it in place needs no move between
        // volumes. The process number keeps two running copies of the program from writing to one
        // file: process 512 uses "de.csv.new512".
        const std::string next = target + ".new" + std::to_string(getpid());
        if (!File_Copy((from + "/" + name).c_str(), next.c_str(), TRUE) ||
            !File_ReplaceEx(target.c_str(), next.c_str(), FALSE)) {
            // The error text is read before the unlink, which could replace it with an error of
            // its own. The half-made copy is then removed, and the loop goes on, so one bad file
            // does not stop the others.
            Warning("DUIInstallShippedKeyMappings: cannot install \"%s\": %s\n", target.c_str(),
                    Err_ErrString());
            File_UnlinkNoFollowIfExists(next.c_str());
        }
    }
}
