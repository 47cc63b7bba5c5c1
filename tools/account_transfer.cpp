/*
 * Saving a share into the disk goes through a fixed chain of checks: Transfer parses the form, and
 * TransferAnswer tests the cookie, bdstoken, share id and sharer, ban, Referer, share credentials,
 * the fsidlist, the target folder, the file limit and the quota before anything is copied. Copies
 * are made under the state's mutex, which guards both the disk map and the task map. A save either
 * answers at once with its copies or registers a Task under a fresh id. TaskQuery then reports
 * that task as running for taskPolls queries and afterwards gives its final result on every query.
 */
#include "tools/account_state.h"

// Saving a share into the account's disk: /share/transfer and its tasks.

namespace corvane::testing {

// A folder counts the files below it, but never less than one: a folder holding two files counts
// 2, an empty folder counts 1.
long AccountSide::State::CountFiles(const ScenarioItem& item) const {
    if (!item.isdir) return 1;
    long n = 0;
    for (const auto& child : item.children) n += CountFiles(child);
    return std::max(n, 1L);
}

// Only files carry bytes, so a folder weighs the sum of the files below it and an empty folder
// weighs 0.
std::uint64_t AccountSide::State::Bytes(const ScenarioItem& item) const {
    if (!item.isdir) return item.size;
    std::uint64_t n = 0;
    for (const auto& child : item.children) n += Bytes(child);
    return n;
}

// Copies a shared item (and everything below it) into the folder.
std::pair<std::string, std::uint64_t> AccountSide::State::Copy(const ScenarioItem& item,
                                                               const std::string& folder) {
    // A taken name is retried with NewCopyName until one is free, so "a.txt" becomes "a(1).txt",
    // then "a(2).txt". The copy gets a new disk id and keeps the shared fs_id as its content id.
    // The caller must hold the mutex.
    std::string target = Join(folder, item.name);
    for (int n = 1; disk.count(target); ++n) target = Join(folder, NewCopyName(item.name, n));
    std::uint64_t id = Add(target, item.isdir, item.isdir ? 0 : item.size, item.fs_id);
    for (const auto& child : item.children) Copy(child, target);
    return {target, id};
}

// With no TTL, or with no verification yet, the key is never stale. A stale key is also replaced
// right here, as a side effect of the check.
bool AccountSide::State::SekeyStale() {
    if (account.sekeyTtlMs <= 0) return false;
    const auto issued = hooks.sekeyIssued();
    if (!issued ||
        std::chrono::steady_clock::now() - *issued < std::chrono::milliseconds(account.sekeyTtlMs))
        return false;
    // Until the next verification every save meets a key that no longer holds.
    hooks.expireSekey();
    return true;
}

void AccountSide::State::Transfer(R req, W res) {
    auto faults = hooks.enter("transfer", req);
    // The size check runs after enter, so even a refused request is logged and its faults are
    // drawn.
    if (TooLarge(req, res)) return;
    auto form = ParseForm(req.body);
    ojson answer = TransferAnswer(req, form, faults);
    Answer(req, res, faults, answer);
}

ojson AccountSide::State::TransferAnswer(R req, const std::multimap<std::string, std::string>& form,
                                         const std::vector<Fault>& faults) {
    // Only a full sign-in passes: the passport's reads-only STOKEN is refused here as well.
    if (Login(req) != 0) return Errno(-6);
    if (!BdstokenOk(req)) return Errno(2, "参数错误");
    if (req.get_param_value("shareid") != scenario.shareid ||
        req.get_param_value("from") != scenario.uk)
        return Errno(2, "参数错误");
    if (account.ban.on) return Errno(9013, "hit black uid share transfer");
    // Both share credentials and the share page as Referer, else the
    // share's code counts as wrong.
    const ojson stale = Errno(200025, "提取码输入错误,请重试");
    // The Referer is checked before the password, so open shares need it too.
    if (!today::RefererNamesShare(req.get_header_value("Referer"), scenario.surl)) return stale;
    if (!scenario.password.empty()) {
        // An expire_sekey fault swaps the key before the comparison, so the sekey the client sends
        // no longer matches.
        for (const Fault& f : faults)
            if (f.action == "expire_sekey") hooks.expireSekey();
        if (SekeyStale()) return stale;
        if (!hooks.shareUnlocked(req) || !req.has_param("sekey") ||
            req.get_param_value("sekey") != hooks.sekey())
            return stale;
    }
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // array and so answers 2. Ids may come as numbers or as decimal strings; other types leave n
    // at 0.
    ojson ids = ojson::parse(FormValue(form, "fsidlist"), nullptr, false);
    if (!ids.is_array() || ids.empty()) return Errno(2, "参数错误");
    if (ids.size() > 999) return Errno(-33, "一次支持操作999个，减点试试吧");
    std::vector<const ShareNode*> items;
    for (const auto& id : ids) {
        std::uint64_t n = 0;
        if (id.is_number_unsigned())
            n = id.get<std::uint64_t>();
        else if (id.is_string())
            n = std::strtoull(id.get<std::string>().c_str(), nullptr, 10);
        auto it = shareItems.find(n);
        if (it == shareItems.end()) return Errno(2, "参数错误");
        items.push_back(&it->second);
    }
    const std::string path = FormValue(form, "path");
    // The lock is held from the folder lookup to the return, covering the copies and the task
    // registration.
    std::lock_guard lock(mutex);
    auto folder = disk.find(path);
    if (folder == disk.end() || !folder->second.isdir) return Errno(2, "转存路径不存在");
    long files = 0;
    std::uint64_t bytes = 0;
    for (const ShareNode* node : items) {
        files += CountFiles(*node->item);
        bytes += Bytes(*node->item);
    }
    // With a limit of 500, a folder of 600 files is refused with 12 and nothing is saved; each
    // item is listed with errno 120.
    if (files > account.fileLimit) {
        ojson answer = Errno(12);
        answer["task_id"] = 0;
        ojson info = ojson::array();
        for (const ShareNode* node : items)
            info.push_back({{"path", node->path}, {"errno", 120}, {"fsid", node->item->fs_id}});
        answer["info"] = info;
        answer["target_file_nums"] = files;
        answer["target_file_nums_limit"] = account.fileLimit;
        answer["non_vip_limit"] = account.fileLimit;
        answer["limit"] = 200000;
        return answer;
    }
    // A quota of 0 skips this check.
    if (account.quotaBytes != 0 && used + bytes > account.quotaBytes) return Errno(-10);
    // Answer puts the fault's errno or status in place of this 0.
    if (WantsErrnoFault(faults)) return Errno(0);  // replaced by the fault, nothing saved
    // Without ondup=newcopy, one existing name refuses the whole request before any copy is made.
    // With it, Copy renames instead.
    if (req.get_param_value("ondup") != "newcopy")
        for (const ShareNode* node : items)
            if (disk.count(Join(path, node->item->name))) return Errno(4, "文件已转存");
    // A "task_errno" fault makes the task fail with its errno; nothing is saved.
    int taskErrno = 0;
    bool clash = false;
    for (const Fault& f : faults) {
        if (f.action == "task_errno") taskErrno = f.errnoValue;
        if (f.action == "clash") clash = true;
    }
    ojson list = ojson::array();
    ojson info = ojson::array();
    ojson clashed = ojson::array();
    // A task_errno fault overrides a clash fault.
    if (clash && taskErrno == 0) {
        // The first item is there already (an earlier save of the same
        // request): it clashes, the others are saved, the task fails.
        const ShareNode* first = items.front();
        const std::string there = Join(path, first->item->name);
        // The first item is copied only when absent, so the disk holds it as after an earlier
        // save.
        if (!disk.count(there)) Copy(*first->item, path);
        clashed.push_back({{"from", first->path}, {"to", there}, {"error_code", -30}});
        items.erase(items.begin());
        taskErrno = -30;
    }
    // A task_errno fault alone saves nothing; a clash still saves the remaining items.
    if (taskErrno == 0 || clash)
        for (const ShareNode* node : items) {
            auto [to, toId] = Copy(*node->item, path);
            list.push_back({{"from", node->path},
                            {"from_fs_id", node->item->fs_id},
                            {"to", to},
                            {"to_fs_id", toId}});
            info.push_back({{"path", node->path}, {"fsid", node->item->fs_id}, {"errno", 0}});
        }
    // Async needs the client's async=1 and a scenario threshold: with asyncAbove 100, a save of
    // 150 files answers with a task.
    const bool async = req.get_param_value("async") == "1" && account.asyncAbove >= 0 &&
                       files > account.asyncAbove;
    if (async || taskErrno != 0 || account.unaskedTasks) {
        const std::string id = std::to_string(nextTask++);
        Task task;
        task.pollsLeft = account.taskPolls;
        task.taskErrno = taskErrno;
        // A failed task names only the items that failed.
        if (clash)
            task.list = clashed;
        else
            for (const auto& entry : list)
                task.list.push_back({{"from", entry["from"]}, {"to", entry["to"]}});
        tasks[id] = task;
        ojson answer = Errno(0);
        answer["newno"] = "";
        answer["show_msg"] = "文件转存中";
        answer["task_id"] = id;
        return answer;
    }
    // A synchronous save returns its copies in extra.list and uses task_id 0.
    ojson answer = Errno(0);
    answer["task_id"] = 0;
    answer["newno"] = "";
    answer["show_msg"] = "";
    answer["info"] = info;
    answer["extra"] = {{"list", list}};
    return answer;
}

void AccountSide::State::TaskQuery(R req, W res) {
    auto faults = hooks.enter("taskquery", req);
    if (TooLarge(req, res)) return;
    ojson answer;
    std::lock_guard lock(mutex);
    auto task = tasks.find(req.get_param_value("taskid"));
    if (Login(req) != 0) {
        answer = Errno(-6);
    } else if (!BdstokenOk(req) || task == tasks.end()) {
        answer = Errno(2, "参数错误");
    } else if (task->second.pollsLeft > 0) {
        --task->second.pollsLeft;
        answer = Errno(0);
        answer["task_errno"] = 0;
        answer["status"] = "running";
        answer["progress"] = 50;
    } else {
        answer = Errno(0);
        answer["task_errno"] = task->second.taskErrno;
        answer["status"] = task->second.taskErrno == 0 ? "success" : "failed";
        answer["list"] = task->second.list;
        answer["total"] = task->second.list.size();
    }
    Answer(req, res, faults, answer);
}

}  // namespace corvane::testing
