// The product's web links, each known by a number: the pages behind them live on the
// product's web site.
#pragma once

#include <string>

// The URL of link id on the product's link server.
std::string VMWebLinkURL(int id);
