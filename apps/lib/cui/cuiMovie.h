// A movie capture of one VM's console. This form holds the console it records; recording
// comes with the rest of the movie model.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class MKS;

class Movie : public virtual sigc::trackable {
public:
    explicit Movie(MKS *mks) : mMKS(mks) {}
    virtual ~Movie() = default;

    MKS *GetMKS() const { return mMKS; }

private:
    MKS *mMKS;
};

}  // namespace cui
