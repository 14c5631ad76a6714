#include "duiVMItem.h"

#include <cctype>
#include <memory>

#include "cuiVMEditable.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "log.h"
#include "productState.h"
#include "vmErrorAlert.h"
#include "vm_assert.h"

const char *const DUIVMItemTransactingErrorDomain = "com.ombrix.halvar.dui.transacting";

namespace {

int gAutocommitDisabled = 0;
int gAutocommitSequence = 0;

std::vector<std::string> SplitAtDots(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        parts.push_back(path.substr(start, dot - start));
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

std::string JoinFrom(const std::vector<std::string> &parts, size_t from)
{
    std::string joined;
    for (size_t i = from; i < parts.size(); i++) {
        joined += (i > from ? "." : "") + parts[i];
    }
    return joined;
}

std::string Describe(id object)
{
    return object != nullptr ? object->description() : "(null)";
}

}  // namespace

// DUIVMItem

const NSClassInfo &DUIVMItem::Class()
{
    static const NSClassInfo info(
        "DUIVMItem", &NSObject::Class(),
        {{"key", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIVMItem *>(self)->key());
          }},
         {"name", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIVMItem *>(self)->name());
          }},
         {"transaction", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIVMItem *>(self)->transaction());
          }},
         {"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
              if (auto *adaptor = dynamic_cast<DUIAdaptor *>(self)) {
                  adaptor->invalidateAdaptation();
              }
              return NSArgument();
          }}});
    return info;
}

NSString *DUIVMItem::key()
{
    NOT_REACHED();
}

NSString *DUIVMItem::name()
{
    NOT_REACHED();
}

NSString *DUIVMItem::objectType()
{
    NOT_REACHED();
}

void DUIVMItem::setAlwaysConnected(bool)
{
    NOT_REACHED();
}

bool DUIVMItem::commitWithTarget(id, SEL, SEL, NSMutableDictionary *)
{
    NOT_REACHED();
}

void DUIVMItem::discard()
{
    NOT_REACHED();
}

void DUIVMItem::setModifiable(bool on)
{
    willChangeValueForKey("modifiable");
    mModifiable = on;
    didChangeValueForKey("modifiable");
}

const std::vector<std::string> &DUIVMItem::properties()
{
    static const std::vector<std::string> keys = {
        "key",       "name",           "alwaysConnected", "connected", "disconnectable",
        "removable", "startConnected", "modifiable"};
    return keys;
}

bool DUIVMItem::isEditableProperty(const std::string &)
{
    return false;
}

id DUIVMItem::valueForKeyPath(const std::string &keyPath)
{
    std::vector<std::string> parts = SplitAtDots(keyPath);
    if (keyPath.empty() || keyPath[0] != '@' || parts[0] != "@isEditable" || parts.size() < 2) {
        return NSObject::valueForKeyPath(keyPath);
    }
    if (parts.size() == 2) {
        return NSNumber::numberWithBool(isEditableProperty(parts[1]));
    }
    id value = valueForKey(parts[1]);
    std::string rest = "@isEditable." + JoinFrom(parts, 2);
    auto *item = dynamic_cast<DUIVMItem *>(value);
    return item != nullptr ? item->valueForKeyPath(rest)
                           : (value != nullptr ? value->valueForKeyPath(rest) : nullptr);
}

bool DUIVMItem::validate(NSMutableArray **errors)
{
    std::vector<id> found;
    for (const std::string &key : properties()) {
        std::string message = "validate" + key + ":";
        message[8] = (char)toupper((unsigned char)message[8]);
        SEL sel = sel_registerName(message.c_str());
        if (!respondsToSelector(sel)) {
            continue;
        }
        auto *answer = static_cast<NSArray *>(performSelector(sel, nullptr).object);
        for (CFIndex i = 0; answer != nullptr && i < answer->count(); i++) {
            found.push_back(answer->objectAtIndex(i));
        }
    }
    if (found.empty()) {
        return true;
    }
    if (errors != nullptr) {
        if (*errors == nullptr) {
            *errors = NSMutableArray::array();
        }
        for (id error : found) {
            (*errors)->addObject(error);
        }
    }
    return false;
}

// Autocommit

void DUISetAutocommitDisabled(bool disabled)
{
    gAutocommitDisabled += disabled ? 1 : -1;
}

void DUIVMItemAutocommit(DUIVMItem *item)
{
    if (gAutocommitDisabled > 0) {
        return;
    }
    DUIVMItem *transaction = item->transaction();
    if (transaction == nullptr || !transaction->isDirty()) {
        return;
    }
    gAutocommitSequence++;
    NSMutableArray *errors = nullptr;
    if (!transaction->validate(&errors)) {
        Warning("Autocommit faild validation. Errors:\n%s\n", Describe(errors).c_str());
        DUIVMItemShowAutocommitErrors(errors);
        return;
    }
    auto *target = (new DUIVMAutocommitTarget)->initWithID(gAutocommitSequence);
    if (!transaction->commitWithTarget(target, sel_registerName("onAutocommitDone:"),
                                       sel_registerName("onAutocommitAbort:"), nullptr)) {
        Warning("Autocommit of changes failed. DUIVMItem:\n%s\n", Describe(item).c_str());
        target->release();  // its own reference, kept for an outcome that cannot come
    }
}

void DUIVMItemShowAutocommitErrors(NSArray *errors)
{
    NSString *title =
        DUILocalizedFormat("@&!*@*@(msg.halvar.multipleErrorsTitle)%s cannot apply these changes.",
                           ProductState_GetName());
    VMAlertForErrors(errors, title)->runModal();
}

// DUIVMAutocommitTarget

const NSClassInfo &DUIVMAutocommitTarget::Class()
{
    static const NSClassInfo info(
        "DUIVMAutocommitTarget", &NSObject::Class(),
        {{"onAutocommitDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIVMAutocommitTarget *>(self)->onAutocommitDone(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }},
         {"onAutocommitAbort:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIVMAutocommitTarget *>(self)->onAutocommitAbort(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

void DUIVMAutocommitTarget::onAutocommitDone(id)
{
    release();
}

void DUIVMAutocommitTarget::onAutocommitAbort(id)
{
    Warning("%s, Autocommit # %d failed\n", "-[DUIVMAutocommitTarget onAutocommitAbort:]",
            commitID);
    release();
}

DUITrackableProxy *DUIVMAutocommitTarget::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVMAutocommitTarget::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

DUIVMAutocommitTarget::~DUIVMAutocommitTarget()
{
    invalidateTrackableProxy();
}

// DUIVMEditingItem

void DUIVMEditingItem::setEditableFactory(DUIVM *factory)
{
    mFactory.reset(factory);
}

DUIVMEditingItem::DUIVMEditingItem() = default;

DUIVMEditingItem::~DUIVMEditingItem()
{
    invalidateTrackableProxy();
    delete mTracker;
    delete mEditable;
}

int DUIVMEditingItem::recordedPowerState()
{
    cui::VMEditable *opened = editable();
    return opened != nullptr ? opened->GetPowerState() : 0;
}

cui::VMEditable *DUIVMEditingItem::editable()
{
    ReentranceFlags &flags = reentranceFlags();
    if (mEditable != nullptr || flags.opening) {
        return mEditable;
    }
    flags.opening = true;
    editableWillOpen();
    cui::VMEditable *opened = editableWithoutNotifying();
    flags.opening = false;
    if (opened != nullptr) {
        editableDidOpen(opened);
    }
    return mEditable;
}

cui::VMEditable *DUIVMEditingItem::editableWithoutNotifying()
{
    if (mEditable != nullptr) {
        return mEditable;
    }
    cui::VMEditable *created = mFactory != nullptr ? mFactory->createEditable() : nullptr;
    if (created == nullptr) {
        return nullptr;
    }
    try {
        created->Load();
    } catch (const cui::Error &error) {
        Warning("DUIVMItem: the settings could not be read: %s\n", error.what());
        delete created;
        return nullptr;
    }
    delete mTracker;
    mTracker = new Tracker(created, this, sel_registerName("invalidateAdaptation"));
    mEditable = created;
    mEditableSerial++;
    return mEditable;
}

void DUIVMEditingItem::dropEditable()
{
    cui::VMEditable *old = mEditable;
    mEditable = nullptr;
    delete mTracker;
    mTracker = nullptr;
    delete old;
}

void DUIVMEditingItem::invalidateAdaptation()
{
    delete mTracker;
    mTracker = nullptr;
    mEditable = nullptr;
}

void DUIVMEditingItem::announce(const std::vector<std::string> &keys)
{
    for (const std::string &key : keys) {
        willChangeValueForKey(key);
        didChangeValueForKey(key);
    }
}

// What a commit keeps until its outcome: the target's proxy and the context, retained. An
// autocommit target owns itself until an outcome; when none can come any more (the item went
// first) it is released with the commit.
struct DUIVMEditingItem::PendingCommit {
    PendingCommit(DUITrackableProxy *proxy, NSMutableDictionary *context)
        : proxy(proxy), context(context)
    {
    }
    ~PendingCommit()
    {
        auto *orphan = dynamic_cast<DUIVMAutocommitTarget *>(target());
        if (!answered && orphan != nullptr) {
            orphan->release();  // its own reference, kept for the outcome
        }
    }
    // The target, or nil once it has gone.
    id target() const { return proxy != nullptr ? proxy->tracked() : nullptr; }

    NSHolder<DUITrackableProxy> proxy;
    NSHolder<NSMutableDictionary> context;
    bool answered = false;
};

bool DUIVMEditingItem::isSaving() const
{
    return mEditable != nullptr && mSavingSerial != 0 && mSavingSerial == mEditableSerial;
}

bool DUIVMEditingItem::commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                                        NSMutableDictionary *contextInfo)
{
    ReentranceFlags &flags = reentranceFlags();
    if (flags.committing) {
        return false;
    }
    if (mEditable == nullptr) {
        // Nothing to save: the stored configuration is the outcome, and the target hears it
        // as a done commit (an autocommit target releases itself there).
        if (target != nullptr && doneSelector != nullptr && target->respondsToSelector(doneSelector)) {
            target->performSelector(doneSelector, contextInfo);
        }
        return true;
    }
    // The item's own part always runs (bound to the item's tracker, so a freed item hears
    // nothing); the target hears the outcome only while its proxy is valid.
    DUITrackableProxy *proxy = nullptr;
    if (auto *trackable = dynamic_cast<DUITrackable *>(target)) {
        proxy = trackable->trackableProxy();
    }
    QueuedCommit commit{std::make_shared<PendingCommit>(proxy, contextInfo), doneSelector,
                        abortSelector};
    if (isSaving()) {
        // Sent now, it would carry the generation the save in flight is about to replace and
        // be refused as stale; it goes out when that save ends.
        mQueuedCommits.push_back(std::move(commit));
        return true;
    }
    // Commits queued for an editable the item has let go of are answered by this save.
    CommitBatch batch = std::move(mQueuedCommits);
    mQueuedCommits.clear();
    batch.push_back(std::move(commit));
    startSave(std::move(batch));
    return true;
}

void DUIVMEditingItem::startSave(CommitBatch batch)
{
    ReentranceFlags &flags = reentranceFlags();
    flags.committing = true;
    editableWillCommit(mEditable);
    mSavingSerial = mEditableSerial;
    auto held = std::make_shared<const CommitBatch>(std::move(batch));
    // The slots copy what they need first: deleting the tracker they are bound to ends them.
    auto done = [this, held] {
        DUIVMEditingItem *item = this;
        std::shared_ptr<const CommitBatch> commits = held;
        item->onSaveDone(*commits);
    };
    auto aborted = [this, held](bool, const cui::Error &error) {
        DUIVMEditingItem *item = this;
        std::shared_ptr<const CommitBatch> commits = held;
        cui::Error copy = error;
        item->onSaveAborted(copy, *commits);
    };
    mEditable->Save(sigc::track_obj(aborted, *mTracker), sigc::track_obj(done, *mTracker));
    flags.committing = false;
}

void DUIVMEditingItem::onSaveDone(const CommitBatch &batch)
{
    mSavingSerial = 0;
    for (const QueuedCommit &commit : batch) {
        commit.pending->answered = true;
    }
    retain();
    if (mEditable != nullptr) {
        editableDidCommit(mEditable);
    }
    // A change made while this save was in flight is in the editable: it stays open for the
    // save that carries it.
    CommitBatch next = std::move(mQueuedCommits);
    mQueuedCommits.clear();
    if (next.empty() || mEditable == nullptr) {
        closeAfterCommit();
    }
    for (const QueuedCommit &commit : batch) {
        id target = commit.pending->target();
        SEL sel = commit.doneSelector;
        if (target != nullptr && sel != nullptr && target->respondsToSelector(sel)) {
            target->performSelector(sel, commit.pending->context.get());
        }
    }
    if (!next.empty() && mEditable != nullptr && !isSaving()) {
        startSave(std::move(next));
    }
    release();
}

void DUIVMEditingItem::onSaveAborted(const cui::Error &error, const CommitBatch &batch)
{
    mSavingSerial = 0;
    for (const QueuedCommit &commit : batch) {
        commit.pending->answered = true;
    }
    retain();
    NSError *nsError = VMErrorWithDescription(DUINSStringFromUtf(utf::string(error.what())),
                                              nullptr, commitErrorDomain(), 1);
    editableFailedCommit(mEditable, nsError);
    for (const QueuedCommit &commit : batch) {
        id target = commit.pending->target();
        SEL sel = commit.abortSelector;
        if (target != nullptr && sel != nullptr && target->respondsToSelector(sel)) {
            if (commit.pending->context != nullptr) {
                commit.pending->context->setAnyObject(nsError, DUICBInfoAbortError);
            }
            target->performSelector(sel, commit.pending->context.get());
        }
    }
    // Changes made meanwhile are newer than the refused ones: they get their own save.
    CommitBatch next = std::move(mQueuedCommits);
    mQueuedCommits.clear();
    if (!next.empty() && mEditable != nullptr && !isSaving()) {
        startSave(std::move(next));
    }
    release();
}

void DUIVMEditingItem::editableFailedCommit(cui::VMEditable *, NSError *error)
{
    NSDictionary *info = error->userInfo();
    auto *reason = static_cast<NSString *>(
        info != nullptr ? info->objectForKey("NSLocalizedFailureReason") : nullptr);
    Warning("[%s] %s: (%s) on %s\n", error->domain().c_str(), error->localizedDescription().c_str(),
            reason != nullptr ? reason->UTF8String().c_str() : "(null)", description().c_str());
}

void DUIVMEditingItem::setDisableAutocommit(bool disable)
{
    disableAutocommitCount += disable ? 1 : -1;
}

void DUIVMEditingItem::startAutocommit()
{
    setDisableAutocommit(true);
}

void DUIVMEditingItem::endAutocommit()
{
    setDisableAutocommit(false);
    autocommit();
}

void DUIVMEditingItem::autocommit()
{
    if (disableAutocommitCount <= 0) {
        DUIVMItemAutocommit(this);
    }
}

DUITrackableProxy *DUIVMEditingItem::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVMEditingItem::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}
