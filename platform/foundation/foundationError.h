// Errors as objects: a domain, a code and a user-info dictionary.
#pragma once

#include <string>

#include "foundationValues.h"

extern const char *const NSLocalizedDescriptionKey;
extern const char *const NSLocalizedRecoverySuggestionErrorKey;

class NSError : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased; retains the user info (nil allowed).
    static NSError *errorWithDomain(const char *domain, long code, NSDictionary *userInfo);
    const std::string &domain() const { return domain_; }
    long code() const { return code_; }
    NSDictionary *userInfo() const { return userInfo_.get(); }
    // The user info's NSLocalizedDescriptionKey, else a text naming domain and code.
    std::string localizedDescription() const;
    // The user info's NSLocalizedRecoverySuggestionErrorKey, else "".
    std::string localizedRecoverySuggestion() const;
    std::string description() const override { return localizedDescription(); }

protected:
    ~NSError() override = default;

private:
    NSError(const char *domain, long code, NSDictionary *userInfo)
        : domain_(domain), code_(code), userInfo_(userInfo)
    {
    }
    std::string domain_;
    long code_;
    NSHolder<NSDictionary> userInfo_;
};
