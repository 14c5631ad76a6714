// Guest-host integration over DUDO: the watchers of the guest's launch-menu changes, host
// shell action requests and trash folder, the commands below "rux/ghIntegration/cmd/##/" and
// the readers of their results.
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiText.h"
#include "cuiVMGuestDUDO.h"
#include "dudoError.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kGhiCmd[] = "rux/ghIntegration/cmd/##/";

// The actions numbered from 1 below "actionURIs/".
void WriteActions(const dudoLayout::rpc::Cmd &cmd, const std::list<ShellAction> &actions)
{
    size_t i = 1;
    for (const ShellAction &action : actions) {
        utf::string prefix = Format("actionURIs/#%zu/", i++);
        cmd.In(prefix + "actionURI/") = action.actionURI;
        cmd.In(prefix + "targetURI/") = action.targetURI;
    }
}

void WriteFileType(const dudoLayout::rpc::Cmd &cmd, const GuestApp::FileHandler &handler)
{
    cmd.In("handlerType/") = utf::string(".") + handler.extension;
    cmd.In("mimeType/") = handler.mimeType;
    cmd.In("UTI/") = handler.UTI;
}

std::list<ShellAction> ReadActions(const dudo::Ctx &out, const utf::string &element)
{
    std::list<ShellAction> actions;
    for (dudo::ChildIterator it = out[element + "actionURIs/#/"].Iterate(); it.IsValid(); ++it) {
        // The guest's verb is what is done, its action URI the application that does it.
        actions.push_back({utf::string(out[*it + "verb/"]), utf::string(out[*it + "actionURI/"])});
    }
    return actions;
}

}  // namespace

// ---- watchers ----

void VMGuestDUDO::OnLaunchMenuChanged()
{
    try {
        std::set<utf::string> keys;
        for (dudo::ChildIterator it =
                 mCtx["rux/ghIntegration/launchMenu/changedFolderKeys/#/"].Iterate();
             it.IsValid(); ++it) {
            keys.insert(utf::string(mCtx[*it + "folderKey/"]));
        }
        launchMenuChanged.emit(keys);
    } catch (const dudo::Error &error) {
        Warning("%s DUDO Error: %s\n", "OnLaunchMenuChanged", error.what());
    }
}

// Each request is unset once emitted, so that it is handled once; the elements are listed
// before the first is unset.
void VMGuestDUDO::OnHostShellActions()
{
    try {
        std::list<utf::string> elements;
        for (dudo::ChildIterator it = mCtx["rux/ghIntegration/hostShellActions/#/"].Iterate();
             it.IsValid(); ++it) {
            elements.push_back(*it);
        }
        for (const utf::string &element : elements) {
            ShellAction action{mCtx[element + "actionURI/"], mCtx[element + "targetURI/"]};
            std::list<utf::string> locations;
            for (dudo::ChildIterator loc = mCtx[element + "locationURIs/#/"].Iterate();
                 loc.IsValid(); ++loc) {
                locations.push_back(mCtx[*loc + "locationURI/"]);
            }
            hostShellAction.emit(action, locations);
            mCtx[element].Unset();
        }
    } catch (const dudo::Error &error) {
        Warning("%s DUDO Error: %s\n", "OnHostShellActions", error.what());
    }
}

void VMGuestDUDO::OnTrashFolderChanged()
{
    trashFolderChanged.emit();
}

// ---- result readers ----

std::list<GuestAppMgr::LaunchMenuItemData> VMGuestDUDO::ReadLaunchMenu(const dudo::Ctx &out)
{
    static const FilePathPosix posix;
    std::list<GuestAppMgr::LaunchMenuItemData> items;
    for (dudo::ChildIterator it = out["children/#/"].Iterate(); it.IsValid(); ++it) {
        GuestAppMgr::LaunchMenuItemData item;
        item.key = out[*it + "item/"];
        item.path = out[*it + "path/"];
        dudo::ProxyContext localName = out[*it + "itemLocalName/"];
        if (localName.IsSet()) {
            item.localName = localName;
        } else {
            item.localName = posix.GetLastComponent(item.key);
            Warning("%s: Using the old tools? Parsed name: %s\n", "OnGetLaunchHierarchyDone",
                    item.localName.c_str());
        }
        item.isFolder = out[*it + "folder/"];
        items.push_back(item);
    }
    return items;
}

void VMGuestDUDO::ReadHandlers(const dudo::Ctx &out, GuestApp::FileHandlerList *fileHandlers,
                               GuestApp::URLHandlerList *urlHandlers)
{
    for (dudo::ChildIterator it = out["handlers/#/"].Iterate(); it.IsValid(); ++it) {
        utf::string type = out[*it + "handlerType/"];
        utf::string mimeType = out[*it + "mimetype/"];
        utf::string uti = out[*it + "UTI/"];
        utf::string friendlyName = out[*it + "friendlyName/"];
        std::list<ShellAction> actions = ReadActions(out, *it);
        if (type.compare(0, 1, ".") == 0) {
            fileHandlers->push_back(
                {type.substr(1), mimeType, uti, friendlyName, std::move(actions)});
        } else {
            urlHandlers->push_back({type, friendlyName, std::move(actions)});
        }
    }
}

// The size is checked in 64 bits: a 32-bit product could wrap past a short buffer.
GuestApp::IconList VMGuestDUDO::ReadFileInfo(const dudo::Ctx &out, utf::string *name)
{
    *name = out["name/"];
    GuestApp::IconList icons;
    for (dudo::ChildIterator it = out["icon/#/"].Iterate(); it.IsValid(); ++it) {
        unsigned width = out[*it + "width/"];
        unsigned height = out[*it + "height/"];
        std::vector<uint8> data = out[*it + "bgraData/"].GetBinary();
        if (width != 0 && height != 0 && uint64(width) * height * 4 == data.size()) {
            uint32 size = uint32(data.size());
            icons.push_back({int32(width), int32(height), size, std::move(data)});
        }
    }
    return icons;
}

int VMGuestDUDO::TrayIconEventToWire(TrayIconClick click)
{
    switch (click) {
        case TRAY_ICON_LEFT_CLICK:
            return 3;
        case TRAY_ICON_LEFT_DOUBLE_CLICK:
            return 1;
        case TRAY_ICON_RIGHT_CLICK:
            return 2;
    }
    NOT_REACHED();
}

// ---- completions: a result that does not read ends in the caller's abort ----

void VMGuestDUDO::OnGetLaunchHierarchyDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                           const LaunchMenuDoneSlot &done, const AbortSlot &abort)
{
    std::list<GuestAppMgr::LaunchMenuItemData> items;
    try {
        items = ReadLaunchMenu(cmd->GetOutCtx());
    } catch (const Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    done(items);
}

void VMGuestDUDO::OnGetGuestHandlersDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                         const HandlersDoneSlot &done, const AbortSlot &abort)
{
    GuestApp::FileHandlerList fileHandlers;
    GuestApp::URLHandlerList urlHandlers;
    try {
        ReadHandlers(cmd->GetOutCtx(), &fileHandlers, &urlHandlers);
    } catch (const Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    done(fileHandlers, urlHandlers);
}

void VMGuestDUDO::OnGetGuestFileInfoDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                         const FileInfoDoneSlot &done, const AbortSlot &abort)
{
    utf::string name;
    GuestApp::IconList icons;
    try {
        icons = ReadFileInfo(cmd->GetOutCtx(), &name);
    } catch (const Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    done(name, icons);
}

// The tree keeps the image below "icon/".
void VMGuestDUDO::OnGetTrashFolderIconDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                           const IconDataDoneSlot &done, const AbortSlot &abort)
{
    std::vector<uint8> png;
    try {
        png = cmd->Out("icon/pngData/").GetBinary();
    } catch (const Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    done(png);
}

void VMGuestDUDO::OnGetExecInfoHashDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                        const ExecInfoHashDoneSlot &done, const AbortSlot &abort)
{
    utf::string hash;
    try {
        hash = cmd->Out("execHash/");
    } catch (const Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    done(hash);
}

// ---- issuing ----

void VMGuestDUDO::IssueGhiQuery(const char *op, const char *logName, const CmdWriter &writeArgs,
                                const CmdWriter &connectDone, const AbortSlot &abort)
{
    IssueCmd(kGhiCmd, op, logName, writeArgs, connectDone, abort);
}

void VMGuestDUDO::IssueGhiCmd(const char *op, const char *logName, const CmdWriter &writeArgs,
                              const DoneSlot &done, const AbortSlot &abort)
{
    IssueGhiQuery(
        op, logName, writeArgs,
        [done](const dudoLayout::rpc::Cmd &cmd) { cmd->mDoneSignal.connect(sigc::hide(done)); },
        abort);
}

template <typename ResultSlot>
VMGuestDUDO::CmdWriter VMGuestDUDO::ConnectResult(
    void (VMGuestDUDO::*handler)(dudoLayout::rpc::CmdImpl::Ref, const ResultSlot &,
                                 const AbortSlot &),
    const ResultSlot &done, const AbortSlot &abort)
{
    return [this, handler, done, abort](const dudoLayout::rpc::Cmd &cmd) {
        cmd->mDoneSignal.connect(sigc::bind(sigc::mem_fun(*this, handler), done, abort));
    };
}

void VMGuestDUDO::GetGuestFileInfo(const utf::string &path, const FileInfoDoneSlot &done,
                                   const AbortSlot &abort)
{
    auto write = [&path](const dudoLayout::rpc::Cmd &cmd) { cmd.In("path/") = path; };
    IssueGhiQuery("getGuestFileInfo", nullptr, write,
                  ConnectResult(&VMGuestDUDO::OnGetGuestFileInfoDone, done, abort), abort);
}

void VMGuestDUDO::GetGuestHandlers(const utf::string &path, const HandlersDoneSlot &done,
                                   const AbortSlot &abort)
{
    auto write = [&path](const dudoLayout::rpc::Cmd &cmd) { cmd.In("path/") = path; };
    IssueGhiQuery("getGuestHandlers", nullptr, write,
                  ConnectResult(&VMGuestDUDO::OnGetGuestHandlersDone, done, abort), abort);
}

void VMGuestDUDO::GetExecInfoHash(const utf::string &execPath, const ExecInfoHashDoneSlot &done,
                                  const AbortSlot &abort)
{
    auto write = [&execPath](const dudoLayout::rpc::Cmd &cmd) { cmd.In("execPath/") = execPath; };
    IssueGhiQuery("getExecInfoHash", nullptr, write,
                  ConnectResult(&VMGuestDUDO::OnGetExecInfoHashDone, done, abort), abort);
}

void VMGuestDUDO::GetGuestLaunchMenu(const utf::string &key, int32 flags,
                                     const LaunchMenuDoneSlot &done, const AbortSlot &abort)
{
    auto write = [&key, flags](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("key/") = key;
        cmd.In("flags/") = int(flags);
    };
    IssueGhiQuery("getGuestLaunchMenu", nullptr, write,
                  ConnectResult(&VMGuestDUDO::OnGetLaunchHierarchyDone, done, abort), abort);
}

void VMGuestDUDO::GetTrashFolderIcon(const AbortSlot &abort, const IconDataDoneSlot &done)
{
    IssueGhiQuery(
        "trashFolderGetIcon", nullptr, [](const dudoLayout::rpc::Cmd &) {},
        ConnectResult(&VMGuestDUDO::OnGetTrashFolderIconDone, done, abort), abort);
}

void VMGuestDUDO::GuestShellAction(const utf::string &action, const utf::string &targetURI,
                                   const std::vector<utf::string> &locations, const DoneSlot &done,
                                   const AbortSlot &abort)
{
    auto write = [&](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("actionURI/") = utf::string("x-ombrix-action:///") + action;
        cmd.In("targetURI/") = targetURI;
        for (size_t i = 0; i < locations.size(); i++) {
            cmd.In(Format("locationURIs/#%zu/", i + 1) + "locationURI/") = locations[i];
        }
    };
    IssueGhiCmd("guestShellAction", "GuestShellAction", write, done, abort);
}

void VMGuestDUDO::OpenGuestFile(const utf::string &fileName, const DoneSlot &done,
                                const AbortSlot &abort)
{
    auto write = [&fileName](const dudoLayout::rpc::Cmd &cmd) { cmd.In("fileName/") = fileName; };
    IssueGhiCmd("openGuestFile", "OpenGuestFile", write, done, abort);
}

void VMGuestDUDO::SetGuestFileHandler(const GuestApp::FileHandler &handler, const DoneSlot &done,
                                      const AbortSlot &abort)
{
    auto write = [&handler](const dudoLayout::rpc::Cmd &cmd) {
        WriteFileType(cmd, handler);
        WriteActions(cmd, handler.actions);
    };
    IssueGhiCmd("setGuestHandler", "SetGuestFileHandler", write, done, abort);
}

void VMGuestDUDO::RestoreDefaultGuestFileHandler(const GuestApp::FileHandler &handler,
                                                 const DoneSlot &done, const AbortSlot &abort)
{
    auto write = [&handler](const dudoLayout::rpc::Cmd &cmd) { WriteFileType(cmd, handler); };
    IssueGhiCmd("restoreDefaultGuestHandler", "RestoreDefaultGuestFileHandler", write, done, abort);
}

void VMGuestDUDO::SetGuestURLHandler(const GuestApp::URLHandler &handler, const DoneSlot &done,
                                     const AbortSlot &abort)
{
    auto write = [&handler](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("handlerType/") = handler.scheme;
        WriteActions(cmd, handler.actions);
    };
    IssueGhiCmd("setGuestHandler", "SetGuestURLHandler", write, done, abort);
}

void VMGuestDUDO::RestoreDefaultGuestURLHandler(const utf::string &scheme, const DoneSlot &done,
                                                const AbortSlot &abort)
{
    auto write = [&scheme](const dudoLayout::rpc::Cmd &cmd) { cmd.In("handlerType/") = scheme; };
    IssueGhiCmd("restoreDefaultGuestHandler", "RestoreDefaultGuestURLHandler", write, done, abort);
}

void VMGuestDUDO::SetOutlookTempFolder(const utf::string &path, const AbortSlot &abort,
                                       const DoneSlot &done)
{
    auto write = [&path](const dudoLayout::rpc::Cmd &cmd) { cmd.In("path/") = path; };
    IssueGhiCmd("setOutlookTempFolder", "SetOutlookTempFolder", write, done, abort);
}

void VMGuestDUDO::RestoreOutlookTempFolder(const AbortSlot &abort, const DoneSlot &done)
{
    IssueGhiCmd(
        "restoreOutlookTempFolder", "RestoreOutlookTempFolder", [](const dudoLayout::rpc::Cmd &) {},
        done, abort);
}

void VMGuestDUDO::SetFocusedWindow(uint32 windowId, const AbortSlot &abort, const DoneSlot &done)
{
    auto write = [windowId](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("windowId/") = unsigned(windowId);
    };
    IssueGhiCmd("setFocusedWindow", "SetFocusedWindow", write, done, abort);
}

void VMGuestDUDO::OpenTrashFolder(const AbortSlot &abort, const DoneSlot &done)
{
    auto write = [](const dudoLayout::rpc::Cmd &cmd) { cmd.In("action/") = utf::string("open"); };
    IssueGhiCmd("trashFolderAction", "OpenTrashFolder", write, done, abort);
}

void VMGuestDUDO::EmptyTrashFolder(const AbortSlot &abort, const DoneSlot &done)
{
    auto write = [](const dudoLayout::rpc::Cmd &cmd) { cmd.In("action/") = utf::string("empty"); };
    IssueGhiCmd("trashFolderAction", "EmptyTrashFolder", write, done, abort);
}

void VMGuestDUDO::TrayIconStartUpdates(const AbortSlot &abort, const DoneSlot &done)
{
    auto connect = [this, done](const dudoLayout::rpc::Cmd &cmd) {
        cmd->mDoneSignal.connect(
            sigc::hide(sigc::bind(sigc::mem_fun(*this, &VMGuestDUDO::StartTrayIconWatch), done)));
    };
    IssueGhiQuery(
        "trayIconStartUpdates", "TrayIconStartUpdates", [](const dudoLayout::rpc::Cmd &) {},
        connect, abort);
}

void VMGuestDUDO::TrayIconStopUpdates(const AbortSlot &abort, const DoneSlot &done)
{
    IssueGhiCmd(
        "trayIconStopUpdates", "TrayIconStopUpdates", [](const dudoLayout::rpc::Cmd &) {}, done,
        abort);
}

void VMGuestDUDO::TrayIconSendEvent(const utf::string &iconID, TrayIconClick click, int32 x,
                                    int32 y, const AbortSlot &abort, const DoneSlot &done)
{
    int event = TrayIconEventToWire(click);
    auto write = [&iconID, event, x, y](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("iconID/") = iconID;
        cmd.In("event/") = event;
        cmd.In("x/") = int(x);
        cmd.In("y/") = int(y);
    };
    IssueGhiCmd("trayIconSendEvent", "TrayIconSendEvent", write, done, abort);
}

}  // namespace cui
