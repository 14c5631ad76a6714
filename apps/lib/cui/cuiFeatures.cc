#include "cuiFeatures.h"

namespace cui {

Features &Features::Get()
{
    static Features features;
    return features;
}

}  // namespace cui
