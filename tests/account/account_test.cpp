/*
 * Tests the account side of the program. FilterAccountCookie is checked on which pasted cookies it
 * keeps or refuses, and AccountStore on its file permissions and its refusal of a symlink. The
 * JSON answer parsers, including IsRateLimited, are checked as well. The cookie cases are
 * table-driven, with SCOPED_TRACE naming each one. The parser tests check specific values, and
 * also that a member no parser reads cannot change any result, whatever its JSON type.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "account/account_store.h"
#include "account/cookie_filter.h"
#include "account/disk_answers.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

// Describes one pasted input. Exactly one of kept and error is set per case; a null kept means a
// refusal is expected.
struct FilterCase {
    const char* name;
    const char* pasted;
    const char* kept;   // the filtered cookie when accepted
    const char* error;  // a part of the refusal otherwise
};

TEST(CookieFilter, KeepsWhatTheServiceNeedsAndRefusesWithAReason) {
    // The accepted cases show the rules. A leading "Cookie:" is dropped, as are names such as
    // Hm_lvt..., BDCLND and ab_sr. Only the first value of a name stays, line breaks separate
    // pairs, surrounding double quotes are removed, and in cookies.txt lines the net-disk host's
    // STOKEN is preferred over the passport host's.
    const FilterCase cases[] = {
        {"bare pairs", "BDUSS=abc; STOKEN=def", "BDUSS=abc; STOKEN=def", nullptr},
        {"whole browser header",
         "Cookie: BAIDUID=AB12:FG=1; Hm_lvt_7a3960b6f067eb0085b7f96ff5e660b0=1700000000; "
         "BDUSS=abc-~x; PANWEB=1; STOKEN=def; BDCLND=stale%2Bvalue; csrfToken=t0k; "
         "ab_sr=1.0.1_xyz",
         "BAIDUID=AB12:FG=1; BDUSS=abc-~x; PANWEB=1; STOKEN=def; csrfToken=t0k", nullptr},
        {"pairs on lines", "BDUSS=abc\r\nSTOKEN=def\r\n", "BDUSS=abc; STOKEN=def", nullptr},
        {"one value per name", "BDUSS=abc; STOKEN=def; BDUSS=other", "BDUSS=abc; STOKEN=def",
         nullptr},
        {"BDUSS_BFESS stands in", "BDUSS_BFESS=abc; STOKEN=def", "BDUSS_BFESS=abc; STOKEN=def",
         nullptr},
        {"cookies.txt prefers the net-disk STOKEN",
         ".passport.baidu.com\tTRUE\t/\tFALSE\t0\tSTOKEN\tpassport\n"
         "#HttpOnly_.baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\tabc\n"
         "pan.baidu.com\tFALSE\t/\tFALSE\t0\tSTOKEN\tpan\n",
         "BDUSS=abc; STOKEN=pan", nullptr},
        {"non-ASCII value dropped", "BDUSS=abc; STOKEN=def; PANPSC=\xe4\xb8\xad",
         "BDUSS=abc; STOKEN=def", nullptr},
        {"nothing pasted", "   \n", nullptr, "没有找到 Cookie"},
        {"STOKEN missing", "Cookie: BDUSS=abc; BAIDUID=x", nullptr, "缺少 STOKEN"},
        {"bdstoken is not STOKEN", "BDUSS=abc; bdstoken=0123", nullptr, "缺少 STOKEN"},
        {"BDUSS missing", "STOKEN=def", nullptr, "缺少 BDUSS"},
        {"only the passport STOKEN",
         "passport.baidu.com\tFALSE\t/\tFALSE\t0\tSTOKEN\tp\n.baidu.com\tTRUE\t/"
         "\tFALSE\t0\tBDUSS\tabc\n",
         nullptr, "passport.baidu.com"},
        {"header copied on the passport page", "BDUSS=abc; STOKEN=p; UBI=x; HOSUPPORT=1", nullptr,
         "passport.baidu.com"},
        {"two STOKEN values", "BDUSS=abc; STOKEN=one; STOKEN=two", nullptr, "两个不同的 STOKEN"},
        // As browsers and their extensions hand cookies over.
        {"values in double quotes", R"(BDUSS="abc"; STOKEN="def"; BAIDUID="AB:FG=1")",
         "BDUSS=abc; STOKEN=def; BAIDUID=AB:FG=1", nullptr},
        {"quoted value in cookies.txt",
         "pan.baidu.com\tFALSE\t/\tFALSE\t0\tSTOKEN\t\"def\"\n"
         ".baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\tabc\n",
         "STOKEN=def; BDUSS=abc", nullptr},
        {"items without a name", "=orphan; BDUSS=abc;  =x=y; STOKEN=def", "BDUSS=abc; STOKEN=def",
         nullptr},
        {"STOKEN_BFESS is not the net-disk STOKEN", "BDUSS=abc; STOKEN_BFESS=def", nullptr,
         "缺少 STOKEN"},
        {"STOKEN_BFESS beside STOKEN is no second STOKEN", "BDUSS=abc; STOKEN_BFESS=p; STOKEN=def",
         "BDUSS=abc; STOKEN=def", nullptr},
        {"the same STOKEN quoted and bare", R"(BDUSS=abc; STOKEN="def"; STOKEN=def)",
         "BDUSS=abc; STOKEN=def", nullptr},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        AccountCookie result = FilterAccountCookie(c.pasted);
        // An acceptance is checked on the exact kept text, and the error is printed when an
        // acceptance fails unexpectedly. A refusal is matched on a fragment of its message.
        if (c.kept) {
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.cookie, c.kept);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
            // A refusal never quotes what was pasted.
            EXPECT_EQ(result.error.find("abc"), std::string::npos);
        }
    }
}

TEST(CookieFilter, RefusesACookieTooLargeForAHeader) {
    // 4000 characters of BDUSS plus the names make a pair list a little over 4 KB, and the refusal
    // must say it is too long.
    std::string pasted = "BDUSS=" + std::string(4000, 'a') + "; STOKEN=def";
    AccountCookie result = FilterAccountCookie(pasted);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("太长"), std::string::npos);
}

// Runs the whole store lifecycle on one file. Absent means signed out; saved means mode 0600 and
// readable; widened to 0644 it is refused as insecure; saved again it is private; removed it is
// signed out again.
TEST(AccountStore, OnlyItsOwnerMayReadIt) {
    testing::TempDir dir;
    AccountStore store(AccountStore::PathIn(dir.path() + "/data"));
    EXPECT_EQ(store.Load().status, AccountStore::Status::kSignedOut);
    std::string error;
    ASSERT_TRUE(store.Save("BDUSS=abc; STOKEN=def", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(store.Path().c_str(), &st), 0);
    // Only owner read and write; the 0777 mask drops the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    AccountStore::Loaded loaded = store.Load();
    EXPECT_EQ(loaded.status, AccountStore::Status::kOk);
    EXPECT_EQ(loaded.cookie, "BDUSS=abc; STOKEN=def");

    // Readable by others: refused, saying how to fix it, without the cookie.
    ASSERT_EQ(::chmod(store.Path().c_str(), 0644), 0);
    loaded = store.Load();
    EXPECT_EQ(loaded.status, AccountStore::Status::kInsecure);
    EXPECT_TRUE(loaded.cookie.empty());
    EXPECT_NE(loaded.message.find("chmod 600 " + store.Path()), std::string::npos);
    EXPECT_EQ(loaded.message.find("abc"), std::string::npos);

    // Saving again replaces the file with a private one.
    ASSERT_TRUE(store.Save("BDUSS=new; STOKEN=def", error)) << error;
    // Load returning the cookie shows Save left the file private again, since a readable-by-others
    // file would still give kInsecure.
    EXPECT_EQ(store.Load().cookie, "BDUSS=new; STOKEN=def");
    ASSERT_TRUE(store.Remove(error));
    EXPECT_EQ(store.Load().status, AccountStore::Status::kSignedOut);
    // Removing a store that is already gone still reports success.
    EXPECT_TRUE(store.Remove(error));
}

TEST(AccountStore, RefusesASymlink) {
    testing::TempDir dir;
    const std::string target = dir.path() + "/elsewhere";
    // The target is private and holds a valid cookie, so the only reason left for refusing it is
    // that the store path is a symlink.
    testing::WriteFile(target, "BDUSS=abc; STOKEN=def\n");
    ::chmod(target.c_str(), 0600);
    const std::string path = AccountStore::PathIn(dir.path());
    std::filesystem::create_symlink(target, path);
    EXPECT_EQ(AccountStore(path).Load().status, AccountStore::Status::kUnreadable);
}

TEST(DiskAnswers, ReadBothTransferShapesAndExactIds) {
    // The synchronous form has task_id 0 and the copies under extra.list. 9007199254740993 is 2^53
    // + 1, which a double cannot hold, so getting the exact value back shows ids are read as
    // integers.
    TransferAnswer sync = ParseTransfer(
        R"({"errno":0,"task_id":0,"info":[{"path":"/s/a","fsid":1,"errno":0}],)"
        R"("extra":{"list":[{"from":"/s/a","from_fs_id":1,"to":"/Corvane/j/a","to_fs_id":9007199254740993}]}})");
    EXPECT_TRUE(sync.taskId.empty());
    ASSERT_EQ(sync.copies.size(), 1u);
    EXPECT_EQ(sync.copies[0].toFsId, 9007199254740993ull);

    // In the asynchronous form, task_id arrives as a string and is kept as text.
    TransferAnswer async = ParseTransfer(
        R"({"errno":0,"newno":"","show_msg":"文件转存中","task_id":"538472814613766"})");
    EXPECT_EQ(async.taskId, "538472814613766");

    // errno 12 comes with file counts over their limit. The failed item's fsid is the string "5"
    // and still reads as 5.
    TransferAnswer over =
        ParseTransfer(R"({"errno":12,"task_id":0,"info":[{"path":"/test","errno":120,"fsid":"5"}],)"
                      R"("target_file_nums":569,"target_file_nums_limit":500})");
    EXPECT_EQ(over.targetFileNums, 569);
    EXPECT_EQ(over.targetFileNumsLimit, 500);
    ASSERT_EQ(over.failed.size(), 1u);
    EXPECT_EQ(over.failed[0].fsId, 5u);
    EXPECT_EQ(over.failed[0].errnoValue, 120);

    EXPECT_FALSE(ParseTransfer("<html>").parsed);
    // Signing in needs both a non-empty bdstoken and a loginstate of 1, which may arrive as the
    // string "1".
    EXPECT_FALSE(ParseWhoAmI(R"({"errno":0,"result":{"bdstoken":"","loginstate":1}})").SignedIn());
    EXPECT_FALSE(ParseWhoAmI(R"({"errno":0,"result":{"bdstoken":"x","loginstate":0}})").SignedIn());
    EXPECT_TRUE(
        ParseWhoAmI(R"({"errno":0,"result":{"bdstoken":"x","loginstate":"1"}})").SignedIn());
    EXPECT_EQ(ParseHostErrorCode(R"({"error_code":31045,"error_msg":"user not exists"})"), 31045);
}

// What every reader takes from an answer, whatever else the answer holds.
std::string ReadAll(const std::string& text) {
    std::string read;
    const WhoAmIAnswer who = ParseWhoAmI(text);
    read += "who " + std::to_string(who.parsed) + std::to_string(who.SignedIn()) + who.bdstoken +
            who.uk + who.username + "\n";
    const TransferAnswer transfer = ParseTransfer(text);
    read += "transfer " + std::to_string(transfer.parsed) + " " +
            std::to_string(transfer.errnoValue) + " " + transfer.taskId + " " +
            std::to_string(transfer.copies.size()) + " " + std::to_string(transfer.failed.size()) +
            "\n";
    const TaskAnswer task = ParseTaskQuery(text);
    read += "task " + std::to_string(task.parsed) + " " + std::to_string(task.taskErrno) + " " +
            task.status + " " + std::to_string(task.copies.size()) + "\n";
    for (const DiskItemsAnswer& items : {ParseDiskList(text), ParseFileMetas(text)}) {
        read += "items " + std::to_string(items.parsed) + " " + std::to_string(items.errnoValue);
        for (const DiskItem& item : items.items)
            read += " " + std::to_string(item.fsId) + ":" + item.path + ":" + item.dlink;
        read += "\n";
    }
    const WriteAnswer write = ParseWrite(text);
    read += "write " + std::to_string(write.parsed) + " " + std::to_string(write.errnoValue) + " " +
            write.taskId + " " + std::to_string(write.firstItemErrno) + "\n";
    const AccountHealthAnswer health = ParseAccountHealth(text);
    read += "health " + std::to_string(health.parsed) + " " + std::to_string(health.restricted) +
            " " + std::to_string(health.endTime) + " " + health.reason + "\n";
    return read + "host " + std::to_string(ParseHostErrorCode(text));
}

// Each shape is read once without request_id, then once with request_id set to every form; the
// results must match. Between them the forms cover exponent notation, a quoted number, integers
// beyond 64 bits, 1e308, null, a boolean, an object, an array and a fraction.
TEST(DiskAnswers, MembersNeverReadMayHaveAnyType) {
    // One answer of each kind the account meets; RID marks the request_id.
    const char* shapes[] = {
        R"({"errno":0,"result":{"bdstoken":"b","uk":2200987654321,"username":"u","loginstate":1},"request_id":RID})",
        R"({"errno":0,"task_id":0,"request_id":RID,"info":[{"path":"/s/a","fsid":1,"errno":0}],"extra":{"list":[{"from":"/s/a","from_fs_id":1,"to":"/C/a","to_fs_id":9007199254740993}]}})",
        R"({"errno":0,"newno":"","show_msg":"文件转存中","task_id":"538472814613766","request_id":RID})",
        R"({"errno":12,"task_id":0,"info":[{"path":"/t","errno":120,"fsid":5}],"target_file_nums":569,"target_file_nums_limit":500,"request_id":RID})",
        R"({"errno":0,"task_errno":-30,"status":"failed","list":[{"from":"/s/a","to":"/C/a","error_code":-30}],"request_id":RID})",
        R"({"errno":0,"guid":0,"list":[{"fs_id":9007199254740993,"path":"/C/a","server_filename":"a","isdir":0,"size":3,"request_id":RID}],"request_id":RID})",
        R"({"errno":0,"info":[{"fs_id":7,"path":"/C/a","dlink":"https://d/file/x?fid=1-250528-7"}],"request_id":RID})",
        R"({"errno":0,"info":[],"taskid":1096981316399599,"request_id":RID})",
        R"({"errno":0,"anti":{"start_time":1765500000,"end_time":1893456000,"ban_status":1,"ban_reason":"r","ban_msg":"m","ban_times":2,"user_operate_type":0},"request_id":RID})",
        R"({"error_code":31034,"error_msg":"pcs refuse service","request_id":RID})",
    };
    // As the service sends it, and what a careless writer might.
    const char* forms[] = {"1.8198936114954e+17",
                           "\"8198936114954\"",
                           "8198936114954",
                           "-1",
                           "123456789012345678901234567890",
                           "1e308",
                           "null",
                           "true",
                           R"({"a":[1,2]})",
                           "[]",
                           "0.5"};
    for (const char* shape : shapes) {
        // Every occurrence is erased, including the one inside the list item of the disk-list
        // shape.
        std::string plain = shape;
        // Without the member at all: the reference.
        for (std::size_t at; (at = plain.find(",\"request_id\":RID")) != std::string::npos;)
            plain.erase(at, std::strlen(",\"request_id\":RID"));
        const std::string expected = ReadAll(plain);
        // A line such as "transfer 1 ..." or "items 1 ..." holds " 1 " only when a parser accepted
        // the text, so a shape that is not valid JSON is caught here.
        EXPECT_NE(expected.find(" 1 "), std::string::npos) << plain;  // it parsed
        for (const char* form : forms) {
            std::string text = shape;
            // Replaces every RID; no form contains "RID", so the loop ends.
            for (std::size_t at; (at = text.find("RID")) != std::string::npos;)
                text.replace(at, 3, form);
            EXPECT_EQ(ReadAll(text), expected) << text;
        }
    }
}

// The ban status reads the same as a number, string or boolean, and end_time as a string or an
// exponent float (1.893456e+9 is 1893456000). ban_msg wins over ban_reason when both are set. An
// anti that is an array or absent still parses as not restricted.
TEST(DiskAnswers, HealthTakesTheBanInAnyNotation) {
    struct Case {
        const char* answer;
        bool restricted;
        long long endTime;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"errno":0,"anti":{"ban_status":0,"end_time":0,"ban_msg":""}})", false, 0, ""},
        {R"({"errno":0,"anti":{"ban_status":"1","end_time":"1893456000","ban_reason":"r"}})", true,
         1893456000, "r"},
        {R"({"errno":0,"anti":{"ban_status":true,"end_time":1.893456e+9,"ban_msg":"m","ban_reason":"r"}})",
         true, 1893456000, "m"},
        {R"({"errno":0,"anti":{"ban_status":"0"}})", false, 0, ""},
        {R"({"errno":0,"anti":[]})", false, 0, ""},
        {R"({"errno":-6})", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const AccountHealthAnswer health = ParseAccountHealth(c.answer);
        EXPECT_TRUE(health.parsed);
        EXPECT_EQ(health.restricted, c.restricted);
        EXPECT_EQ(health.endTime, c.endTime);
        EXPECT_EQ(health.reason, c.reason);
    }
    // The errno of a non-zero answer is kept even though no ban is read.
    EXPECT_EQ(ParseAccountHealth(R"({"errno":-6})").errnoValue, -6);
    // 31034 counts as rate limiting in errno or error_code, as a number or a string, but not when
    // it only appears in an unrelated member such as request_id.
    EXPECT_TRUE(IsRateLimited(R"({"errno":31034})"));
    EXPECT_TRUE(IsRateLimited(R"({"error_code":"31034","error_msg":"pcs refuse service"})"));
    EXPECT_FALSE(IsRateLimited(R"({"errno":0,"request_id":31034})"));
}

}  // namespace
}  // namespace corvane
