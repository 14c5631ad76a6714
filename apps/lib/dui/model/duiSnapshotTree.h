// The snapshot tree of one VM for the interface: DUISnapshotTree answers queries on the
// model's tree, starts its operations and posts DUISnapshotTreeDidRefreshNotification after
// every change; DUISnapshot and DUISnapshotCurrentState stand for one node each and are made
// afresh by every query. The model rebuilds its nodes on each change, which invalidates every
// node face: windows match nodes across a refresh by DUISnapshotUID.
#pragma once

#include "cuiSnapshotTree.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "foundationValues.h"

class DUIDlgMgr;
class DUIProgress;
class NSDate;

extern const char DUISnapshotTreeDidRefreshNotification[];

// Keys the operations add to the caller's context dictionary.
extern const char DUISnapshotTreeSnapshotUIDKey[];         // "snapshotUID"
extern const char DUISnapshotTreeScreenshotKey[];          // "screenshot"
extern const char DUISnapshotTreeRestoredPowerStateKey[];  // "restoredSnapshotPowerState"

class DUISnapshotUID : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased.
    static DUISnapshotUID *uidWithUID(int uid);
    DUISnapshotUID *initWithUID(int uid);
    int uid() const { return mUID; }

    bool isEqual(id other) const override;
    unsigned long hash() const override;
    std::string description() const override;
    id copyWithZone(void *zone) override;

private:
    int mUID = 0;
};

class DUISnapshot : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; nil for null, a DUISnapshotCurrentState for the current-state node.
    static DUISnapshot *snapshotWithCUISnapshot(const cui::Snapshot *snapshot);
    virtual DUISnapshot *initWithCUISnapshot(const cui::Snapshot *snapshot);

    virtual bool isValid() const;
    virtual bool isRoot() const;
    virtual bool isYah() const;
    virtual bool isVisible() const;
    virtual bool isReplay() const;
    virtual bool isAutosave() const;
    // The uid and the texts are autoreleased.
    virtual DUISnapshotUID *uid() const;
    virtual NSString *displayName() const;
    virtual NSString *desc() const;
    virtual NSDate *timestamp() const;
    virtual int powerState() const;
    virtual int type() const;
    virtual unsigned clientFlags() const;
    // Nil when the parent is the root entry or there is none.
    virtual DUISnapshot *parent() const;
    virtual DUISnapshot *visibleParent() const;
    virtual NSMutableArray *tiers() const;
    // Every node below, depth first, each before its own children.
    virtual NSMutableArray *descendants() const;
    virtual NSMutableArray *filePaths() const;

    bool adaptationIsValid() const override { return mSnapshot != nullptr; }
    void invalidateAdaptation() override { mSnapshot = nullptr; }
    const cui::Snapshot *adaptedSnapshot() const { return mSnapshot; }

protected:
    ~DUISnapshot() override;

private:
    Tracker *mTracker = nullptr;
    const cui::Snapshot *mSnapshot = nullptr;
};

// The you-are-here entry below the snapshot the running state descends from.
class DUISnapshotCurrentState : public DUISnapshot {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    bool isReplay() const override { return false; }
    bool isAutosave() const override { return false; }
    // UID 0, also once invalid.
    DUISnapshotUID *uid() const override;
    NSString *displayName() const override;
    NSString *desc() const override;
    // Now.
    NSDate *timestamp() const override;
    int powerState() const override { return 0; }
    int type() const override { return 0; }
    unsigned clientFlags() const override { return 0; }
    NSMutableArray *tiers() const override;
    NSMutableArray *descendants() const override;
    NSMutableArray *filePaths() const override;
};

class DUISnapshotTree : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; nil for null.
    static DUISnapshotTree *snapshotTreeWithCUISnapshotTree(cui::SnapshotTree *tree);
    DUISnapshotTree *initWithCUISnapshotTree(cui::SnapshotTree *tree);

    bool canDoMulti() const;
    bool canTakeSnapshots() const;
    bool canRestoreSnapshots() const;
    bool canDeleteSnapshots() const;
    bool canRenameSnapshots() const;
    bool canManageSnapshots() const;
    int snapshotCount() const;
    DUISnapshot *currentSnapshot() const;
    DUISnapshot *rootSnapshot() const;
    DUISnapshot *currentState() const;
    DUISnapshot *snapshotWithUID(DUISnapshotUID *uid) const;
    // Ascending UID order, hidden ones included.
    NSMutableArray *snapshots() const;
    NSMutableArray *visibleSnapshots() const;
    bool needsConsolidate() const;
    DUIDlgMgr *dlgMgr() const;
    void setDlgMgr(DUIDlgMgr *dlgMgr);
    void refresh();

    // Each reports to the delegate through exactly one of its selectors, with contextInfo
    // (retained until then) as the object; nothing at all once the tree is invalid.
    void prepareToTakeSnapshotForDelegate(id delegate, SEL abortSelector, SEL doneSelector,
                                          NSMutableDictionary *contextInfo);
    void takeSnapshot(NSString *name, NSString *description, id delegate, SEL abortSelector,
                      SEL doneSelector, NSMutableDictionary *contextInfo);
    // A nil or empty message restores without asking.
    void restoreSnapshotWithUID(DUISnapshotUID *uid, bool suppressPowerOn, id delegate,
                                SEL abortSelector, SEL doneSelector,
                                NSMutableDictionary *contextInfo, NSString *messageText);
    void deleteSnapshotWithUID(DUISnapshotUID *uid, bool deleteChildren, bool interactive,
                               id delegate, SEL abortSelector, SEL doneSelector,
                               NSMutableDictionary *contextInfo);
    void deleteSnapshotsWithUIDs(NSArray *uids, bool deleteChildren, bool interactive, id delegate,
                                 SEL abortSelector, SEL doneSelector,
                                 NSMutableDictionary *contextInfo);
    void renameSnapshotWithUID(DUISnapshotUID *uid, NSString *name, NSString *description,
                               id delegate, SEL abortSelector, SEL doneSelector,
                               NSMutableDictionary *contextInfo);
    void setClientFlagsForSnapshotWithUID(DUISnapshotUID *uid, unsigned clientFlags, id delegate,
                                          SEL abortSelector, SEL doneSelector,
                                          NSMutableDictionary *contextInfo);
    void setTiersForSnapshotWithUID(DUISnapshotUID *uid, NSArray *tiers, id delegate,
                                    SEL abortSelector, SEL doneSelector,
                                    NSMutableDictionary *contextInfo);
    void screenshotForSnapshotWithUID(DUISnapshotUID *uid, id delegate, SEL abortSelector,
                                      SEL doneSelector, NSMutableDictionary *contextInfo);
    // progress, when not null, receives the consolidation's progress (autoreleased).
    void consolidateInteractive(bool interactive, id delegate, SEL abortSelector, SEL doneSelector,
                                NSMutableDictionary *contextInfo, DUIProgress **progress);

    bool adaptationIsValid() const override { return mSnapshotTree != nullptr; }
    void invalidateAdaptation() override { mSnapshotTree = nullptr; }
    cui::SnapshotTree *adaptedSnapshotTree() const { return mSnapshotTree; }

protected:
    ~DUISnapshotTree() override;

private:
    // The trackable the delegate's slots are bound to: its own, else the tree's.
    const sigc::trackable &BoundTo(id delegate) const;
    NSMutableArray *Snapshots(bool visibleOnly) const;

    Tracker *mTracker = nullptr;
    cui::SnapshotTree *mSnapshotTree = nullptr;
};

// The images of a screenshot reply for the context dictionary: the "first" record at index
// 0, records that hold no image left out with a log line. Autoreleased.
NSMutableArray *DUISnapshotScreenshotImages(const std::vector<cui::Screenshot> &records);
