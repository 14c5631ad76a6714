#include "cuiHostFS.h"

#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "log.h"
#include "msg.h"

namespace cui {

utf::string HostFS::GetRootPath() const
{
    return mHost->GetHostInfo()->GetOSType() == HostInfo::OS_WINDOWS ? "C:\\" : "/";
}

bool HostFS::IsEncryptedConfigFile(const utf::string &cfgPath) const
{
    if (cfgPath.empty()) {
        Warning("HostFS::IsEncryptedConfigFile: Invalid cfgPath.\n");
        return false;
    }
    Dictionary *dict = Dictionary_Create();
    if (dict == nullptr) {
        Warning("HostFS::IsEncryptedConfigFile: Failed to create dictionary.\n");
        return false;
    }
    if (!Dictionary_Load(dict, cfgPath.c_str(), 0)) {
        const char *messages = Msg_GetMessagesAndReset();
        Warning("HostFS::IsEncryptedConfigFile: Failed to load dictionary. %s\n",
                messages != nullptr ? messages : "");
        Dictionary_Free(dict);
        return false;
    }
    bool encrypted = Dictionary_IsEncrypted(dict);
    Dictionary_Free(dict);
    return encrypted;
}

}  // namespace cui
