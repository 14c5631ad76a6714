// An instance search translated into the client's instance query, just before each call.
#pragma once

#include "cuiKoruServer.h"
#include "koruscRecords.h"

namespace cui {

// A fresh query; its texts are the caller's to release with KoruServerFreeInstanceQuery.
KoruScInstanceQuery KoruServerBuildInstanceQuery(const KORUServer::InstanceQuery &query);
// Releases the texts a translation made.
void KoruServerFreeInstanceQuery(KoruScInstanceQuery &query);
// The text with the escape text before every character special to a pattern match.
utf::string KoruServerEscapePattern(const utf::string &text);

}  // namespace cui
