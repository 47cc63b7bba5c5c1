// Reading the signed-in user's part of a scenario file.

#include "tools/account_service.h"

#include <algorithm>

namespace corvane::testing {

// The list is built once, on first call, and then shared: the account side's own hook names come
// first, followed by every entry of PassportFaultKinds. Duplicates between the two lists are not
// removed.
const std::vector<std::string>& AccountFaultKinds() {
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> all = {"whoami",   "checkapl",  "disk-list", "create",
                                        "transfer", "taskquery", "filemetas", "delete",
                                        "dlink",    "pcs-file"};
        all.insert(all.end(), PassportFaultKinds().begin(), PassportFaultKinds().end());
        return all;
    }();
    return kinds;
}

namespace {

// Merges a file_server object into a.fileServer. Unknown keys are rejected before anything is
// written, and an absent key keeps the value a.fileServer already held. A value of the wrong JSON
// type makes value() throw, and that exception reaches the caller's try block.
bool ParseFileServer(const nlohmann::json& doc, AccountScenario& a, std::string& error) {
    static const std::vector<std::string> keys = {"bytes_per_second", "address_ttl_ms",
                                                  "expired_answer"};
    if (!doc.is_object()) {
        error = "account: file_server must be an object";
        return false;
    }
    // Keys are checked before any merge, so a misspelt key fails with its name instead of being
    // silently skipped.
    for (const auto& [key, value] : doc.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            error = "account: file_server: unknown key " + key;
            return false;
        }
    auto& f = a.fileServer;
    f.bytesPerSecond = doc.value("bytes_per_second", f.bytesPerSecond);
    f.addressTtlMs = doc.value("address_ttl_ms", f.addressTtlMs);
    f.expiredAnswer = doc.value("expired_answer", f.expiredAnswer);
    // This check runs on the merged value, so a carried-in default of zero or less fails even when
    // the key is absent.
    if (f.addressTtlMs <= 0) {
        error = "account: file_server: address_ttl_ms must be positive";
        return false;
    }
    // Only these three answers pass; ExpiredAddress turns two of them into JSON errors and
    // anything else into a bare 403.
    if (f.expiredAnswer != "31360" && f.expiredAnswer != "31064" && f.expiredAnswer != "403") {
        error = "account: file_server: expired_answer is \"31360\", \"31064\" or \"403\"";
        return false;
    }
    return true;
}

}  // namespace

// Merges an account object into a, keeping the existing value for every absent key. It returns
// false with a message in error on the first problem, and a may already be partly updated by then.
bool ParseAccountScenario(const nlohmann::json& doc, AccountScenario& a, std::string& error) {
    static const std::vector<std::string> keys = {
        "bduss",        "stoken",     "username",      "uk",         "bdstoken",
        "expired",      "file_limit", "async_above",   "task_polls", "dlink_ttl_seconds",
        "quota_bytes",  "user_agent", "unasked_tasks", "ban",        "passport",
        "sekey_ttl_ms", "file_server"};
    if (!doc.is_object()) {
        error = "account must be an object";
        return false;
    }
    for (const auto& [key, value] : doc.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            error = "account: unknown key " + key;
            return false;
        }
    // value() throws when a present key has the wrong type, such as a string for file_limit; the
    // catch turns that into an error prefixed "account: ".
    try {
        a.bduss = doc.value("bduss", a.bduss);
        a.stoken = doc.value("stoken", a.stoken);
        a.username = doc.value("username", a.username);
        a.uk = doc.value("uk", a.uk);
        a.bdstoken = doc.value("bdstoken", a.bdstoken);
        a.expired = doc.value("expired", a.expired);
        a.fileLimit = doc.value("file_limit", a.fileLimit);
        a.asyncAbove = doc.value("async_above", a.asyncAbove);
        a.taskPolls = doc.value("task_polls", a.taskPolls);
        a.dlinkTtlSeconds = doc.value("dlink_ttl_seconds", a.dlinkTtlSeconds);
        a.quotaBytes = doc.value("quota_bytes", a.quotaBytes);
        a.userAgent = doc.value("user_agent", a.userAgent);
        // Passport parsing reports its failures through the same error string.
        if (doc.contains("passport") && !ParsePassportScenario(doc["passport"], a.passport, error))
            return false;
        a.unaskedTasks = doc.value("unasked_tasks", a.unaskedTasks);
        // Any ban object turns the ban on, even an empty one. Its missing fields fall back to end
        // time 0, an empty reason and one time, not to earlier values.
        if (doc.contains("ban")) {
            const auto& ban = doc.at("ban");
            if (!ban.is_object()) {
                error = "account: ban must be an object (end_time, reason, times)";
                return false;
            }
            a.ban.on = true;
            a.ban.endTime = ban.value("end_time", 0LL);
            a.ban.reason = ban.value("reason", std::string());
            a.ban.times = ban.value("times", 1);
        }
        a.sekeyTtlMs = doc.value("sekey_ttl_ms", a.sekeyTtlMs);
        if (doc.contains("file_server") && !ParseFileServer(doc.at("file_server"), a, error))
            return false;
    } catch (const nlohmann::json::exception& e) {
        error = std::string("account: ") + e.what();
        return false;
    }
    // These checks run after all merges, so carried-in defaults count too: an account that never
    // sets bduss fails whenever the default is empty.
    if (a.bduss.empty() || a.stoken.empty() || a.fileLimit < 1 || a.taskPolls < 0) {
        error = "account: bduss and stoken must be set, file_limit at least 1";
        return false;
    }
    if (a.sekeyTtlMs < 0) {
        error = "account: sekey_ttl_ms must not be negative";
        return false;
    }
    return true;
}

}  // namespace corvane::testing
