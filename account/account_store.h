#pragma once

#include <string>

namespace corvane {

// The account cookie is a password: it lives in one file that only its owner
// may read, and nowhere else (not in the settings, a log or a message).
class AccountStore {
public:
    enum class Status { kSignedOut, kOk, kInsecure, kUnreadable };
    struct Loaded {
        Status status = Status::kSignedOut;
        std::string cookie;   // set when status is kOk
        std::string message;  // why the file is not used, with what to do
    };

    // The store of a data folder: <dataDir>/.corvane-account.
    static std::string PathIn(const std::string& dataDir);
    explicit AccountStore(std::string path) : path_(std::move(path)) {}

    // Refuses, as ssh does with a private key, a file that someone other than
    // its owner can read or write, or that another user owns.
    Loaded Load() const;
    // Writes the cookie through a fresh file of mode 0600 that then replaces
    // the old one, so no moment exists where others could read it.
    bool Save(const std::string& cookie, std::string& error) const;
    // Removes the file; true also when there was none.
    bool Remove(std::string& error) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace corvane
