#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "account/account_store.h"
#include "account/cookie_filter.h"
#include "account/disk_answers.h"
#include "tests/app/temp_dir.h"

namespace corvane {
namespace {

struct FilterCase {
    const char* name;
    const char* pasted;
    const char* kept;   // the filtered cookie when accepted
    const char* error;  // a part of the refusal otherwise
};

TEST(CookieFilter, KeepsWhatTheServiceNeedsAndRefusesWithAReason) {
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
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        AccountCookie result = FilterAccountCookie(c.pasted);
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
    std::string pasted = "BDUSS=" + std::string(4000, 'a') + "; STOKEN=def";
    AccountCookie result = FilterAccountCookie(pasted);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("太长"), std::string::npos);
}

TEST(AccountStore, OnlyItsOwnerMayReadIt) {
    testing::TempDir dir;
    AccountStore store(AccountStore::PathIn(dir.path() + "/data"));
    EXPECT_EQ(store.Load().status, AccountStore::Status::kSignedOut);
    std::string error;
    ASSERT_TRUE(store.Save("BDUSS=abc; STOKEN=def", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(store.Path().c_str(), &st), 0);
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
    EXPECT_EQ(store.Load().cookie, "BDUSS=new; STOKEN=def");
    ASSERT_TRUE(store.Remove(error));
    EXPECT_EQ(store.Load().status, AccountStore::Status::kSignedOut);
    EXPECT_TRUE(store.Remove(error));
}

TEST(AccountStore, RefusesASymlink) {
    testing::TempDir dir;
    const std::string target = dir.path() + "/elsewhere";
    testing::WriteFile(target, "BDUSS=abc; STOKEN=def\n");
    ::chmod(target.c_str(), 0600);
    const std::string path = AccountStore::PathIn(dir.path());
    std::filesystem::create_symlink(target, path);
    EXPECT_EQ(AccountStore(path).Load().status, AccountStore::Status::kUnreadable);
}

TEST(DiskAnswers, ReadBothTransferShapesAndExactIds) {
    TransferAnswer sync = ParseTransfer(
        R"({"errno":0,"task_id":0,"info":[{"path":"/s/a","fsid":1,"errno":0}],)"
        R"("extra":{"list":[{"from":"/s/a","from_fs_id":1,"to":"/Corvane/j/a","to_fs_id":9007199254740993}]}})");
    EXPECT_TRUE(sync.taskId.empty());
    ASSERT_EQ(sync.copies.size(), 1u);
    EXPECT_EQ(sync.copies[0].toFsId, 9007199254740993ull);

    TransferAnswer async = ParseTransfer(
        R"({"errno":0,"newno":"","show_msg":"文件转存中","task_id":"538472814613766"})");
    EXPECT_EQ(async.taskId, "538472814613766");

    TransferAnswer over =
        ParseTransfer(R"({"errno":12,"task_id":0,"info":[{"path":"/test","errno":120,"fsid":"5"}],)"
                      R"("target_file_nums":569,"target_file_nums_limit":500})");
    EXPECT_EQ(over.targetFileNums, 569);
    EXPECT_EQ(over.targetFileNumsLimit, 500);
    ASSERT_EQ(over.failed.size(), 1u);
    EXPECT_EQ(over.failed[0].fsId, 5u);
    EXPECT_EQ(over.failed[0].errnoValue, 120);

    EXPECT_FALSE(ParseTransfer("<html>").parsed);
    EXPECT_FALSE(ParseWhoAmI(R"({"errno":0,"result":{"bdstoken":"","loginstate":1}})").SignedIn());
    EXPECT_FALSE(ParseWhoAmI(R"({"errno":0,"result":{"bdstoken":"x","loginstate":0}})").SignedIn());
    EXPECT_TRUE(
        ParseWhoAmI(R"({"errno":0,"result":{"bdstoken":"x","loginstate":"1"}})").SignedIn());
    EXPECT_EQ(ParseHostErrorCode(R"({"error_code":31045,"error_msg":"user not exists"})"), 31045);
}

}  // namespace
}  // namespace corvane
