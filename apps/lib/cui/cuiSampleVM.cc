/*
 * Builds a small sample VM on disk as a chain of asynchronous steps: find a free folder name, make
 * the folder, create the floppy image, then write the configuration. Each step starts in the
 * completion of the one before, so the first failure ends the chain through the abort slot that is
 * handed along. The callbacks copy the strings and slots they need but hold the host as a plain
 * pointer, so the host must outlive the whole chain.
 */
#include "cuiSampleVM.h"

#include <stdlib.h>

#include "cuiDeviceMgr.h"
#include "cuiFilePath.h"
#include "cuiGuestOSTable.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiHostSettings.h"
#include "cuiVMEditableCreate.h"
#include "cuiWeakPtr.h"
#include "util.h"
#include "vmdeviceDevice.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"

namespace cui {

namespace {

const char kBaseName[] = "Vudedud Azir";
const char kFloppyName[] = "paschal.lepus";
const char kConfigName[] = "paschal.rux";
const char kGuestKey[] = "other";

void WriteConfig(Host *host, const utf::string &vmFolder, const AbortSlot &abort,
                 const SampleVMDoneSlot &done)
{
    const utf::string cfgPath = host->GetFilePath()->Join(vmFolder, kConfigName);
    try {
        VMEditableCreate editable(host);
        editable.SetConfigPath(cfgPath);
        editable.SetName(kBaseName);
        editable.SetGuestOSInfo(
            host->GetGuestOSTable()->GetGuestOSByKey(kGuestKey, editable.GetConfigVersion()));
        // DerefOrThrow turns a missing device list into an exception, and the cast gives null if
        // the added device is not a floppy; neither gets as far as Save.
        auto *floppy = dynamic_cast<vmdevice::Floppy *>(
            DerefOrThrow(editable.GetDeviceMgr()->GetDeviceList(vmdevice::Device::TYPE_FLOPPY))
                ->AddDevice());
        if (floppy == nullptr) {
            throw NullPointerError();
        }
        // The bare file name is enough, as the image lies in the same folder as the configuration
        // file.
        floppy->SetFileName(kFloppyName);
        floppy->UseFileBackend();
        floppy->SetStartConnected(true);
        // The command carries everything; the completion needs only the path.
        editable.Save(abort, [done, cfgPath] { done(cfgPath); });
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

// The floppy is created before the configuration that refers to it. An error thrown while joining
// the path is passed to abort, since the caller gets its results through slots.
void MakeFolder(Host *host, const utf::string &defaultFolder, const utf::string &name,
                const AbortSlot &abort, const SampleVMDoneSlot &done)
{
    utf::string vmFolder;
    try {
        vmFolder = host->GetFilePath()->Join(defaultFolder, name);
    } catch (const Error &e) {
        CallAbort(abort, false, e);
        return;
    }
    const utf::string floppy = host->GetFilePath()->Join(vmFolder, kFloppyName);
    host->GetHostFS()->MakeDir(
        vmFolder,
        [host, vmFolder, floppy, abort, done] {
            host->GetHostFS()->CreateFloppy(
                floppy, abort,
                [host, vmFolder, abort, done] { WriteConfig(host, vmFolder, abort, done); }, 0);
        },
        abort);
}

// The preference may start with "~"; on this machine that is the user's home. A remote
// host's folder is its own.
utf::string DefaultFolder(Host *host)
{
    const utf::string stored = host->GetHostSettings()->GetDefaultVMPath();
    // With an empty DUDO path, or no leading "~", the preference is used as stored.
    if (host->GetDUDOPath().empty() || !stored.startsWith("~")) {
        return stored;
    }
    // The expanded text is a buffer this function must free, which it does after copying it.
    char *expanded = Util_ExpandString(stored.c_str());
    if (expanded == nullptr) {
        return stored;
    }
    utf::string result(expanded);
    free(expanded);
    return result;
}

}  // namespace

void CreateSampleVM(Host *host, const utf::string &extension, const AbortSlot &abort,
                    const SampleVMDoneSlot &done)
{
    // The check receives abort itself, so a refusal needs no further report here.
    if (host->GetHostFS()->RefuseOnRemoteHost(abort)) {
        return;
    }
    // wanted is tried as it stands, while format supplies the numbered names from 2 on. With
    // extension "x" they are "Vudedud Azir.x" and then "Vudedud Azir 2.x".
    utf::string wanted = kBaseName;
    utf::string format = utf::string(kBaseName) + " %d";
    if (!extension.empty()) {
        wanted += "." + extension;
        // The extension becomes part of a format here, so a percent sign in it must be escaped; in
        // wanted it is plain text.
        format += "." + utf::EscapeFormat(extension);
    }
    const utf::string folder = DefaultFolder(host);
    host->GetHostFS()->FindAvailable(
        folder, wanted, format,
        [host, folder, abort, done](utf::string name) {
            MakeFolder(host, folder, name, abort, done);
        },
        abort, 2);
}

void Host::CreateEasterEggVM(const utf::string &extension, const AbortSlot &abort,
                             const SampleVMDoneSlot &done)
{
    CreateSampleVM(this, extension, abort, done);
}

}  // namespace cui
