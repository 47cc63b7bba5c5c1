#include "app/file_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/atomic_write.h"
#include "download/aria2_rpc_task.h"
#include "support/http_request.h"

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

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// FNV-1a: a stable name for a target's partial folder.
std::string StableHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

// Each folder below folder holds one download unrelated to the others. Marked
// as the top of a hierarchy, ext4 spreads such folders over its block groups
// as it does the root's, instead of packing thousands into one group, where
// without a journal every new file must first step over all the group's
// recently deleted inodes (a get of 2,000 small files spent a third of its
// system time there). Only a hint: other file systems refuse the flag.
void SpreadSubfolders(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_TOPDIR_FL) == 0) {
        flags |= FS_TOPDIR_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
}

// The file beside a partial folder that names its target, so a download can
// be completed also by a later run that did not plan it.
std::string TargetNote(const std::string& partialFolder) {
    return partialFolder + ".target";
}

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// What a partial folder's note says of fileName's target. The note names the
// target itself (a folder of one download) or, ending in "/", the target
// folder of every file in the partial folder (shared).
struct NotedTarget {
    std::string target;  // empty when unknown
    bool shared = false;
};
NotedTarget ReadNotedTarget(const std::string& partialFolder, const std::string& fileName) {
    const std::string note = ReadLinkFile(TargetNote(partialFolder));
    if (note.empty() || note.back() != '/') return {note, false};
    return {fileName.empty() ? std::string() : note + fileName, true};
}

// Makes a partial folder, and the folder of all partial folders when a
// finished download took that away; made says whether the folder is new.
// known: the folder was made or found before, so an existing entry is it.
std::error_code MakePartialFolder(const std::string& folder, bool known, bool& made) {
    made = ::mkdir(folder.c_str(), 0777) == 0;
    if (made) return {};
    std::error_code ec;
    if (errno == ENOENT) {
        const fs::path root = fs::path(folder).parent_path();
        fs::create_directories(root, ec);
        if (ec) return ec;
        SpreadSubfolders(root.string());
        made = ::mkdir(folder.c_str(), 0777) == 0;
        if (made) return {};
    }
    if (errno != EEXIST) return {errno, std::generic_category()};
    if (!known && !fs::is_directory(fs::path(folder), ec) && !ec)
        ec = std::make_error_code(std::errc::file_exists);
    return ec;
}

std::string SystemReason(const std::error_code& ec) {
    return ec.message();
}

// Whether the regular file at target is the share's file as far as the
// listed size tells (size -1: unknown, any file counts). why says what
// differs when not.
bool MatchesListedSize(const std::string& target, std::int64_t size, std::string& why) {
    if (size < 0) return true;
    std::error_code ec;
    const std::uintmax_t actual = fs::file_size(fs::path(target), ec);
    if (!ec && static_cast<std::int64_t>(actual) == size) return true;
    why = ec ? "无法读取大小 (" + SystemReason(ec) + ")"
             : "大小为 " + std::to_string(actual) + " 字节, 分享中为 " + std::to_string(size) +
                   " 字节 (文件已变或不完整)";
    return false;
}

// The path of a link file relative to the share folder.
std::string RelativeTo(const std::string& root, const std::string& path) {
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return path;
}

std::int64_t SizeOf(const ListedSizes& sizes, const std::string& relativePath) {
    const auto it = sizes.find(relativePath);
    return it == sizes.end() ? -1 : it->second;
}

// The files the daemons finished: a line each, the path on their disk, a tab
// and the share's size of the file then (-1: unknown).
constexpr const char* kDaemonListName = ".aria2已下载";

// Only whole lines: a line cut short by a crash could name another file.
std::vector<std::string> ReadLines(const std::string& path) {
    const std::string text = ReadLinkFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start))
        if (end > start) lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string PathOfLine(const std::string& line) {
    return line.substr(0, line.rfind('\t'));
}

std::int64_t SizeOfLine(const std::string& line) {
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) return -1;
    try {
        return std::stoll(line.substr(tab + 1));
    } catch (const std::exception&) {
        return -1;
    }
}

// Whether a daemon finished the file at path as the share lists it now: a
// file the sharer replaced since (another size) is not done.
bool Listed(const std::vector<std::string>& lines, const std::string& path, std::int64_t size) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return PathOfLine(line) == path && (size < 0 || SizeOfLine(line) == size);
    });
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
    // Plain calls: for files this small a stream costs more than the reading,
    // and a download reads one when it is planned and one when it ends.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return text;
}

void ProbeDownloadLink(const std::string& url, DownloadFailure& failure,
                       const std::function<void()>& waitHook, const std::string& userAgent) {
    HttpClient http;
    if (waitHook) http.SetWaitHook(waitHook);
    HttpRequestOptions options;
    options.url = url;
    options.extraHeaders = "Range: bytes=0-0";
    // As the task asked: a host that wants its client refuses any other.
    if (!userAgent.empty()) options.extraHeaders += "\r\nUser-Agent: " + userAgent;
    options.timeoutSeconds = 15;
    std::string statusText, transportError, headers, body;
    options.statusText = &statusText;
    options.transportError = &transportError;
    options.responseHeaders = &headers;
    options.responseBytes = &body;
    http.Request(options);
    if (!transportError.empty()) {
        failure.transportError = transportError;
        return;
    }
    failure.httpStatus = std::atoi(statusText.c_str());
    // The host says in a JSON body why it refused: an expired address, a
    // sign-in that is gone, a blocked account.
    if (failure.httpStatus >= 400) failure.serviceError = ServiceErrorOf(body);
}

FileCommands::FileCommands(AppFolders folders, std::string rewriteFrom, std::string rewriteTo,
                           std::string daemonFolder)
    : folders_(std::move(folders)),
      rewriteFrom_(std::move(rewriteFrom)),
      rewriteTo_(std::move(rewriteTo)),
      daemonFolder_(std::move(daemonFolder)) {}

std::string FileCommands::DaemonPathOf(const std::string& target) const {
    std::string path;
    return MirrorUnder(daemonFolder_, folders_.downloadsFolder, target, path) ? path
                                                                              : std::string();
}

std::string FileCommands::DaemonListPath() const {
    return folders_.dataDir + "/" + kDaemonListName;
}

DownloadPlan FileCommands::PlanOnDaemon(const std::vector<DownloadRequest>& requests,
                                        bool force) const {
    DownloadPlan plan;
    std::vector<std::string> finished = ReadLines(DaemonListPath());
    const std::size_t listed = finished.size();
    std::unordered_set<std::string> seen;
    for (const DownloadRequest& request : requests) {
        const std::string target = JoinPath(request.saveFolder, request.fileName);
        if (!seen.insert(target).second) continue;
        const std::string onDaemon = DaemonPathOf(target);
        if (onDaemon.empty()) {
            plan.refused.push_back({target, "保存目录不在下载目录之下"});
            continue;
        }
        if (Listed(finished, onDaemon, request.size)) {
            if (!force) {
                plan.finished.push_back(onDaemon);
                continue;
            }
        }
        // Forced or not the share's file: not done until a daemon finishes it.
        std::erase_if(finished, [&onDaemon](const std::string& line) {
            return PathOfLine(line) == onDaemon;
        });
        plan.queue.push_back(request);
    }
    if (finished.size() != listed) {
        std::string text, error;
        for (const std::string& line : finished) text += line + "\n";
        WriteAtomically(DaemonListPath(), text, error);
    }
    return plan;
}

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
    const ListedSizes sizes = LoadListedSizes(folders_.shareFolder);
    std::vector<DownloadRequest> requests;
    requests.reserve(files.size());
    for (const auto& path : files) {
        const std::size_t slash = path.rfind('/');
        DownloadRequest request;
        request.fileName = path.substr(slash + 1);
        request.saveFolder = SaveFolderFor(path.substr(0, slash)) + "/";
        request.downloadUrl = DownloadLinkOf(path);
        request.treePath = RelativeTo(folders_.shareFolder, path);
        request.size = SizeOf(sizes, request.treePath);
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
    request.treePath = RelativeTo(folders_.shareFolder, folder + "/" + name);
    request.size = SizeOf(LoadListedSizes(folders_.shareFolder), request.treePath);
    return request;
}

std::string FileCommands::TargetOf(const DownloadRequest& request) const {
    std::string target = TargetFor(request.saveFolder, request.fileName);
    return target.empty() ? JoinPath(request.saveFolder, request.fileName) : target;
}

std::string FileCommands::PartialFolderOfFolder(const std::string& targetFolder) const {
    return folders_.dataDir + "/" + kPartialFolderName + "/" +
           StableHash(WithoutTrailingSlashes(targetFolder) + "/");
}

std::string FileCommands::PartialFolderOfFile(const std::string& target) const {
    return folders_.dataDir + "/" + kPartialFolderName + "/" + StableHash(target);
}

bool FileCommands::NeedsOwnPartialFolder(const std::string& fileName) {
    const auto endsWith = [&fileName](std::string_view suffix) {
        if (fileName.size() < suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            const char c = fileName[fileName.size() - suffix.size() + i];
            if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) return false;
        }
        return true;
    };
    return endsWith(".aria2") || endsWith(".aria2__temp");
}

bool FileCommands::HasPartial(const std::string& target) const {
    std::error_code ec;
    if (fs::exists(fs::path(PartialFolderOfFile(target)), ec)) return true;
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string file =
        PartialFolderOfFolder(target.substr(0, slash)) + "/" + target.substr(slash + 1);
    return fs::exists(fs::path(file), ec) || fs::exists(fs::path(file + ".aria2"), ec);
}

bool FileCommands::AllDownloaded() const {
    if (OnDaemon()) {
        const std::vector<std::string> finished = ReadLines(DaemonListPath());
        for (const DownloadRequest& request : RequestsForFolder(folders_.shareFolder))
            if (!Listed(finished, DaemonPathOf(JoinPath(request.saveFolder, request.fileName)),
                        request.size))
                return false;
        return true;
    }
    for (const DownloadRequest& request : RequestsForFolder(folders_.shareFolder)) {
        const std::string target = JoinPath(request.saveFolder, request.fileName);
        std::error_code ec;
        std::string why;
        if (!fs::is_regular_file(fs::symlink_status(fs::path(target), ec)) ||
            !MatchesListedSize(target, request.size, why))
            return false;
    }
    return true;
}

DownloadPlan FileCommands::PlanDownloads(const std::vector<DownloadRequest>& requests,
                                         bool force) const {
    if (OnDaemon()) return PlanOnDaemon(requests, force);
    return DownloadPlanner(*this, force).Plan(requests);
}

DownloadPlan DownloadPlanner::Plan(std::span<const DownloadRequest> requests) {
    if (commands_.OnDaemon())
        return commands_.PlanDownloads(
            std::vector<DownloadRequest>(requests.begin(), requests.end()), force_);
    DownloadPlan plan;
    for (const DownloadRequest& request : requests) {
        const std::string target = JoinPath(request.saveFolder, request.fileName);
        if (!seen_.insert(target).second) continue;
        std::error_code ec;
        // Not found is an error to the call, not to the plan.
        std::error_code statusError;
        const fs::file_status status = fs::symlink_status(fs::path(target), statusError);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            plan.refused.push_back({target, "目标位置已有同名的文件夹或链接"});
            continue;
        }
        std::string partial = commands_.PartialFolderOfFile(target);
        std::string why;
        if (fs::exists(status) && !force_) {
            if (MatchesListedSize(target, request.size, why)) {
                plan.finished.push_back(target);
                continue;
            }
            plan.replaced.push_back({target, why});
        }
        // The target's folder is made now: a download that could never be put
        // in place is refused before it is fetched.
        if (!madeFolders_.contains(request.saveFolder)) {
            fs::create_directories(fs::path(request.saveFolder), ec);
            if (ec || !fs::is_directory(fs::path(request.saveFolder))) {
                plan.refused.push_back(
                    {target, "无法创建下载目录 " + request.saveFolder + " (" +
                                 (ec ? SystemReason(ec) : std::string("已有同名的文件")) + ")"});
                continue;
            }
            madeFolders_.insert(request.saveFolder);
        }
        if (force_) {
            fs::remove_all(fs::path(partial), ec);
            fs::remove(fs::path(TargetNote(partial)), ec);
            ec.clear();
        }
        // A folder of its own for a name like the engine's files beside
        // another download, and for a download an earlier version began there.
        const bool own = FileCommands::NeedsOwnPartialFolder(request.fileName) ||
                         (!force_ && fs::is_directory(fs::path(partial), ec));
        ec.clear();
        const std::string targetFolder = target.substr(0, target.rfind('/'));
        if (!own) partial = commands_.PartialFolderOfFolder(targetFolder);
        if (!rootMarked_) {
            SpreadSubfolders(fs::path(partial).parent_path().string());
            rootMarked_ = true;
        }
        // Made on each file's turn, as a finished download may have taken
        // away its folder's partial folder and note since the last one.
        const bool known = madePartials_.contains(partial);
        bool made = false;
        ec = MakePartialFolder(partial, known, made);
        if (!ec && (made || own || !known)) {
            // The note names the target, or the target folder with a "/".
            const std::string note = own ? target : targetFolder + "/";
            if (ReadLinkFile(TargetNote(partial)) != note) {
                std::ofstream out(fs::path(TargetNote(partial)),
                                  std::ios::binary | std::ios::trunc);
                if (!(out << note).flush()) ec = std::make_error_code(std::errc::io_error);
            }
            if (!ec && !own) madePartials_.insert(partial);
        }
        if (ec) {
            plan.refused.push_back(
                {target, "无法创建临时下载目录 " + partial + " (" + SystemReason(ec) + ")"});
            continue;
        }
        if (force_ && !own) {
            const std::string file = partial + "/" + request.fileName;
            ::unlink(file.c_str());
            ::unlink((file + ".aria2").c_str());
        }
        DownloadRequest queued = request;
        queued.saveFolder = partial;
        plan.queue.push_back(std::move(queued));
    }
    return plan;
}

std::string FileCommands::TargetFor(const std::string& partialFolder,
                                    const std::string& fileName) const {
    return ReadNotedTarget(WithoutTrailingSlashes(partialFolder), fileName).target;
}

std::string FileCommands::CompleteDownload(const std::string& partialFolder,
                                           const std::string& fileName, std::string& error,
                                           std::int64_t listedSize,
                                           const ListedIn& listedIn) const {
    error.clear();
    if (OnDaemon()) {
        const std::string onDaemon = DaemonPathOf(JoinPath(partialFolder, fileName));
        if (onDaemon.empty()) {
            error = "保存目录不在下载目录之下: " + partialFolder;
            return {};
        }
        // Appended, so a crash can cost at most this line: the file is then
        // fetched again, never taken as done when it is not.
        std::ofstream(fs::path(DaemonListPath()), std::ios::binary | std::ios::app)
            << onDaemon << '\t' << listedSize << "\n";
        return onDaemon;
    }
    const std::string folder = WithoutTrailingSlashes(partialFolder);
    const auto [target, shared] = ReadNotedTarget(folder, fileName);
    const fs::path source = fs::path(folder) / fileName;
    if (target.empty()) {
        error = "找不到下载的目标位置 (" + TargetNote(folder) + ")";
        return {};
    }
    std::error_code ec;
    // rename replaces an older copy of the target in one step. The target's
    // folder was made when the download was planned; made again only when it
    // has gone since.
    int moved = std::rename(source.c_str(), target.c_str());
    int moveError = errno;
    if (moved != 0 && moveError == ENOENT && fs::exists(source, ec)) {
        fs::create_directories(fs::path(target).parent_path(), ec);
        moved = std::rename(source.c_str(), target.c_str());
        moveError = errno;
    }
    if (moved != 0) {
        error = "无法移到 " + target + " (" + std::strerror(moveError) + "), 下载的文件在 " +
                source.string();
        return {};
    }
    if (!shared) {
        // Emptied by the move unless the engine left something behind.
        if (::rmdir(folder.c_str()) != 0) fs::remove_all(fs::path(folder), ec);
        ::unlink(TargetNote(folder).c_str());
    } else if (!(listedIn && listedIn(folder)) && ::rmdir(folder.c_str()) == 0) {
        // Asked first: a download that has not opened its file yet would find
        // its folder gone.
        ::unlink(TargetNote(folder).c_str());
    }
    // Only when no other download is unfinished.
    if (!listedIn) ::rmdir(fs::path(folder).parent_path().c_str());
    return target;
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
