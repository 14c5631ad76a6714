/*
 * Keeps one row of the VM library in step with a document that may or may not be open. An entry
 * starts from a path, a document or a stored record, and setDocument hooks it to the document's
 * notifications and to the key paths of its VM's name and UUID. Those callbacks refresh the cached
 * values, move state_ between closed, pending and opened, and post notifications with the entry as
 * the object. The caches outlive the document, so infoDictionary can still write a record after
 * the VM closes. Observers have to be dropped while document_ still points at the old document.
 */
#include "vmLibraryEntry.h"

#include "cfCollections.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"

const char VM_LIBRARY_ENTRY_DATA_CHANGED_NOTIFICATION[] =
    "VM_LIBRARY_ENTRY_DATA_CHANGED_NOTIFICATION";
const char VM_LIBRARY_ENTRY_DOCUMENT_OPENED_NOTIFICATION[] =
    "VM_LIBRARY_ENTRY_DOCUMENT_OPENED_NOTIFICATION";

namespace {

const char kVMNameKeyPath[] = "vm.name";
const char kVMUUIDKeyPath[] = "vm.vmUUID";

// Two nils count as the same, a nil and a string do not; otherwise the text decides, not the
// object.
bool SameString(NSString *a, NSString *b)
{
    return a == b || (a != nullptr && b != nullptr && a->UTF8String() == b->UTF8String());
}

// The name without its last extension.
std::string WithoutExtension(const std::string &name)
{
    const size_t dot = name.rfind('.');
    // "Work.v2.bundle" gives "Work.v2". A leading dot is not an extension, so ".work" stays whole
    // instead of becoming empty.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

NSString *StringOrEmpty(NSString *s)
{
    return s != nullptr ? s : NSString::stringWithUTF8String("");
}

// The cast gives null when the argument is not a notification, so a handler that reads its
// argument has to allow for null.
NSArgument Handle(id self, NSInvocation &inv, void (VMLibraryEntry::*handler)(NSNotification *))
{
    (static_cast<VMLibraryEntry *>(self)->*handler)(
        dynamic_cast<NSNotification *>(inv.arguments()[0].object));
    return NSArgument();
}

}  // namespace

const NSClassInfo &VMLibraryEntry::Class()
{
    // The three onDocument selectors must be spelled as setDocument passes them to
    // sel_registerName, or the notifications would not reach their handlers.
    static const NSClassInfo info(
        "VMLibraryEntry", &NSObject::Class(),
        {{"onDocumentWillOpen:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntry::onDocumentWillOpen);
          }},
         {"onDocumentOpened:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntry::onDocumentOpened);
          }},
         {"onDocumentWillCloseVM:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntry::onDocumentWillCloseVM);
          }},
         {"name", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<VMLibraryEntry *>(self)->name());
          }},
         {"cachedName", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<VMLibraryEntry *>(self)->cachedName());
          }},
         {"document", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<VMLibraryEntry *>(self)->document());
          }},
         {"error", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<VMLibraryEntry *>(self)->error());
          }},
         {"state", "i@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<VMLibraryEntry *>(self)->state());
          }},
         {"url", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<VMLibraryEntry *>(self)->url());
          }}});
    return info;
}
NS_REGISTER_CLASS(VMLibraryEntry);

VMLibraryEntry::~VMLibraryEntry()
{
    // Runs before the members are destroyed, so document_ is still there to unregister from.
    stopObservingDocument();
}

VMLibraryEntry *VMLibraryEntry::initWithURL(NSString *url)
{
    // The URL goes first because updateCachedName derives the name from it. A name found this way
    // is posted as a data change, even during initialisation.
    setURL(url);
    updateCachedName();
    updateCachedUUID();
    return this;
}

VMLibraryEntry *VMLibraryEntry::initWithDocument(DUIDocument *document)
{
    setDocument(document);
    return this;
}

VMLibraryEntry *VMLibraryEntry::initWithInfoDictionary(NSDictionary *info)
{
    // Copied key by key, so entries under keys this class does not use are still there when
    // infoDictionary hands the record back. A nil or unconvertible dictionary leaves the record
    // empty.
    NSMutableDictionary *record = NSMutableDictionary::dictionary();
    if (CFPropertyListRef stored = NSPropertyListFromObject(info)) {
        const CFIndex n = CFDictionaryGetCount((CFDictionaryRef)stored);
        std::vector<const void *> keys((size_t)n), values((size_t)n);
        CFDictionaryGetKeysAndValues((CFDictionaryRef)stored, keys.data(), values.data());
        for (CFIndex i = 0; i < n; i++) {
            CFDictionarySetValue((CFMutableDictionaryRef)record->propertyList(), keys[(size_t)i],
                                 values[(size_t)i]);
        }
    }
    prefsDictionary_.reset(record);
    setURL(pathFromInfoDictionary(info));
    if (info != nullptr) {
        // The plain setters are used because the update methods would post. A value that is not a
        // string becomes nil.
        setCachedName(dynamic_cast<NSString *>(info->objectForKey("name")));
        setCachedUUID(dynamic_cast<NSString *>(info->objectForKey("uuid")));
    }
    return this;
}

NSString *VMLibraryEntry::pathFromInfoDictionary(NSDictionary *info)
{
    return info != nullptr ? dynamic_cast<NSString *>(info->objectForKey("path")) : nullptr;
}

NSString *VMLibraryEntry::name() const
{
    return document_ != nullptr && document_->vm() != nullptr ? document_->vm()->name() : nullptr;
}

void VMLibraryEntry::setError(NSError *error)
{
    // Observers are told even when the same error, or nil again, is set; setState differs in that
    // it skips an unchanged value.
    willChangeValueForKey("error");
    error_.reset(error);
    didChangeValueForKey("error");
}

void VMLibraryEntry::setState(int state)
{
    if (state != state_) {
        willChangeValueForKey("state");
        state_ = state;
        didChangeValueForKey("state");
    }
}

NSDictionary *VMLibraryEntry::infoDictionary()
{
    if (url_ == nullptr) {
        return nullptr;
    }
    if (prefsDictionary_ == nullptr) {
        prefsDictionary_.reset(NSMutableDictionary::dictionary());
    }
    // The open VM's values win over the cached ones, value by value: a VM with a name but no UUID
    // gives its own name and the cached UUID.
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    NSString *name = vm != nullptr && vm->name() != nullptr ? vm->name() : cachedName_.get();
    NSString *uuid = vm != nullptr && vm->vmUUID() != nullptr ? vm->vmUUID() : cachedUUID_.get();
    prefsDictionary_->setObject(url_.get(), "path");
    prefsDictionary_->setObject(StringOrEmpty(name), "name");
    prefsDictionary_->setObject(StringOrEmpty(uuid), "uuid");
    // This is the entry's own dictionary, not a copy, so a later call changes what an earlier
    // caller still holds.
    return prefsDictionary_.get();
}

void VMLibraryEntry::setURL(NSString *url)
{
    url_.reset(url);
}

void VMLibraryEntry::setCachedName(NSString *name)
{
    cachedName_.reset(name);
}

void VMLibraryEntry::setCachedUUID(NSString *uuid)
{
    cachedUUID_.reset(uuid);
}

void VMLibraryEntry::stopObservingDocument()
{
    if (document_ == nullptr) {
        return;
    }
    // The nil name drops the registrations for all the names on this document, which covers the
    // four made in setDocument. The two key paths have to be removed one by one.
    NSNotificationCenter::defaultCenter()->removeObserver(this, nullptr, document_.get());
    document_->removeObserver(this, kVMNameKeyPath);
    document_->removeObserver(this, kVMUUIDKeyPath);
}

void VMLibraryEntry::setDocument(DUIDocument *document)
{
    // Must come before document_ changes, since it unregisters from whatever document_ holds. It
    // also lets the same document be set again without doubling the observers.
    stopObservingDocument();
    willChangeValueForKey("document");
    document_.reset(document);
    didChangeValueForKey("document");
    // Detaching leaves the URL, the cached name and UUID, and the state as they were;
    // onDocumentWillCloseVM resets the state itself.
    if (document == nullptr) {
        return;
    }
    setURL(document->fileURL());
    // A document that already has its VM counts as opened at once; otherwise the entry waits as
    // pending for one of the notifications below.
    setState(document->vm() != nullptr ? 2 : 1);
    updateCachedName();
    updateCachedUUID();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, sel_registerName("onDocumentWillOpen:"),
                        DUIDocumentWillOpenNotification, document);
    center->addObserver(this, sel_registerName("onDocumentOpened:"), DUIDocumentDidOpenNotification,
                        document);
    // A failed open shares the handler of a successful one; the error in the user info tells them
    // apart.
    center->addObserver(this, sel_registerName("onDocumentOpened:"), DUIDocumentErrorNotification,
                        document);
    center->addObserver(this, sel_registerName("onDocumentWillCloseVM:"),
                        DUIDocumentWillCloseVMNotification, document);
    document->addObserver(this, kVMNameKeyPath);
    document->addObserver(this, kVMUUIDKeyPath);
}

void VMLibraryEntry::openDocument()
{
    DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
    if (controller == nullptr) {
        return;
    }
    NSError *error = nullptr;
    // Opening can run code that drops the last outside reference, and the entry is still used
    // after the call returns.
    NSHolder<VMLibraryEntry> keep(this);
    NSDocument *opened = controller->openDocumentWithContentsOfURL(url_.get(), false, &error);
    // A nil result, or a document of another class, detaches the entry. The error is set in either
    // case, so a success clears an old one.
    setDocument(dynamic_cast<DUIDocument *>(opened));
    setError(error);
}

void VMLibraryEntry::updateCachedName()
{
    NSString *candidate = nullptr;
    // Sources in order of trust: the VM's own name, then a name already cached, then the
    // document's display name, then the file's. The last two are guesses, so they fill an empty
    // cache but do not replace a name.
    if (document_ != nullptr && document_->vm() != nullptr) {
        candidate = document_->vm()->name();
    } else if (cachedName_ != nullptr) {
        return;
    } else if (document_ != nullptr) {
        candidate =
            NSString::stringWithUTF8String(WithoutExtension(document_->displayName()).c_str());
    } else if (url_ != nullptr) {
        NSString *shown = NSFileManager::defaultManager()->displayNameAtPath(url_.get());
        candidate = shown != nullptr
                        ? NSString::stringWithUTF8String(WithoutExtension(shown->UTF8String()).c_str())
                        : nullptr;
    } else {
        return;
    }
    // An unknown or unchanged name posts nothing, so listeners hear about real changes alone.
    if (candidate == nullptr || SameString(candidate, cachedName_.get())) {
        return;
    }
    setCachedName(candidate);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VM_LIBRARY_ENTRY_DATA_CHANGED_NOTIFICATION, this);
}

void VMLibraryEntry::updateCachedUUID()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    // There is no fallback as for the name: without a VM the cached UUID stays.
    NSString *uuid = vm != nullptr ? vm->vmUUID() : nullptr;
    if (uuid == nullptr || SameString(uuid, cachedUUID_.get())) {
        return;
    }
    setCachedUUID(uuid);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VM_LIBRARY_ENTRY_DATA_CHANGED_NOTIFICATION, this);
}

void VMLibraryEntry::onDocumentWillOpen(NSNotification *)
{
    setState(1);
}

void VMLibraryEntry::onDocumentOpened(NSNotification *notification)
{
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    // Without an error in the user info this sets nil, which clears the error of an earlier
    // attempt. The state becomes 2 either way, and listeners are told after both values are in
    // place.
    setError(info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUIDocumentError))
                             : nullptr);
    setState(2);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        VM_LIBRARY_ENTRY_DOCUMENT_OPENED_NOTIFICATION, this);
}

void VMLibraryEntry::onDocumentWillCloseVM(NSNotification *)
{
    // Detaching may release the last reference to the entry while this method still has to set the
    // state.
    NSHolder<VMLibraryEntry> keep(this);
    setDocument(nullptr);
    setState(0);
}

void VMLibraryEntry::observeValueForKeyPath(const std::string &keyPath, id)
{
    if (keyPath == kVMNameKeyPath) {
        updateCachedName();
    } else if (keyPath == kVMUUIDKeyPath) {
        updateCachedUUID();
    }
}

const NSClassInfo &VMLibraryBootCampEntry::Class()
{
    static const NSClassInfo info("VMLibraryBootCampEntry", &VMLibraryEntry::Class());
    return info;
}

VMLibraryEntry *VMLibraryBootCampEntry::initWithURL(NSString *url)
{
    VMLibraryEntry::initWithURL(url);
    // Replaces the name the base class took from the path. It is a cached name like any other, so
    // the name of an open VM replaces it later.
    setCachedName(DUILocalizedFormat("@&!*@*@(msg.dui.library.bootcampNameOnDisk)"
                                     "Boot Camp partition"));
    return this;
}
