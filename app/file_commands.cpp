#include "app/file_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace corvane {
namespace {

namespace fs = std::filesystem;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCaseAt(const std::string& text, std::size_t at, const std::string& word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (Lower(text[at + i]) != Lower(word[i])) return false;
    return true;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Sub-folders and files of a folder, each in name order. Links to folders are
// not followed, so a loop on disk cannot recurse forever.
void ListFolder(const fs::path& folder, std::vector<std::string>& folders,
                std::vector<std::string>& files) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (it->is_directory(typeError) && !it->is_symlink(typeError))
            folders.push_back(name);
        else if (!it->is_directory(typeError))
            files.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
}

}  // namespace

void CollectFiles(const std::string& folder, std::vector<std::string>& list) {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    ListFolder(fs::path(folder), folders, files);
    for (const auto& name : folders) CollectFiles(folder + name + "/", list);
    for (const auto& name : files) list.push_back(folder + name);
}

std::string RewriteDownloadHost(const std::string& link, const std::string& rewriteFrom,
                                const std::string& rewriteTo) {
    if (rewriteFrom.empty() || link.find(rewriteFrom) == std::string::npos) return {};
    std::string out;
    std::size_t at = 0;
    while (at < link.size()) {
        if (EqualsIgnoringCaseAt(link, at, rewriteFrom)) {
            out += rewriteTo;
            at += rewriteFrom.size();
        } else {
            out += link[at++];
        }
    }
    return out;
}

std::string ReadLinkFile(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FileCommands::FileCommands(AppFolders folders, std::string rewriteFrom, std::string rewriteTo)
    : folders_(std::move(folders)),
      rewriteFrom_(std::move(rewriteFrom)),
      rewriteTo_(std::move(rewriteTo)) {}

std::string FileCommands::DownloadLinkOf(const std::string& linkFilePath) const {
    std::string link = ReadLinkFile(linkFilePath);
    std::string moved = RewriteDownloadHost(link, rewriteFrom_, rewriteTo_);
    return moved.empty() ? link : moved;
}

std::string FileCommands::SaveFolderFor(const std::string& shareSubFolder) const {
    const std::string& root = folders_.shareFolder;
    if (shareSubFolder == root) return folders_.downloadsFolder;
    if (shareSubFolder.size() <= root.size() + 1 ||
        shareSubFolder.compare(0, root.size(), root) != 0 || shareSubFolder[root.size()] != '/')
        return {};
    // Only the part below the share folder is renamed: the data folder's own
    // name may contain the word as well and must stay as it is.
    return folders_.downloadsFolder + "/" +
           ReplaceAll(shareSubFolder.substr(root.size() + 1), kShareFolderName,
                      kDownloadsFolderName);
}

std::vector<DownloadRequest> FileCommands::RequestsForFolder(const std::string& folder) const {
    std::vector<std::string> files;
    CollectFiles(folder + "/", files);
    std::vector<DownloadRequest> requests;
    requests.reserve(files.size());
    for (const auto& path : files) {
        const std::size_t slash = path.rfind('/');
        DownloadRequest request;
        request.fileName = path.substr(slash + 1);
        request.saveFolder = SaveFolderFor(path.substr(0, slash)) + "/";
        request.downloadUrl = DownloadLinkOf(path);
        requests.push_back(std::move(request));
    }
    return requests;
}

DownloadRequest FileCommands::RequestForFile(const std::string& folder,
                                             const std::string& name) const {
    DownloadRequest request;
    request.fileName = name;
    request.saveFolder = SaveFolderFor(folder);
    request.downloadUrl = DownloadLinkOf(folder + "/" + name);
    return request;
}

FileBrowser::FileBrowser(std::string shareFolder)
    : shareFolder_(std::move(shareFolder)), currentFolder_(shareFolder_) {}

std::string FileBrowser::RelativeFolder() const {
    if (currentFolder_.size() <= shareFolder_.size()) return {};
    return currentFolder_.substr(shareFolder_.size() + 1);
}

void FileBrowser::OpenFolder(const std::string& name) {
    currentFolder_ += "/" + name;
}

void FileBrowser::BackToRoot() {
    currentFolder_ = shareFolder_;
}

}  // namespace corvane
