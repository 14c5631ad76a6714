/*
 * Appends the number in decimal to one fixed address, without checking it.
 */
#include "vmWebLinks.h"

std::string VMWebLinkURL(int id)
{
    return "https://links.server.example/halvar/" + std::to_string(id);
}
