/*
 * Keeps the desktop's unfinished download tasks in a versioned JSON file and measures how much of
 * a partial download is already written. Save turns each DownloadRequest into an object, adding
 * the optional fields only when they are set, and hands the text to WriteAtomically; an empty list
 * removes the file instead. Load reads the file back, skipping bad entries one by one and failing
 * only on an unreadable or oversized file or one without a task array. BytesOnDisk prefers an
 * aria2 control file beside the download, counting its finished pieces and in-flight blocks, and
 * falls back to the file's size without one.
 */
#include "app/unfinished_downloads.h"

#include "app/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Large enough for tens of thousands of tasks; a bigger file is not ours.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

// Rejects a name that could leave its folder or be cut short: empty, "." or "..", or holding a
// slash, backslash or NUL. The explicit length 3 keeps the NUL in the set, since a bare literal
// would end at it.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// folder is root or a folder below it, with no "." or ".." component.
bool Below(const std::string& folder, const std::string& root) {
    const fs::path path = fs::path(folder).lexically_normal();
    const fs::path base = fs::path(root).lexically_normal();
    // lexically_relative is empty when the two paths cannot be related at all, for instance one
    // absolute and one relative.
    if (folder.empty() || path.lexically_relative(base).empty()) return false;
    // Walks the raw folder, not the normalized one, so "a/../b" is refused even though normalizing
    // would hide its "..".
    for (const fs::path& part : fs::path(folder)) {
        if (part == "." || part == "..") return false;
    }
    const std::string relative = path.lexically_relative(base).generic_string();
    // With root "data/下载目录": "data/下载目录/a" gives "a" and passes, the root itself gives "." and
    // passes, "data/other" gives "../other" and fails.
    return relative == "." || relative.rfind("..", 0) != 0;
}

// Most significant byte first: bytes 00 00 01 00 with count 4 give 256. Callers pass at most 8,
// which fits the result.
std::uint64_t BigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The bytes an aria2 control file (version 1, numbers big-endian) records as
// written: the pieces of its bit field, and the 16 KiB blocks of the pieces
// still in flight (at a free account's speed a piece takes many seconds).
std::int64_t ControlFileDone(const fs::path& path) {
    constexpr std::uint64_t kBlock = 16 * 1024;
    std::ifstream in(path, std::ios::binary);
    const auto read = [&in](void* into, std::size_t count) {
        return static_cast<bool>(
            in.read(static_cast<char*>(into), static_cast<std::streamsize>(count)));
    };
    unsigned char head[10];
    // The version must be the two bytes 0x00 0x01; bytes 2 to 5 are not checked, and bytes 6 to 9
    // hold the hash length.
    if (!read(head, sizeof head) || head[0] != 0 || head[1] != 1) return -1;
    const std::uint64_t hashLength = BigEndian(head + 6, 4);
    if (hashLength > 64) return -1;
    // Skips the hash to reach the fixed fields that follow it.
    in.seekg(static_cast<std::streamoff>(10 + hashLength));
    // piece length (4), total length (8), upload length (8), bit field length (4)
    unsigned char fields[24];
    if (!read(fields, sizeof fields)) return -1;
    const std::uint64_t pieceLength = BigEndian(fields, 4);
    const std::uint64_t total = BigEndian(fields + 4, 8);
    const std::uint64_t bitfieldLength = BigEndian(fields + 20, 4);
    // A zero piece length would divide by zero below, and a total above INT64_MAX could not be
    // returned.
    if (pieceLength == 0 || total > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    // Rounded up: 5 MiB in 1 MiB pieces gives 5 pieces, one byte more gives 6, the last of them 1
    // byte long by lengthOf.
    const std::uint64_t pieces = (total + pieceLength - 1) / pieceLength;
    // One bit per piece, rounded up to whole bytes: 6 pieces need 1 byte, 9 need 2.
    if (bitfieldLength != (pieces + 7) / 8) return -1;
    std::string bits(bitfieldLength, '\0');
    if (!read(bits.data(), bits.size())) return -1;
    const auto has = [](const std::string& field, std::uint64_t index) {
        // Bits run from the high end: piece 0 is 0x80 of byte 0, piece 9 is 0x40 of byte 1.
        return (static_cast<unsigned char>(field[index / 8]) & (0x80u >> (index % 8))) != 0;
    };
    const auto lengthOf = [&](std::uint64_t piece) {
        return std::min(pieceLength, total - piece * pieceLength);
    };
    std::uint64_t done = 0;
    for (std::uint64_t piece = 0; piece < pieces; ++piece)
        if (has(bits, piece)) done += lengthOf(piece);
    unsigned char count[4];
    // A file that ends after the bit field still reports its whole pieces.
    if (!read(count, sizeof count)) return static_cast<std::int64_t>(done);
    const std::uint64_t inFlight = BigEndian(count, 4);
    // The record count is capped at the piece count, so a damaged count cannot make the loop run
    // long.
    for (std::uint64_t i = 0; i < inFlight && i < pieces; ++i) {
        // index (4), length (4), block bit field length (4), the bit field
        unsigned char piece[12];
        if (!read(piece, sizeof piece)) break;
        const std::uint64_t index = BigEndian(piece, 4);
        const std::uint64_t length = BigEndian(piece + 4, 4);
        const std::uint64_t blocksLength = BigEndian(piece + 8, 4);
        // A record that disagrees with the piece layout stops the scan, keeping what was counted
        // so far. A 1 MiB piece has 64 blocks and so needs an 8-byte block field.
        if (index >= pieces || length != lengthOf(index) ||
            blocksLength != ((length + kBlock - 1) / kBlock + 7) / 8)
            break;
        std::string blocks(blocksLength, '\0');
        if (!read(blocks.data(), blocks.size())) break;
        // A piece already complete in the bit field was counted above; adding its blocks again
        // would count it twice.
        if (has(bits, index)) continue;
        // The last block of a piece may be short: a 20 KiB piece has blocks of 16 KiB and 4 KiB.
        for (std::uint64_t block = 0; block * kBlock < length; ++block)
            if (has(blocks, block)) done += std::min(kBlock, length - block * kBlock);
    }
    // Clamped so that in-flight blocks can never report more than the total.
    return static_cast<std::int64_t>(std::min(done, total));
}

}  // namespace

// While the control file exists its count is returned, even -1 for one that does not parse; the
// file's size is used only when there is none.
std::int64_t BytesOnDisk(const std::string& folder, const std::string& fileName) {
    const fs::path file = fs::path(folder) / fileName;
    std::error_code ec;
    if (fs::exists(fs::path(file.string() + ".aria2"), ec))
        return ControlFileDone(fs::path(file.string() + ".aria2"));
    const std::uintmax_t size = fs::file_size(file, ec);
    // A missing or unreadable file makes file_size fail, giving -1.
    return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string UnfinishedDownloads::PathIn(const std::string& dataDir) {
    return (fs::path(dataDir) / "下载任务.json").string();
}

bool UnfinishedDownloads::Save(const std::vector<DownloadRequest>& requests,
                               std::string& error) const {
    if (requests.empty()) {
        std::error_code ec;
        // Removing a file that is not there reports no error, so saving an empty list twice
        // succeeds.
        fs::remove(path_, ec);
        if (ec) error = "无法删除 " + path_ + ": " + ec.message();
        return !ec;
    }
    nlohmann::json tasks = nlohmann::json::array();
    for (const DownloadRequest& request : requests) {
        nlohmann::json task = {{"url", request.downloadUrl},
                               {"save_folder", request.saveFolder},
                               {"file_name", request.fileName}};
        // A copy's file server wants its client again after a restart.
        if (!request.userAgent.empty()) task["user_agent"] = request.userAgent;
        // Connections and size are written only when set, so Load leaves the request's defaults
        // for those absent.
        if (request.connections > 0) task["connections"] = request.connections;
        // The size lets a restored task show itself before the engine knows it.
        if (request.size >= 0) task["size"] = request.size;
        // A copy saved for the file is found again by it after a restart.
        if (!request.treePath.empty()) task["tree_path"] = request.treePath;
        tasks.push_back(std::move(task));
    }
    const nlohmann::json document = {{"version", 1}, {"tasks", tasks}};
    // Names may hold anything the service sent: bad UTF-8 is replaced, not thrown.
    const std::string bytes =
        document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return WriteAtomically(path_, bytes, error);
}

bool UnfinishedDownloads::Load(const std::string& downloadsFolder,
                               std::vector<DownloadRequest>& requests, std::string& error) const {
    // Cleared first: every failure below returns before anything is pushed, leaving the list
    // empty.
    requests.clear();
    std::error_code ec;
    // exists answering false, also when it fails, counts as no file and an empty list.
    if (!fs::exists(path_, ec)) return true;
    const std::uintmax_t size = fs::file_size(path_, ec);
    if (ec || size > kMaxFileBytes) {
        error = path_ + ": 文件无法读取或过大";
        return false;
    }
    std::ifstream in(path_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reading to the end sets eofbit, so only a failure without it, such as a failed open, is an
    // error.
    if (!in.good() && !in.eof()) {
        error = path_ + ": 文件无法读取";
        return false;
    }
    // With exceptions off a malformed text yields a discarded value, which is not an object and so
    // takes the error branch.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object() || !document.contains("tasks") || !document["tasks"].is_array()) {
        error = path_ + ": 不是下载任务列表";
        return false;
    }
    const auto field = [](const nlohmann::json& task, const char* name) {
        const auto it = task.find(name);
        return it != task.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const nlohmann::json& task : document["tasks"]) {
        if (!task.is_object()) continue;
        DownloadRequest request;
        request.downloadUrl = field(task, "url");
        request.saveFolder = field(task, "save_folder");
        request.fileName = field(task, "file_name");
        request.userAgent = field(task, "user_agent");
        request.treePath = field(task, "tree_path");
        // A connection count outside 1 to 16, or a negative size, is ignored and the default kept.
        if (const auto it = task.find("connections");
            it != task.end() && it->is_number_integer() && *it > 0 && *it <= 16)
            request.connections = it->get<int>();
        if (const auto it = task.find("size");
            it != task.end() && it->is_number_integer() && *it >= 0)
            request.size = it->get<std::int64_t>();
        // Checked after reading, so an entry with a bad link, name or folder is dropped alone and
        // the rest still load.
        if (request.downloadUrl.empty() || !PlainName(request.fileName) ||
            !Below(request.saveFolder, downloadsFolder))
            continue;
        requests.push_back(std::move(request));
    }
    return true;
}

}  // namespace corvane
