/*
 * Keeps the list of another vendor's virtual machines that can be imported, and reads their
 * configurations one at a time. An entry hands its configuration file to an import driver and
 * becomes the driver's delegate; the driver's reports fill in the name, guest OS, disk space,
 * warning or error. When a read ends, the entry posts a notification that makes the list start the
 * next one. Reading begins only once setShouldLoadConfigFiles turns it on. The paths found are
 * kept in the user defaults between runs.
 */
#include "kxLibraryForeignEntries.h"

#include <limits.h>

#include <mutex>

#include "duiLocalized.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxLibraryImportViewController.h"
#include "searchPath.h"
#include "spotlightQuery.h"
#include "vm_assert.h"
#include "vmFoundationAdditions.h"

// Posted by an entry when its read ends, whether with data, a warning or an error; the list's
// queue moves on by it.
const char KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION[] =
    "KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION";
const char KX_LIBRARY_FOREIGN_ENTRIES_UPDATED_NOTIFICATION[] =
    "KX_LIBRARY_FOREIGN_ENTRIES_UPDATED_NOTIFICATION";
// This and the next are user defaults keys, so changing their text would lose the result stored by
// earlier runs.
const char KXLibrarySpotlightSearchResult[] = "KXLibrarySpotlightSearchResult";
const char KXLibrarySpotlightSearchDone[] = "KXLibrarySpotlightSearchDone";

namespace {

using ns::String;
using ns::Text;

// Guards every entry's warning text, which the driver's reports and the views both reach.
std::mutex gWarningLock;

// The other vendor's preferences, which name its folder of VMs.
const char kForeignPrefsDomain[] = "com.parallels.Parallels";
const char kForeignVmFolderKey[] = "Parallels.WorkSpace.DefaultVmDirectory";
const char kForeignVmFolder[] = "Parallels";

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// The path up to its last slash. A path without a slash, or one directly under the root, gives an
// empty string.
std::string ParentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

NSArgument Notified(id self, NSInvocation &inv)
{
    static_cast<KXLibraryForeignEntries *>(self)->onConfigFileLoaded(
        dynamic_cast<NSNotification *>(inv.arguments()[0].object));
    return NSArgument();
}

KXLibraryForeignEntries *gShared = nullptr;

}  // namespace

// The text after the last dot, provided that dot is in the last path component: "/VMs/a.pvm" gives
// "pvm", while "/VMs.old/disk" gives nothing because its dot belongs to the folder. Letter case is
// kept, and the callers here compare exactly.
std::string KXLibraryFileExtension(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return path.substr(dot + 1);
}

// ---- Entry ----

const NSClassInfo &KXLibraryForeignEntry::Class()
{
    // Binds selectors to the C++ methods. In the type strings, "v@:@" returns nothing and takes
    // one object; "@@:@q" returns an object and takes an object and a 64-bit integer, which is
    // narrowed to int for the error code.
    static const NSClassInfo info(
        "KXLibraryForeignEntry", &VMLibraryEntry::Class(),
        {{"updateOperationWithProgressInfo:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<KXLibraryForeignEntry *>(self)->updateOperationWithProgressInfo(
                  static_cast<HCProgressInfo *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"buildErrorWithDomain:code:", "@@:@q", [](id, NSInvocation &inv) {
              auto *domain = static_cast<NSString *>(inv.arguments()[0].object);
              return NSArgument::Object(
                  buildErrorWithDomain(Text(domain), (int)inv.arguments()[1].integer));
          }}});
    return info;
}

KXLibraryForeignEntry::~KXLibraryForeignEntry()
{
    // The driver may be held elsewhere and outlive the entry, so it must not keep this entry as
    // its delegate.
    detachFromConverter();
}

// The will and did calls must enclose the assignment, so that key-value observers such as bound
// views see both the old and the new value. The setters below follow the same pattern.
void KXLibraryForeignEntry::setName(NSString *name)
{
    willChangeValueForKey("name");
    name_.reset(name);
    didChangeValueForKey("name");
}

void KXLibraryForeignEntry::setGuestOSName(NSString *name)
{
    willChangeValueForKey("guestOSName");
    guestOSName_.reset(name);
    didChangeValueForKey("guestOSName");
}

void KXLibraryForeignEntry::setStatusString(const std::string &text)
{
    willChangeValueForKey("statusString");
    statusString_ = text;
    didChangeValueForKey("statusString");
}

// An error takes precedence over a warning: setting one hides the warning but keeps its text, and
// clearing the error shows that text again.
void KXLibraryForeignEntry::setError(NSError *error)
{
    VMLibraryEntry::setError(error);
    setShouldShowWarning(error == nullptr && !warningText().empty());
}

// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// text. The mutex is not recursive; don't call this or setWarningText while holding it.
std::string KXLibraryForeignEntry::warningText() const
{
    std::lock_guard<std::mutex> hold(gWarningLock);
    return warningText_;
}

void KXLibraryForeignEntry::setWarningText(const std::string &text)
{
    std::lock_guard<std::mutex> hold(gWarningLock);
    warningText_ = text;
}

void KXLibraryForeignEntry::setIsImporting(bool on)
{
    willChangeValueForKey("isImporting");
    isImporting_ = on;
    didChangeValueForKey("isImporting");
}

void KXLibraryForeignEntry::setShouldShowWarning(bool on)
{
    willChangeValueForKey("shouldShowWarning");
    shouldShowWarning_ = on;
    didChangeValueForKey("shouldShowWarning");
}

// The file the driver is to read. For "/VMs/a.pvm" holding "a.pvs" it is "/VMs/a.pvm/a.pvs"; a
// path that is not a .pvm bundle is returned as it is. If the bundle holds several .pvs files, the
// last one listed wins.
std::string KXLibraryForeignEntry::configFilePath() const
{
    const std::string path = Text(url());
    if (KXLibraryFileExtension(path) != "pvm") {
        return path;
    }
    // A bundle without a configuration file gives the bundle itself.
    std::string config = path;
    if (NSArray *names = NSFileManager::defaultManager()->directoryContentsAtPath(url())) {
        for (CFIndex i = 0; i < names->count(); i++) {
            const std::string name = Text(dynamic_cast<NSString *>(names->objectAtIndex(i)));
            if (KXLibraryFileExtension(name) == "pvs") {
                config = path + "/" + name;
            }
        }
    }
    return config;
}

KXImportController *KXLibraryForeignEntry::converter()
{
    if (converter_.get() == nullptr) {
        converter_ = NSHolder<KXImportController>::Adopt(new KXImportController);
    }
    return converter_.get();
}

// Starts a read unless the entry has been read already or a read is running. The result comes
// through updateOperationWithProgressInfo.
void KXLibraryForeignEntry::loadConfigFile()
{
    if (!isConfigDataUpdateNeeded_ || isConfigDataUpdatePending_) {
        return;
    }
    // Set before the driver is called: if the driver reports before getFileInfo returns,
    // finishReading clears the flag, and setting it afterwards would leave the entry pending for
    // good and stall the list.
    isConfigDataUpdatePending_ = true;
    KXImportController *driver = converter();
    // Set for each read, because the reports that end a read can detach the entry from the driver.
    driver->setDelegate(this);
    driver->getFileInfo(String(configFilePath()));
}

// Takes over what the driver read; without data the entry stays as it was. A warning from an
// earlier report is dropped.
void KXLibraryForeignEntry::updateConfigData(const ParsedConfigData *data)
{
    if (data == nullptr) {
        return;
    }
    setName(String(data->name != nullptr ? data->name : ""));
    // The guest OS number picks the name from the OSNames table: 5 looks up "OS_5". A number
    // without a name there gets the localized "Unknown".
    const std::string os = NSBundle::mainBundle()->localizedStringForKey(
        "OS_" + std::to_string(data->guestOS),
        Localized("@&!*@*@(msg.halvar.import.config.unknown)Unknown"), "OSNames");
    setGuestOSName(String(os));
    setRequiredDiskSpaceMB(data->requiredSpace);
    setWarningText("");
    setShouldShowWarning(false);
}

// Clears the delegate only while it is still this entry, so that a delegate set by someone else in
// the meantime stays.
void KXLibraryForeignEntry::detachFromConverter()
{
    if (converter_.get() != nullptr && converter_->delegate() == this) {
        converter_->setDelegate(nullptr);
    }
}

void KXLibraryForeignEntry::finishReading()
{
    // Both flags must be cleared before posting. Observers run during the post, and the list's
    // processNextEntry returns at once if it still finds this entry pending. Clearing the first
    // flag also means a failed read is not repeated by the queue.
    isConfigDataUpdateNeeded_ = false;
    isConfigDataUpdatePending_ = false;
    NSNotificationCenter::defaultCenter()->postNotificationName(
        KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION, this);
}

// The driver's reports during a read. Phase 0 carries a step and expects an answer on whether to
// go on; phase 1 brings the final status, which becomes the entry's error; phase 2 just detaches.
// Everything except step 0 of phase 0 ends the read through finishReading.
void KXLibraryForeignEntry::updateOperationWithProgressInfo(HCProgressInfo *info)
{
    // Detaching or an observer of the notification may drop the last other reference, so the entry
    // holds itself until the method returns.
    NSHolder<KXLibraryForeignEntry> keep(this);
    switch (info->phase()) {
        case 0: {
            const int step = info->currentStep();
            if (step == 0) {
                // The read has only begun here: the entry stays pending and no notification goes
                // out.
                info->setShouldContinue(true);
                return;
            }
            if (step == 1) {
                updateConfigData(info->configData());
            } else if (step >= 8 && step <= 10) {
                setWarningForStep(step, info);
                detachFromConverter();
                info->setShouldContinue(false);
                // The answer is stored before the signal, since a thread waiting on the semaphore
                // can run as soon as it is signalled.
                info->signalSemaphore();
                finishReading();
                return;
            }
            // Step 1 has delivered the configuration data, which is all the list needs, so the
            // driver is told not to go on with the import.
            info->setShouldContinue(false);
            break;
        }
        case 1:
            setError(info->convertStatus());
            detachFromConverter();
            break;
        case 2:
            detachFromConverter();
            break;
        default:
            break;
    }
    finishReading();
}

// Turns steps 8 to 10, the only ones the caller passes, into the warning text.
void KXLibraryForeignEntry::setWarningForStep(int step, HCProgressInfo *info)
{
    std::string text;
    switch (step) {
        case 8:
            text = Localized(
                "@&!*@*@(msg.halvar.import.missing_drivers.warning)Import will need to "
                "install drivers from your Windows CD.");
            break;
        case 9: {
            text = Localized(
                "@&!*@*@(msg.halvar.import.missing_file.warning)Could not find %s. "
                "Import will ask you to locate the file.");
            const std::string disk = Text(info->pathOriginalDisk());
            const size_t slash = disk.rfind('/');
            const size_t at = text.find("%s");
            // A translation may lack the placeholder; its text is then used unchanged. Otherwise
            // only the file's name goes in: "/disks/win.hdd" shows as "win.hdd".
            if (at != std::string::npos) {
                text.replace(at, 2, slash == std::string::npos ? disk : disk.substr(slash + 1));
            }
            break;
        }
        case 10:
            text = Localized(
                "@&!*@*@(msg.halvar.import.undo_disk.warning)This virtual machine has "
                "an Undo disk with unsaved changes that will not be imported.");
            break;
        default:
            NOT_REACHED();
    }
    setWarningText(text);
    // With an error present the text is only stored; setError shows it once the error is cleared.
    setShouldShowWarning(error() == nullptr);
}

NSError *KXLibraryForeignEntry::buildErrorWithDomain(const std::string &domain, int code)
{
    return KXLibraryImportViewController::buildErrorWithDomain(domain, code);
}

// ---- List ----

const NSClassInfo &KXLibraryForeignEntries::Class()
{
    static const NSClassInfo info("KXLibraryForeignEntries",
                                  &VMLibraryEntryArrayController::Class(),
                                  {{"onConfigFileLoaded:", "v@:@", Notified}});
    return info;
}

// Creates the list on first use. The observer is registered here, before any caller can turn
// loading on, so the end of the first read is not missed.
KXLibraryForeignEntries *KXLibraryForeignEntries::sharedLibraryForeignEntries()
{
    if (gShared == nullptr) {
        auto *list = new KXLibraryForeignEntries;
        // Set before init, so that a call to this method from within init gets the same list
        // instead of creating a second one.
        gShared = list;
        list->init();
        // The null object means notifications from every entry are received.
        NSNotificationCenter::defaultCenter()->addObserver(
            list, sel_registerName("onConfigFileLoaded:"),
            KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION, nullptr);
        list->readTypeDeclarations();
        list->readDefaultDirectory();
    }
    return gShared;
}

KXLibraryForeignEntries::~KXLibraryForeignEntries()
{
    // The notification center must not call a list that is being destroyed. Clearing gShared below
    // lets the next request create a new list.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    shouldLoadConfigFiles_ = false;
    if (gShared == this) {
        gShared = nullptr;
    }
}

// Collects file extensions and content types from the application's own Info.plist. The extension
// tag may be a single string or an array of strings, and both forms are accepted.
void KXLibraryForeignEntries::readTypeDeclarations()
{
    auto *declarations = dynamic_cast<NSArray *>(
        NSBundle::mainBundle()->objectForInfoDictionaryKey("UTImportedTypeDeclarations"));
    for (CFIndex i = 0; declarations != nullptr && i < declarations->count(); i++) {
        auto *declaration = dynamic_cast<NSDictionary *>(declarations->objectAtIndex(i));
        auto *tags =
            NSDictionary::objectOfClassForKey<NSDictionary>(declaration, "UTTypeTagSpecification");
        id extensions = tags != nullptr ? tags->objectForKey("public.filename-extension") : nullptr;
        if (auto *list = dynamic_cast<NSArray *>(extensions)) {
            for (CFIndex j = 0; j < list->count(); j++) {
                if (auto *e = dynamic_cast<NSString *>(list->objectAtIndex(j))) {
                    supportedTypesForSpotlight_.push_back(Text(e));
                }
            }
        } else if (auto *one = dynamic_cast<NSString *>(extensions)) {
            supportedTypesForSpotlight_.push_back(Text(one));
        }
        if (auto *type =
                NSDictionary::objectOfClassForKey<NSString>(declaration, "UTTypeIdentifier")) {
            supportedContentTypes_.push_back(Text(type));
        }
    }
    // Copied before "exe" is added: a user may add an .exe file by hand, but the Spotlight search
    // must not return every program on the disk.
    supportedTypes_ = supportedTypesForSpotlight_;
    supportedTypes_.push_back("exe");
}

// The folder set in the other vendor's preferences wins. Otherwise it is that vendor's usual
// subfolder of the user's Documents folder; if that can't be found either, the directory stays as
// it was.
void KXLibraryForeignEntries::readDefaultDirectory()
{
    NSDictionary *prefs =
        NSUserDefaults::standardUserDefaults()->persistentDomainForName(kForeignPrefsDomain);
    if (auto *folder = NSDictionary::objectOfClassForKey<NSString>(prefs, kForeignVmFolderKey)) {
        defaultDirectory_ = Text(folder);
        return;
    }
    char path[PATH_MAX];
    NSSearchPathEnumerationState state =
        NSStartSearchPathEnumeration(NSDocumentDirectory, NSUserDomainMask);
    if (NSGetNextSearchPathEnumeration(state, path) != 0) {
        defaultDirectory_ = VMStandardizedPath(std::string(path)) + "/" + kForeignVmFolder;
    }
}

bool KXLibraryForeignEntries::canAddFileAtPath(const std::string &path) const
{
    const std::string extension = KXLibraryFileExtension(path);
    for (const std::string &type : supportedTypes_) {
        if (type == extension) {
            return true;
        }
    }
    return false;
}

std::string KXLibraryForeignEntries::defaultFileOpenMessage()
{
    return Localized(
        "@&!*@*@(msg.halvar.import.prompt_for_filename)Select a virtual machine for import.");
}

void KXLibraryForeignEntries::removeAllEntries()
{
    entries_.clear();
    onEntriesChanged();
}

bool KXLibraryForeignEntries::hasDoneSpotlightSearch() const
{
    return NSUserDefaults::standardUserDefaults()->boolForKey(KXLibrarySpotlightSearchDone);
}

// Turning this off does not stop a read in progress; it only keeps the next one from starting when
// that read ends.
void KXLibraryForeignEntries::setShouldLoadConfigFiles(bool on)
{
    shouldLoadConfigFiles_ = on;
    if (on) {
        processNextEntry();
    }
}

NSPredicate *KXLibraryForeignEntries::predicateForContentType(const std::string &type)
{
    return NSPredicate::predicateWithFormat("kMDItemContentType == %@", String(type));
}

// The leading dot keeps "pvm" from matching a file named "xpvm", and [c] makes the comparison
// ignore case.
NSPredicate *KXLibraryForeignEntries::predicateForExtension(const std::string &extension)
{
    return NSPredicate::predicateWithFormat("kMDItemFSName endswith[c] %@",
                                            String("." + extension));
}

// Matches a file that has any of the declared content types or extensions. Each round wraps the
// previous predicate in another OR: types A and B with extension x give x OR (B OR A). Without
// content types the result is null, even if there are extensions.
NSPredicate *KXLibraryForeignEntries::predicateToRun()
{
    if (supportedContentTypes_.empty()) {
        return nullptr;
    }
    NSPredicate *predicate = predicateForContentType(supportedContentTypes_[0]);
    for (size_t i = 1; i < supportedContentTypes_.size(); i++) {
        predicate = NSPredicate::orPredicateWithSubpredicates(
            {predicateForContentType(supportedContentTypes_[i]), predicate});
    }
    for (const std::string &extension : supportedTypesForSpotlight_) {
        predicate = NSPredicate::orPredicateWithSubpredicates(
            {predicateForExtension(extension), predicate});
    }
    return predicate;
}

// Adds the paths of the saved search. With nothing saved the list is left alone, and items that
// are not strings are skipped.
void KXLibraryForeignEntries::reloadEntriesFromStore()
{
    auto *paths = dynamic_cast<NSArray *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(KXLibrarySpotlightSearchResult));
    if (paths == nullptr) {
        return;
    }
    std::vector<NSString *> urls;
    for (CFIndex i = 0; i < paths->count(); i++) {
        if (auto *path = dynamic_cast<NSString *>(paths->objectAtIndex(i))) {
            urls.push_back(path);
        }
    }
    addEntriesFromURLs(urls, 0);
}

void KXLibraryForeignEntries::saveToStore()
{
    NSMutableArray *paths = NSMutableArray::array();
    for (const auto &entry : entries_) {
        paths->addObject(entry->url());
    }
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(paths, KXLibrarySpotlightSearchResult);
    defaults->synchronize();
    // Set for an empty list too, so a search that found nothing can be told from one that was
    // never done.
    defaults->setBool(true, KXLibrarySpotlightSearchDone);
}

// A configuration file inside a bundle stands for the bundle: "/VMs/a.pvm/a.pvs" becomes
// "/VMs/a.pvm", so choosing either gives the same URL. A .pvs file outside a bundle keeps its
// path. configFilePath goes the other way.
NSString *KXLibraryForeignEntries::normalizeURL(NSString *url)
{
    const std::string path = Text(url);
    const std::string parent = ParentOf(path);
    if (KXLibraryFileExtension(path) == "pvs" && KXLibraryFileExtension(parent) == "pvm") {
        return String(parent);
    }
    return url;
}

const char *KXLibraryForeignEntries::updateNotificationName() const
{
    return KX_LIBRARY_FOREIGN_ENTRIES_UPDATED_NOTIFICATION;
}

VMLibraryEntry *KXLibraryForeignEntries::makeEntryWithURL(NSString *url)
{
    return KXLibraryForeignEntry::alloc()->initWithURL(url);
}

// Starts the next needed read, one at a time. The first loop looks through the whole list before
// anything is started, because the pending entry may come after one that still needs reading.
void KXLibraryForeignEntries::processNextEntry()
{
    if (!shouldLoadConfigFiles_) {
        return;
    }
    std::vector<KXLibraryForeignEntry *> entries;
    for (const auto &e : entries_) {
        if (auto *entry = dynamic_cast<KXLibraryForeignEntry *>(e.get())) {
            if (entry->isConfigDataUpdatePending()) {
                return;
            }
            entries.push_back(entry);
        }
    }
    for (KXLibraryForeignEntry *entry : entries) {
        if (entry->isConfigDataUpdateNeeded()) {
            entry->loadConfigFile();
            // Still pending means the driver will report later, and that notification continues
            // the queue. If the read ended within the call, the loop goes on; should the nested
            // notification have started another entry already, loadConfigFile does nothing for
            // that entry and this check returns.
            if (entry->isConfigDataUpdatePending()) {
                return;
            }
        }
    }
}

// Which entry finished doesn't matter, as the queue is worked out anew from the entries' flags. A
// repeated notification starts no second read while one is pending.
void KXLibraryForeignEntries::onConfigFileLoaded(NSNotification *)
{
    processNextEntry();
}
