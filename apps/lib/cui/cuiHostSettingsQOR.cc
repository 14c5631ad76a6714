#include "cuiHostSettingsQOR.h"

#include "vm_assert.h"

namespace cui {

void HostSettingsQOR::SetDefaultVMPath(const utf::string &, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}
utf::string HostSettingsQOR::GetDefaultVMPath()
{
    NOT_IMPLEMENTED();
}
bool HostSettingsQOR::GetAutoStartEnabled()
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::SetMemoryLimit(int, int, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::GetMemoryLimit(int *, int *, int *, int *, int *)
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::SetSnapshotLazy(bool, bool, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}
bool HostSettingsQOR::GetSnapshotLazySave()
{
    NOT_IMPLEMENTED();
}
bool HostSettingsQOR::GetSnapshotLazyRestore()
{
    NOT_IMPLEMENTED();
}
int HostSettingsQOR::GetAutorun()
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::SetAutorun(int, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::GetPriority(int *, int *)
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::SetPriority(int, int, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::SetSSLEnabled(bool, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}
bool HostSettingsQOR::GetSSLEnabled()
{
    NOT_IMPLEMENTED();
}
void HostSettingsQOR::SetToolsUpgradePolicy(int)
{
    NOT_IMPLEMENTED();
}
utf::string HostSettingsQOR::GetComponentDownloadServer()
{
    NOT_IMPLEMENTED();
}
int HostSettingsQOR::GetComponentDownloadPermission()
{
    NOT_IMPLEMENTED();
}

}  // namespace cui
