// The download proxy settings, and the handlers that signal once a list or USB request is done.
#include "cuiPrefs.h"

#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

void Prefs::SetDownloadProxy(const utf::string &address)
{
    if (address == GetDownloadProxy()) {
        return;
    }
    SetValue("val/vmui/downloadProxy/", address,
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetDownloadProxy), address));
}

// Stored scrambled; the plain text stays in memory only.
void Prefs::SetDownloadProxyUsername(const utf::string &name)
{
    mDownloadProxyUsername.Assign(name);
}

void Prefs::SetDownloadProxyPassword(const utf::string &password)
{
    mDownloadProxyPassword.Assign(password);
}

void Prefs::EmitMRUATSAdded()
{
    mruATSChanged.emit();
}

void Prefs::EmitMRUATSChanged(const utf::string &address)
{
    mruATSItemChanged.emit(address);
}

void Prefs::EmitUSBDevicePrefsChanged()
{
    usbDevicesChanged.emit();
}

}  // namespace cui
