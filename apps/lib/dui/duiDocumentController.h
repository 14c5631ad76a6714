// The application's document controller: the open VM documents, closing them all for a quit
// and the recent-documents list.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "foundationObject.h"

class DUIDocumentController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDocumentController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // Made on first use; it is the application's document controller from then on.
    static DUIDocumentController *sharedDocumentController()
    {
        static DUIDocumentController *shared = new DUIDocumentController;
        return shared;
    }

    void finishInitialization() { initialized_ = true; }
    bool isInitialized() const { return initialized_; }

    const std::vector<id> &documents() const { return documents_; }
    bool hasDocuments() const { return !documents_.empty(); }
    void addDocument(id document)
    {
        if (std::find(documents_.begin(), documents_.end(), document) == documents_.end()) {
            documents_.push_back(document);
        }
    }
    void removeDocument(id document)
    {
        documents_.erase(std::remove(documents_.begin(), documents_.end(), document),
                         documents_.end());
    }
    // The document whose file is path, or nil.
    id documentForURL(const std::string &path) const
    {
        auto found = std::find(fileNames_.begin(), fileNames_.end(), path);
        return found == fileNames_.end() ? nil : documents_[found - fileNames_.begin()];
    }

    // A close of documents is under way; a quit is not started meanwhile.
    bool isDocumentClosePending() const { return closePending_; }
    void setDocumentClosePending(bool pending) { closePending_ = pending; }
    // Asks every document to close; documents that refuse stay open.
    void closeAllDocuments() { ++closeAllRequests_; }
    int closeAllRequests() const { return closeAllRequests_; }

    void clearRecentDocuments(id) { ++recentCleared_; }
    int recentCleared() const { return recentCleared_; }

private:
    DUIDocumentController() = default;
    std::vector<id> documents_;
    std::vector<std::string> fileNames_;
    bool initialized_ = false;
    bool closePending_ = false;
    int closeAllRequests_ = 0;
    int recentCleared_ = 0;
};
