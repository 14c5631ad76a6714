// The team editor: every change of a team goes into a working copy of its handle, and the
// member changes a team change forces (adapters losing their LAN segment) go into one member
// editable per VM, written when the edit is saved. UI thread only.
#pragma once

#include <glibmm/refptr.h>
#include <sigc++/sigc++.h>

#include <memory>
#include <vector>

#include "castrelWrappers.h"
#include "cuiError.h"
#include "cuiTeamNet.h"
#include "cuiWeakPtr.h"
#include "utfString.h"

namespace cui {

class DlgMgr;
class Team;
class VM;
class VMEditable;

class TeamEditable : public virtual sigc::trackable {
public:
    using AddDoneSlot = sigc::slot<void, VMEditable *>;

    explicit TeamEditable(Team *team);
    // Discards an edit that was not saved.
    virtual ~TeamEditable();
    TeamEditable(const TeamEditable &) = delete;
    TeamEditable &operator=(const TeamEditable &) = delete;

    // Starts an edit; returns the copy job, which the editor releases.
    QuibHandle Load(const AbortSlot &abort, const DoneSlot &done);
    // Discards the working copy and every member editable.
    void Clear();

    // "" (or none) before a load.
    utf::string GetName() const;
    utf::string GetPath() const;
    utf::string GetNotes() const;
    std::vector<Glib::RefPtr<TeamNet>> GetNets() const;
    utf::string GetNewNetName() const;
    // The member editables in team order, then the VMs added during this edit.
    const std::vector<VMEditable *> &GetMembers() const { return mMembers; }

    // The setters throw castrel::Error or cui::Error and emit changed.
    void SetName(const utf::string &name);
    void SetNotes(const utf::string &notes);
    void GetVMStartupOrder(VMEditable *member, int *group, int *completion, int *delay) const;
    void SetVMStartupOrder(VMEditable *member, int group, int completion, int delay);

    // The index of the member's adapter on the segment as the stored configuration has it;
    // -1 for none.
    int GetNICForNet(VMEditable *member, const Glib::RefPtr<TeamNet> &net) const;
    Glib::RefPtr<TeamNet> AddNet(const utf::string &name, int bandwidth, int packetLoss);
    // Refused while a powered-on member is attached; detaches the others' adapters.
    void RemoveNet(const Glib::RefPtr<TeamNet> &net);
    void RemoveNetByID(const utf::string &id);

    void RemoveVM(VMEditable *member);
    void RemoveVMByVM(VM *vm);
    // Restarts the configuration transaction of the member a linked clone was made of.
    void ResetCloneParent(VM *clone);

    // Opens the VM by configuration path, then AddOpenedVM.
    void AddVM(const utf::string &cfgPath, const AbortSlot &abort, const AddDoneSlot &done);
    // Exactly one slot runs; done gets the member editable.
    void AddOpenedVM(VM *vm, const AbortSlot &abort, const AddDoneSlot &done);

    // Checks, writes the member editables and saves the working copy into the team; exactly
    // one slot runs unless the editor is destroyed first.
    void Save(const AbortSlot &abort, const DoneSlot &done);

    sigc::signal<void> changed;

protected:
    // A team object over a working-copy handle, with its own reference.
    virtual Team *MakeTeam(QuibHandle handle);
    // The loaded member editable of vm, editing inside the working copy's transaction.
    virtual VMEditable *MakeVMEditable(VM *vm);

private:
    // Job completions arrive under the library's locks: the steps go on at the next turn.
    void OnWorkingCopyCreated(castrel::Callback *callback, AbortSlot abort, DoneSlot done);
    void OnWorkingCopyReady(AbortSlot abort, DoneSlot done);
    void OnTeamChecked(AbortSlot abort, DoneSlot done);
    QuibHandle MemberHandle(VM *vm) const;
    void DetachNICs(VMEditable *member, const std::vector<utf::string> &keptIds);
    void DropWorkingCopy();
    // The edited team is going: the edit is discarded and nothing reaches the team any more.
    void OnTeamClosing();

    static Error EncryptedError();
    // Runs abort for a VM that may not join; the use count is not touched.
    bool RefuseToAdd(VM *vm, const AbortSlot &abort);
    VMEditable *MakeAddedVMEditable(VM *vm);
    void OnOpenVMFailed(bool cancelled, const Error &error, AbortSlot abort);
    void OnVMOpened(VM *vm, bool opener, AbortSlot abort, AddDoneSlot done);
    void OnAddVMFailed(bool cancelled, const Error &error, VM *vm, AbortSlot abort);
    void OnVMTeamPath(const utf::string &teamPath, AbortSlot abort);

    void ReleaseHeldVMs();
    bool WriteMembers(const std::vector<VMEditable *> &editables, const AbortSlot &abort);
    void OnSaveDone(DoneSlot done);
    void OnSaveFailed(bool cancelled, const Error &error, AbortSlot abort);
    void OnSaveDoneLater(DoneSlot done);
    void OnSaveFailedLater(bool cancelled, std::shared_ptr<const Error> error, AbortSlot abort);

    Team *mWorkingCopy = nullptr;
    Team *mTeam;
    DlgMgr *mDlgMgr;
    std::vector<VMEditable *> mMembers;
    std::vector<VM *> mAddedVMs;
    std::vector<VMEditable *> mRemovedMembers;
    // A use of each member the working copy started with, so that the library or the team
    // closing one does not take its configuration away under the edit.
    std::vector<WeakPtr<VM>> mHeldVMs;
    sigc::connection mSaveDoneConnection;
    sigc::connection mSaveAbortConnection;
    sigc::connection mClosingConnection;
    // The copy between its job's end and the next turn.
    castrel::Handle mPendingCopy;
};

}  // namespace cui
