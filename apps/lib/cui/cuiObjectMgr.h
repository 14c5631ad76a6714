// Shared objects opened by an id: one open object per id, concurrent requests for an id
// merged into one open, reference counts, cancellable requests and closing in turn. Opening
// and closing are a factory's; the manager runs on the main thread and takes no lock. The
// factory's answers that come after the manager went reach nobody.
#pragma once

#include <sigc++/sigc++.h>

#include <map>
#include <memory>

#include "cuiError.h"
#include "cuiText.h"
#include "utfString.h"

namespace cui {

// The manager's only way to open and close objects. An answer may come before Open returns, since
// the manager registers the request beforehand.
template <class T>
class ObjectFactory {
public:
    using OpenDoneSlot = sigc::slot<void, T *>;

    virtual ~ObjectFactory() = default;
    // flag is the one given to the manager's Open.
    virtual void Open(const utf::string &id, bool flag, const AbortSlot &abort,
                      const OpenDoneSlot &done) = 0;
    // By now the object is out of the manager's maps, so its id can be opened anew while the close
    // runs.
    virtual void Close(T *object, const AbortSlot &abort, const DoneSlot &done) = 0;
    // The factory answers the pending open through its abort slot.
    virtual void CancelOpen(const utf::string &id) = 0;
};

// Open takes one of three paths: an open object is shared, a pending open is joined, and otherwise
// the factory is asked. The factory's answer comes back through OnOpened or OnOpenFailed, which
// end the pending record and tell the requesters. References taken by opening, sharing or AddRef
// are given back one by one with Close.
template <class T>
class ObjectMgr : public sigc::trackable {
public:
    // The object, and whether this request opened it.
    using DoneSlot = sigc::slot<void, T *, bool>;

    // refCount is at least 1 while the entry is registered; Close removes the entry when it
    // reaches 0.
    struct Entry {
        T *object;
        int refCount;
    };

    explicit ObjectMgr(ObjectFactory<T> *factory) : mFactory(factory) {}
    // Neither closes the open objects nor answers the pending requests.
    virtual ~ObjectMgr() = default;
    ObjectMgr(const ObjectMgr &) = delete;
    ObjectMgr &operator=(const ObjectMgr &) = delete;

    void Open(const utf::string &id, bool flag, const AbortSlot &abort, const DoneSlot &done,
              const utf::string &requester)
    {
        // Exceptions become an abort call with cancelled false, so the caller learns of failure in
        // one way; this covers a done slot that throws when the object is already open.
        try {
            OpenOrJoin(id, flag, abort, done, requester);
        } catch (const Error &e) {
            abort(false, e);
        } catch (...) {
            abort(false, Error("Error while opening object"));
        }
    }

    void Close(T *object, const AbortSlot &abort, const cui::DoneSlot &done)
    {
        auto byObject = mByObject.find(object);
        if (byObject == mByObject.end()) {
            abort(false, Error("Could not find specified object"));
            return;
        }
        utf::string id = byObject->second;
        Entry &entry = mById.at(id);
        if (--entry.refCount > 0) {
            done();
            return;
        }
        objectClosing.emit(object);
        mByObject.erase(object);
        mById.erase(id);
        mFactory->Close(object, abort, done);
    }

    void CancelOpen(const utf::string &id, const utf::string &requester)
    {
        auto pending = mPending.find(id);
        if (pending == mPending.end()) {
            return;
        }
        std::shared_ptr<Pending> record = pending->second;
        auto found = record->requesters.find(requester);
        if (found == record->requesters.end()) {
            return;
        }
        // The requester hears at once, with cancelled true; its connections are then cut so that
        // the factory's later answer does not reach it too.
        found->second.abort(true, Error("User cancelled the operation"));
        found->second.failedCnx.disconnect();
        found->second.openedCnx.disconnect();
        // Others may still wait for the same open, so the factory is told only when the count
        // reaches 0; its abort then drops the pending record through OnOpenFailed.
        if (--record->count == 0) {
            mFactory->CancelOpen(id);
        }
    }

    void CloseAll(const AbortSlot &abort, const cui::DoneSlot &done)
    {
        CloseNext(mById.begin(), true, abort, done);
    }

    T *Find(const utf::string &id) const
    {
        auto found = mById.find(id);
        return found == mById.end() ? nullptr : found->second.object;
    }

    // Each successful call needs its own Close. Returns null for an object that is not registered.
    Entry *AddRef(T *object)
    {
        Entry *entry = Lookup(object);
        if (entry != nullptr) {
            entry->refCount++;
        }
        return entry;
    }

    sigc::signal<void, T *> objectOpened;
    // The last reference went; the object is still registered.
    sigc::signal<void, T *> objectClosing;

private:
    using ById = std::map<utf::string, Entry>;

    struct Requester {
        AbortSlot abort;
        sigc::connection failedCnx;
        sigc::connection openedCnx;
    };

    struct Pending {
        sigc::signal<void, bool, const Error &> failed;
        sigc::signal<void, T *, bool> opened;
        std::map<utf::string, Requester> requesters;
        // Starts at 1 for the request that creates the record; each joiner adds one.
        int count = 1;
    };

    void OpenOrJoin(const utf::string &id, bool flag, const AbortSlot &abort, const DoneSlot &done,
                    const utf::string &requester)
    {
        auto open = mById.find(id);
        if (open != mById.end()) {
            Share(open->second.object, abort, done);
            return;
        }
        auto pending = mPending.find(id);
        if (pending != mPending.end()) {
            Pending &record = *pending->second;
            record.count++;
            // hide drops the signal's bool and bind adds the two slots, so a joiner goes through
            // Share, which takes its reference and reports false.
            Requester entry{abort, record.failed.connect(abort),
                            record.opened.connect(sigc::hide(
                                sigc::bind(sigc::mem_fun(*this, &ObjectMgr::Share), abort, done)))};
            record.requesters[requester] = entry;
            return;
        }
        auto record = std::make_shared<Pending>();
        Requester entry{abort, record->failed.connect(abort), record->opened.connect(done)};
        // Registered before the factory is called, which may answer at once: OnOpened must find
        // the record to reach the opener.
        mPending[id] = record;
        record->requesters[requester] = entry;
        mFactory->Open(id, flag, sigc::bind(sigc::mem_fun(*this, &ObjectMgr::OnOpenFailed), id),
                       sigc::bind(sigc::mem_fun(*this, &ObjectMgr::OnOpened), id));
    }

    void OnOpened(T *object, utf::string id)
    {
        // The 1 is the opener's reference. With A opening and B joined, A gets done(object, true),
        // then B's Share raises the count to 2 and reports false.
        mById[id] = Entry{object, 1};
        mByObject[object] = id;
        sigc::signal<void, T *, bool> opened;
        auto pending = mPending.find(id);
        if (pending != mPending.end()) {
            // The copy shares the slot list, which thus outlives the record erased here.
            opened = pending->second->opened;
            pending->second->requesters.clear();
            mPending.erase(pending);
        }
        objectOpened.emit(object);
        auto slots = opened.slots();
        auto first = slots.begin();
        if (first != slots.end()) {
            DoneSlot opener = *first;
            // Taken off the list so that the emission below does not call it a second time.
            slots.erase(first);
            opener(object, true);
        }
        opened.emit(object, false);
    }

    void OnOpenFailed(bool cancelled, const Error &error, utf::string id)
    {
        auto pending = mPending.find(id);
        if (pending == mPending.end()) {
            return;
        }
        std::shared_ptr<Pending> record = pending->second;
        record->failed.emit(cancelled, error);
        record->requesters.clear();
        // Looked up again because slots may have changed mPending; a different record under the id
        // is left alone.
        pending = mPending.find(id);
        if (pending != mPending.end() && pending->second == record) {
            mPending.erase(pending);
        }
    }

    void Share(T *object, AbortSlot abort, DoneSlot done)
    {
        // An earlier requester's done may already have closed the object; a joiner after it then
        // gets abort.
        Entry *entry = Lookup(object);
        if (entry == nullptr) {
            abort(false, Error("Object not found."));
            return;
        }
        entry->refCount++;
        done(object, false);
    }

    Entry *Lookup(T *object)
    {
        auto byObject = mByObject.find(object);
        if (byObject == mByObject.end()) {
            return nullptr;
        }
        auto entry = mById.find(byObject->second);
        return entry == mById.end() ? nullptr : &entry->second;
    }

    void CloseNext(typename ById::iterator position, bool allSucceeded, AbortSlot abort,
                   cui::DoneSlot done)
    {
        if (position == mById.end()) {
            if (allSucceeded) {
                done();
            } else {
                abort(false, Error(GetLocalString("@&!*@*@(msg.cui.objectMgr.closeNext.failed)"
                                                  "Failed to properly close all open objects.")));
            }
            return;
        }
        T *object = position->second.object;
        // The successor is fixed before the close changes the map.
        auto successor = std::next(position);
        // The id is kept, not the iterator, which a close could invalidate: if "b" goes while "a"
        // closes, lower_bound("b") carries on with "c".
        utf::string nextId = successor == mById.end() ? utf::string() : successor->first;
        bool atEnd = successor == mById.end();
        auto resume = [this, nextId, atEnd](bool succeeded, AbortSlot a, cui::DoneSlot d) {
            CloseNext(atEnd ? mById.end() : mById.lower_bound(nextId), succeeded, a, d);
        };
        // A failure hands on false and the walk continues, so if "a" fails and "b" closes, abort
        // still comes at the end.
        Close(
            object,
            sigc::track_obj(
                [resume, abort, done](bool, const Error &) { resume(false, abort, done); }, *this),
            sigc::track_obj(
                [resume, allSucceeded, abort, done] { resume(allSucceeded, abort, done); }, *this));
    }

    // mById and mByObject mirror each other and must change together, as in OnOpened and Close.
    std::map<utf::string, Entry> mById;
    std::map<T *, utf::string> mByObject;
    std::map<utf::string, std::shared_ptr<Pending>> mPending;
    std::unique_ptr<ObjectFactory<T>> mFactory;
};

}  // namespace cui
