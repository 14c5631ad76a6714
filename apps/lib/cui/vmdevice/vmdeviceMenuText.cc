#include "vmdeviceMenuText.h"

#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiText.h"

namespace cui {
namespace vmdevice {

utf::string NumberedText(int index, const char *plain, const char *numbered)
{
    if (index == 0) {
        return Format(GetLocalString(plain).c_str(), 1);
    }
    return Format(GetLocalString(numbered).c_str(), index + 1);
}

utf::string CurrentFileText(const char *message, const utf::string &fileName)
{
    if (fileName.empty()) {
        return utf::string();
    }
    utf::string name = GetLocalHost()->GetFilePath()->GetLastComponent(fileName);
    return Format(GetLocalString(message).c_str(), name.c_str());
}

}  // namespace vmdevice
}  // namespace cui
