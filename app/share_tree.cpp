/*
 * Turns a share listing into a tree of link files below the share folder, then swaps that tree
 * into place. LinkFileTree::Add takes entries one at a time: it drops folders, de-duplicates by
 * sharer path, neutralises names, refuses targets outside the root, and writes each file's link
 * into its own file, noting its listed size and optional save data. Finish merges the results into
 * a status line and writes the sizes file. StagedShareTree builds the tree in a hidden ".new"
 * sibling, and Commit moves the live tree to ".old", renames the new one in, then drops ".old".
 * Begin brings ".old" back when a commit was cut short.
 */
#include "app/share_tree.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/atomic_write.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// How many failed link files the final status names.
constexpr std::size_t kNamedFailures = 5;
// Longest name one folder entry may have (NAME_MAX on Linux, in bytes).
constexpr std::size_t kMaxNameBytes = 255;

// Backslashes and control characters become "_": they would split or hide a
// name on other systems and in the file list.
std::string NeutraliseName(const std::string& name) {
    // Works byte by byte; UTF-8 continuation and lead bytes are 0x80 or above, so they are
    // untouched.
    std::string out = name;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || u < 0x20 || u == 0x7f) c = '_';
    }
    return out;
}

// The safe relative folder ("B/C/" or "") of a local folder part, or false when
// the item cannot be placed below the share folder.
bool SafeFolder(const std::string& folderPart, std::string& safe) {
    // Empty and "." components vanish, and ".." or an over-long component refuses the whole item.
    // Each kept component ends in "/". Example: "a//./b/" gives "a/b/", while "a/../b" gives
    // false.
    safe.clear();
    std::size_t start = 0;
    while (start < folderPart.size()) {
        std::size_t end = folderPart.find('/', start);
        if (end == std::string::npos) end = folderPart.size();
        const std::string component = folderPart.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == ".." || component.size() > kMaxNameBytes) return false;
        safe += NeutraliseName(component);
        safe += '/';
    }
    return true;
}

bool SafeFileName(const std::string& name, std::string& safe) {
    // Refuses dot entries, anything with a slash, and names longer than one folder entry allows.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.size() > kMaxNameBytes)
        return false;
    safe = NeutraliseName(name);
    return true;
}

// The check is lexical only and resolves no links. A result starting with "..", or an empty one
// when the paths share no base, counts as outside.
bool IsBelow(const fs::path& root, const fs::path& candidate) {
    const fs::path normal = candidate.lexically_normal();
    const fs::path relative = normal.lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

// Folders for link files are made once however many files each holds.
bool MakeFolderOnce(std::unordered_set<std::string>& made, const fs::path& folder) {
    // Paths are keyed by native string. A failed creation is not remembered, so the next file in
    // that folder tries again.
    if (made.count(folder.native()) != 0) return true;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    made.insert(folder.native());
    return true;
}

bool WriteLinkFile(std::unordered_set<std::string>& madeFolders, const fs::path& folder,
                   const fs::path& file, const std::string& link) {
    if (!MakeFolderOnce(madeFolders, folder)) return false;
    // A folder or link already standing at the file's place is not replaced:
    // opening a folder for writing fails, and so does O_NOFOLLOW on a link.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, link);
    // The file counts as written only when both the write and the close succeed.
    return ::close(fd) == 0 && ok;
}

// A short Chinese reason for the failures a data folder commonly meets.
std::string ReasonText(const std::error_code& ec) {
    switch (ec.value()) {
        case ENOTDIR:
            return "路径中有一个文件而不是文件夹";
        case EEXIST:
            return "已有同名的文件";
        case EACCES:
        case EPERM:
            return "没有写入权限";
        case EROFS:
            return "只读文件系统";
        case ENOSPC:
            return "磁盘已满";
        default:
            return ec.message();
    }
}

// At most five names are listed per kind of failure, then "等". Example: 7 failed writes give the
// count 7, the first five names and "等".
std::string StatusText(const OrganizeResult& result) {
    // Appended piece by piece: "literal" + string trips GCC 12's false -Wrestrict at -O3.
    std::string text = "整理完成.共解析";
    text += std::to_string(result.taken);
    text += "个文件";
    if (result.skipped > 0) {
        text += ",跳过";
        text += std::to_string(result.skipped);
        text += "个名称不安全的文件";
    }
    if (!result.failedWrites.empty()) {
        text += ",";
        text += std::to_string(result.failedWrites.size());
        text += "个链接文件无法写入:";
        for (std::size_t i = 0; i < result.failedWrites.size() && i < kNamedFailures; ++i) {
            if (i > 0) text += ",";
            text += result.failedWrites[i];
        }
        if (result.failedWrites.size() > kNamedFailures) text += "等";
    }
    if (!result.sameName.empty()) {
        text += "," + std::to_string(result.sameName.size()) + "个同名文件只保留了第一个:";
        for (std::size_t i = 0; i < result.sameName.size() && i < kNamedFailures; ++i) {
            if (i > 0) text += ",";
            text += result.sameName[i];
        }
        if (result.sameName.size() > kNamedFailures) text += "等";
    }
    return text;
}

// Without the file a tree is checked as before: a file that exists counts.
void SaveListedSizes(const std::string& treeFolder, const ListedSizes& sizes) {
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [path, size] : sizes) files[path] = size;
    const nlohmann::json document = {{"version", 1}, {"files", files}};
    std::string error;
    // Any write error is discarded.
    WriteAtomically(ListedSizesPath(treeFolder),
                    document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), error);
}

}  // namespace

// Example: "/data/share" gives "/data/.share.sizes.json".
std::string ListedSizesPath(const std::string& treeFolder) {
    const fs::path tree(treeFolder);
    return (tree.parent_path() / ("." + tree.filename().string() + ".sizes.json")).string();
}

ListedSizes LoadListedSizes(const std::string& treeFolder) {
    ListedSizes sizes;
    std::ifstream in(fs::path(ListedSizesPath(treeFolder)), std::ios::binary);
    if (!in) return sizes;
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    if (!document.is_object() || !document.contains("files") || !document["files"].is_object())
        return sizes;
    for (const auto& [path, size] : document["files"].items())
        if (size.is_number_integer() && size >= 0) sizes[path] = size.get<std::int64_t>();
    return sizes;
}

// Trailing slashes are trimmed, but a lone "/" is kept: "/data/" gives dataDir "/data".
AppFolders MakeAppFolders(const std::string& dataDir) {
    std::string base = dataDir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    AppFolders folders;
    folders.dataDir = base;
    folders.shareFolder = base + "/" + kShareFolderName;
    folders.downloadsFolder = base + "/" + kDownloadsFolderName;
    return folders;
}

FileIcon FileIconFor(const std::string& fileName) {
    // The word after the last dot is compared in ASCII lower case. Without a dot the whole name is
    // the word, so a file named "ZIP" gets the archive icon.
    const std::size_t dot = fileName.rfind('.');
    std::string word = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
    std::transform(word.begin(), word.end(), word.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (word == "iso" || word == "7z" || word == "rar" || word == "zip") return FileIcon::Archive;
    if (word == "ico" || word == "png" || word == "jpg" || word == "bmp" || word == "gif")
        return FileIcon::Picture;
    if (word == "ini" || word == "txt") return FileIcon::Text;
    if (word == "exe" || word == "cmd" || word == "bat") return FileIcon::Program;
    return FileIcon::Other;
}

std::vector<FileRow> ListFileRows(const std::string& folder) {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::error_code ec;
    // Listing stops at the first iteration error. An entry whose type cannot be read gives false
    // from is_directory and is listed as a file.
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (it->is_directory(typeError))
            folders.push_back(name);
        else
            files.push_back(name);
    }
    // Directory order on Linux is hash order; name order keeps the list stable.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    std::vector<FileRow> rows;
    rows.reserve(folders.size() + files.size());
    // Folders come first, then files, each group in byte order of name.
    for (auto& name : folders) rows.push_back(FileRow{std::move(name), FileIcon::Folder, 0});
    for (auto& name : files) {
        const FileIcon icon = FileIconFor(name);
        rows.push_back(FileRow{std::move(name), icon, 1});
    }
    return rows;
}

// Drops the first character and the first path component, keeping the rest up to and including the
// last slash. Example: "/root/B/C/name" gives "B/C/", while "/root/name", "/name" and a path
// without a slash give "".
std::string LocalFolderPart(const std::string& path) {
    const std::size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string::npos) return {};
    std::string part = path.substr(1, lastSlash);  // drops the first character
    const std::size_t firstSlash = part.find('/');
    if (firstSlash != std::string::npos) part.erase(0, firstSlash + 1);
    return part;
}

// files may be null: then no save data is collected. A failure to create the root is ignored here
// and shows up as failed writes.
LinkFileTree::LinkFileTree(std::string shareFolder,
                           std::unordered_map<std::string, SharedFile>* files)
    : shareFolder_(std::move(shareFolder)), root_(shareFolder_), files_(files) {
    std::error_code ec;
    fs::create_directories(root_, ec);
}

LinkFileTree::~LinkFileTree() = default;

void LinkFileTree::Add(const ShareEntry& entry) {
    if (entry.isdir) return;
    // Paths are keyed by the sharer's path. A repeat with the same fs id is dropped silently; one
    // with another fs id is lost and reported.
    const auto [seen, isNew] = seenPaths_.emplace(entry.path, entry.fs_id);
    if (!isNew) {
        // The same file listed twice is one file; another file of that name is lost.
        if (seen->second != entry.fs_id)
            listedTwice_.push_back(LocalFolderPart(entry.path) + entry.server_filename);
        return;
    }
    // Counts each distinct path, including those then skipped or colliding.
    ++result_.taken;
    std::string folder;
    std::string name;
    if (!SafeFolder(LocalFolderPart(entry.path), folder) ||
        !SafeFileName(entry.server_filename, name)) {
        ++result_.skipped;
        return;
    }
    const fs::path target = root_ / fs::path(folder + name);
    if (!IsBelow(root_, target)) {
        ++result_.skipped;
        return;
    }
    // Two distinct sharer paths can meet after neutralising, as "x\y" and "x_y" both become "x_y".
    // Only the first is written.
    if (!placed_.insert(folder + name).second) {
        result_.sameName.push_back(folder + name);
        ++result_.collided;
        return;
    }
    if (WriteLinkFile(madeFolders_, root_ / fs::path(folder), target, entry.dlink)) {
        ++result_.written;
        // The sizes and the save data use the same key as the link file's path relative to the
        // tree. Only sizes that are known (0 or more) are kept.
        if (entry.size >= 0) sizes_[folder + name] = entry.size;
        if (files_ != nullptr) (*files_)[folder + name] = {entry.fs_id, entry.path, entry.size};
    } else {
        result_.failedWrites.push_back(folder + name);
    }
}

OrganizeResult LinkFileTree::Finish() {
    // Files lost to another of their path come first, as a pass over the
    // whole list before any write would have found them.
    result_.sameName.insert(result_.sameName.begin(), listedTwice_.begin(), listedTwice_.end());
    listedTwice_.clear();
    SaveListedSizes(shareFolder_, sizes_);
    result_.status = StatusText(result_);
    // result_ is moved out, so Finish yields the full result once.
    return std::move(result_);
}

OrganizeResult OrganizeEntries(ShareEntryList& entries, const std::string& shareFolder,
                               std::unordered_map<std::string, SharedFile>* files) {
    LinkFileTree tree(shareFolder, files);
    for (const ShareEntry& entry : entries) tree.Add(entry);
    // The entries are consumed: the list is empty afterwards, even when writes failed.
    entries.clear();
    return tree.Finish();
}

bool DeleteShareTree(const std::string& shareFolder) {
    std::error_code ec;
    // Only the tree's own removal decides the result; errors from the side files are ignored.
    fs::remove_all(fs::path(shareFolder), ec);
    std::error_code sizesError;
    fs::remove(fs::path(ListedSizesPath(shareFolder)), sizesError);
    fs::remove(fs::path(ShareSaveDataPath(shareFolder)), sizesError);
    return !ec;
}

// Example: "/data/share" stages in "/data/.share.new" and sets the old tree aside as
// "/data/.share.old".
StagedShareTree::StagedShareTree(std::string shareFolder) : shareFolder_(std::move(shareFolder)) {
    const fs::path share(shareFolder_);
    const std::string name = share.filename().string();
    staging_ = (share.parent_path() / ("." + name + ".new")).string();
    previous_ = (share.parent_path() / ("." + name + ".old")).string();
}

StagedShareTree::~StagedShareTree() {
    // Cleans up only between a successful Begin and a completed Commit, removing the staging
    // folder and its side files.
    if (!begun_) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
    fs::remove(ListedSizesPath(staging_), ec);
    fs::remove(ShareSaveDataPath(staging_), ec);
}

bool StagedShareTree::Begin(std::string& error) {
    const fs::path share(shareFolder_);
    const fs::path data = share.parent_path();
    std::error_code ec;
    // A commit cut short left the previous tree aside: it comes back.
    if (!fs::exists(fs::symlink_status(share, ec)) && fs::is_directory(previous_, ec))
        fs::rename(previous_, share, ec);
    if (fs::exists(data, ec) && !fs::is_directory(data, ec)) {
        error = "数据目录不是文件夹: " + data.string();
        return false;
    }
    // The existence checks may have set ec; only the steps below decide failure.
    ec.clear();
    fs::create_directories(data, ec);
    // Each step runs only if the previous one succeeded. A leftover staging folder and its side
    // files from an earlier run go before the fresh folder is made.
    if (!ec) fs::remove_all(staging_, ec);
    if (!ec) fs::remove(ListedSizesPath(staging_), ec);
    if (!ec) fs::remove(ShareSaveDataPath(staging_), ec);
    if (!ec) fs::create_directory(staging_, ec);
    if (ec) {
        error = "数据目录无法写入: " + data.string() + " (" + ReasonText(ec) + ")";
        return false;
    }
    begun_ = true;
    return true;
}

bool StagedShareTree::Commit(std::string& error) {
    std::error_code ec;
    // The old tree's sizes go first: whatever happens below, no tree is
    // checked against another tree's sizes (one without any is checked as
    // before).
    fs::remove(ListedSizesPath(shareFolder_), ec);
    // Nor saved from another share's files.
    fs::remove(ShareSaveDataPath(shareFolder_), ec);
    // Errors from those removals do not count; only the moves below decide the result.
    ec.clear();
    const bool hadTree = fs::exists(fs::symlink_status(shareFolder_, ec));
    if (hadTree) {
        // A leftover ".old" is cleared first, because a rename onto a non-empty folder fails.
        fs::remove_all(previous_, ec);
        fs::rename(shareFolder_, previous_, ec);
        if (ec) {
            error = "旧的分享目录无法移开: " + shareFolder_ + " (" + ReasonText(ec) + ")";
            return false;
        }
    }
    fs::rename(staging_, shareFolder_, ec);
    if (ec) {
        error = "新的分享目录无法放入: " + shareFolder_ + " (" + ReasonText(ec) + ")";
        std::error_code back;
        // The old tree goes back in place; an error while doing so is not reported.
        if (hadTree) fs::rename(previous_, shareFolder_, back);
        return false;
    }
    // The staging name no longer exists. Clearing begun_ keeps the destructor from removing the
    // side files about to move.
    begun_ = false;
    // The new tree's sizes and save files follow it. A missing one just fails to rename, and the
    // tree is then checked as one without them.
    fs::rename(ListedSizesPath(staging_), ListedSizesPath(shareFolder_), ec);
    fs::rename(ShareSaveDataPath(staging_), ShareSaveDataPath(shareFolder_), ec);
    if (hadTree) fs::remove_all(previous_, ec);
    return true;
}

}  // namespace corvane
