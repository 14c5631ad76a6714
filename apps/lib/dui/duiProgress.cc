/*
 * Wraps model progresses and their manager in observable objects for the interface. A model
 * progress's signals become key-value changes and a done notification on its DUIProgress, while
 * reads and cancel go straight through to the model, so no value is cached here. When the model
 * manager announces a progress, DUIProgressMgr makes a new face for it, puts it at the front of
 * the active list, posts a notification and takes it out again at the first finished. Signal
 * connections hang on a tracker that is deleted in the owner's destructor, so they end with it.
 */
#include "duiProgress.h"

#include <algorithm>
#include <memory>

#include "appKitControls.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"

using ns::Text;

const char *const DUIProgressDoneNotification = "DUIProgressDoneNotification";
const char *const DUIProgressMgrNewProgressNotification = "DUIProgressMgrNewProgressNotification";
const char *const DUIProgressMgrNewProgressKey = "DUIProgressMgrNewProgressKey";

namespace {

const char kActiveProgressesKey[] = "activeProgresses";

DUIProgress *Self(id self)
{
    return static_cast<DUIProgress *>(self);
}

}  // namespace

const NSClassInfo &DUIProgress::Class()
{
    static const NSClassInfo info(
        "DUIProgress", &NSObject::Class(),
        {{"percent", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(NSNumber::numberWithInt(int(Self(self)->percent())));
          }},
         {"text",
          "@@:", [](id self, NSInvocation &) { return NSArgument::Object(Self(self)->text()); }},
         {"isCancellable", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(NSNumber::numberWithBool(Self(self)->isCancellable()));
          }},
         {"cancel", "v@:", [](id self, NSInvocation &) {
              Self(self)->cancel();
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIProgress);

DUIProgress *DUIProgress::progressWithCUIProgress(const Ref &progress)
{
    auto *face = (new DUIProgress)->initWithCUIProgress(progress);
    face->autorelease();
    return face;
}

DUIProgress *DUIProgress::initWithCUIProgress(const Ref &progress)
{
    mTracker = new Tracker;
    mProgress = new Ref(progress);
    // Slots connected here see only later signals: for a progress that had finished before, no
    // done notification comes, and isDone has to be asked.
    progress->finished.connect(
        DUIMakePostNotificationSlot(this, *mTracker, DUIProgressDoneNotification));
    progress->percentChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "percent"));
    progress->textChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "text"));
    progress->cancellableChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "isCancellable"));
    return this;
}

DUIProgress::~DUIProgress()
{
    // The tracker goes first: it cuts the slots pointing at this object before the reference is
    // given up, which may destroy the model progress.
    delete mTracker;
    delete mProgress;
}

unsigned DUIProgress::percent() const
{
    // A negative model value becomes 0; without the clamp, -1 would turn into 4294967295 in the
    // unsigned result.
    return unsigned(std::max(0, (*mProgress)->GetPercent()));
}

NSString *DUIProgress::text() const
{
    return DUINSStringFromUtf((*mProgress)->GetText());
}

bool DUIProgress::isCancellable() const
{
    return (*mProgress)->IsCancellable();
}

bool DUIProgress::isDone() const
{
    return (*mProgress)->IsDone();
}

bool DUIProgress::isBlocking() const
{
    return (*mProgress)->IsBlocking();
}

bool DUIProgress::isBackground() const
{
    return (*mProgress)->IsBackground();
}

void DUIProgress::cancel()
{
    (*mProgress)->Cancel();
}

const NSClassInfo &DUIProgressCustom::Class()
{
    static const NSClassInfo info("DUIProgressCustom", &DUIProgress::Class());
    return info;
}

DUIProgressCustom *DUIProgressCustom::initWithBlocking(bool blocking, bool background)
{
    // The same model progress is held twice: here with its own type for the setters, and in the
    // base class for the getters and signals. It must exist before initWithCUIProgress, which
    // connects to its signals.
    mProgressCustom =
        cui::progress::ProgressCustom::Ref(new cui::progress::ProgressCustom(blocking, background));
    initWithCUIProgress(mProgressCustom);
    return this;
}

void DUIProgressCustom::setPercent(unsigned percent)
{
    // Capped while still unsigned, so that a huge value cannot turn negative in the conversion;
    // 250 gives 100.
    mProgressCustom->SetPercent(int(std::min(percent, 100u)));
}

void DUIProgressCustom::setText(NSString *text)
{
    mProgressCustom->SetText(utf::string(Text(text).c_str()));
}

void DUIProgressCustom::setCancellable(bool cancellable)
{
    mProgressCustom->SetCancellable(cancellable);
}

void DUIProgressCustom::setDone()
{
    mProgressCustom->SetDone();
}

const NSClassInfo &DUIProgressMgr::Class()
{
    static const NSClassInfo info("DUIProgressMgr", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIProgressMgr *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}
NS_REGISTER_CLASS(DUIProgressMgr);

DUIProgressMgr *DUIProgressMgr::initWithProgressMgr(cui::progress::ProgressMgr *progressMgr)
{
    mAdaptedProgressMgr = progressMgr;
    // The tracker is given the selector by name, so invalidateAdaptation has to stay in the method
    // table above.
    mTracker = new Tracker(progressMgr, this, sel_registerName("invalidateAdaptation"));
    progressMgr->progressAdded.connect(sigc::track_obj(
        [this](DUIProgress::Ref progress) { OnProgressAdded(progress); }, *mTracker));
    return this;
}

DUIProgressMgr::~DUIProgressMgr()
{
    delete mTracker;
}

void DUIProgressMgr::OnProgressAdded(const DUIProgress::Ref &progress)
{
    DUIProgress *face = DUIProgress::progressWithCUIProgress(progress);
    // Registered before the notification, so observers already find the face in activeProgresses.
    // The list also holds the reference that keeps the raw pointer in the slot below valid, since
    // the face is only autoreleased.
    registerActiveProgress(face);
    // Cut at the first call: a later finished must not look up a face already let go.
    auto done = std::make_shared<sigc::connection>();
    *done = progress->finished.connect(sigc::track_obj(
        [this, face, done]() {
            done->disconnect();
            unregisterActiveProgress(face);
        },
        *mTracker));
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setAnyObject(face, DUIProgressMgrNewProgressKey);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIProgressMgrNewProgressNotification, this, info);
}

void DUIProgressMgr::addProgress(DUIProgress *progress)
{
    // The face given here is not the one that gets listed: the announcement leads to
    // OnProgressAdded, which wraps the same model progress in a new DUIProgress.
    if (adaptationIsValid() && progress != nullptr) {
        mAdaptedProgressMgr->AddProgress(progress->adaptedProgress());
    }
}

void DUIProgressMgr::invalidateAdaptation()
{
    mAdaptedProgressMgr = nullptr;
}

void DUIProgressMgr::registerActiveProgress(DUIProgress *progress)
{
    willChangeValueForKey(kActiveProgressesKey);
    // After A and then B the list is B, A. Duplicates are not checked.
    mActiveProgresses.emplace(mActiveProgresses.begin(), progress);
    didChangeValueForKey(kActiveProgressesKey);
}

void DUIProgressMgr::unregisterActiveProgress(DUIProgress *progress)
{
    auto it = std::find(mActiveProgresses.begin(), mActiveProgresses.end(), progress);
    if (it == mActiveProgresses.end()) {
        return;
    }
    const NSHolder<DUIProgress> held = std::move(*it);  // alive while its observers hear
    willChangeValueForKey(kActiveProgressesKey);
    mActiveProgresses.erase(it);
    didChangeValueForKey(kActiveProgressesKey);
}

std::function<void()> DUIProgressCustomFinisher(DUIProgressCustom *progress)
{
    // Copies of the answer share this one holder, so emptying it in one call stops the others. If
    // none is called, the last copy to go releases the progress without marking it done.
    auto held = std::make_shared<NSHolder<DUIProgressCustom>>(NSAdopt(progress));
    return [held] {
        if (*held != nullptr) {
            (*held)->setDone();
            held->reset();
        }
    };
}

namespace dui {

// The base class is complete by now, so the face can connect to its signals through this.
ProgressMgr::ProgressMgr()
    : mDUIProgressMgr(
          NSHolder<DUIProgressMgr>::Adopt((new DUIProgressMgr)->initWithProgressMgr(this)))
{
}

ProgressMgr::~ProgressMgr() {}

}  // namespace dui
