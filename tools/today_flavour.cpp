/*
 * Builds the HTML pieces of the "today" share pages and checks whether a Referer names the share.
 * DataScript embeds the page data in one of several script forms behind decoy scripts.
 * DeadPageBody and MaintenanceBody supply the bodies of shares that cannot be shown. IsPageForm
 * and IsDeadPage test a name against the kPageForms and kDeadPages lists. No function here keeps
 * any state.
 */
#include "tools/today_flavour.h"

#include <algorithm>

namespace corvane::testing::today {

bool IsPageForm(const std::string& form) {
    return std::find(std::begin(kPageForms), std::end(kPageForms), form) != std::end(kPageForms);
}

bool IsDeadPage(const std::string& state) {
    return std::find(std::begin(kDeadPages), std::end(kDeadPages), state) != std::end(kDeadPages);
}

std::string DataScript(const nlohmann::ordered_json& data, const std::string& form) {
    // Page JSON keeps "/" and non-ASCII as they are; "</" cannot end the script.
    std::string json = data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Each "</" becomes "<\/", which is still the same JSON string, and the search resumes past
    // the three characters written. "a</b" becomes "a<\/b".
    for (size_t at = 0; (at = json.find("</", at)) != std::string::npos; at += 3)
        json.replace(at, 2, "<\\/");
    // The visitor's literal that peers warn about (not JSON), and a page
    // config in the window.locals form: neither is the share.
    const std::string decoy =
        "<script>window.yunData={bdstoken:'',uk:'0',loginstate:'0',sign:''};</script>\n"
        "<script>window.locals = {\"pageType\":\"share\",\"uk\":0,\"widgets\":"
        "[\"header\",\"footer\"]};</script>\n";
    // The decoy scripts always come before the real data. Any form not named below falls through
    // to the locals.mset form.
    if (form == "locals-data")
        return decoy + "<script id=\"locals-data\" type=\"application/json\">" + json + "</script>";
    if (form == "window.locals")
        return "<script>window.locals = {};</script>\n" + decoy +
               "<script>window.locals = " + json + ";</script>";
    if (form == "setData") return decoy + "<script>yunData.setData(" + json + ");</script>";
    if (form == "try")
        return decoy + "<script>try { " + json +
               "; } catch(ex){ console.error(\"locals\", ex); }</script>";
    return decoy + "<script>locals.mset(" + json + ");</script>";
}

std::string VerifyForm() {
    return "<div class=\"verify-form\" id=\"verify-form\"><p>请输入提取码</p>"
           "<input id=\"accessCode\" maxlength=\"4\"><a class=\"change-code\" "
           "href=\"javascript:;\">换一张</a></div>";
}

std::string DeadPageBody(const std::string& state) {
    if (state == "not_found")
        return "<div class=\"platform-non-found\"><div class=\"error-404\">"
               "啊哦！链接错误没找到文件，请打开正确的分享链接!</div></div>";
    if (state == "errno_117")
        return "<script>locals.mset({\"errno\":117,\"shareid\":0,\"share_uk\":\"0\","
               "\"uk\":0,\"title\":\"\"});</script>";
    // Any state not named below, including unknown ones, gets this default reason.
    std::string reason = "啊哦，你来晚了，分享的文件已经被删除了，下次要早点哟。";
    if (state == "cancelled")
        reason = "啊哦，你来晚了，分享的文件已经被取消了，下次要早点哟。";
    else if (state == "expired")
        reason = "啊哦，来晚了，该分享文件已过期";
    else if (state == "forbidden")
        reason = "此链接分享内容可能因为涉及侵权、色情、反动、低俗等信息，无法访问！";
    return "<div class=\"share-error-left\"><div id=\"share_nofound_des\" class=\"error-reason\">" +
           reason + "</div></div>";
}

std::string MaintenanceBody() {
    return "<div class=\"error-core\"><h1>百度网盘正在升级中</h1><p>请稍后再试</p></div>";
}

bool RefererNamesShare(const std::string& referer, const std::string& surl) {
    const size_t scheme = referer.find("://");
    // Only the path after the host counts. A Referer without a scheme or a path, or an empty surl,
    // never matches.
    if (scheme == std::string::npos || surl.empty()) return false;
    const size_t pathAt = referer.find('/', scheme + 3);
    if (pathAt == std::string::npos) return false;
    const std::string path = referer.substr(pathAt);
    const std::string page = "/s/1" + surl;
    // The id must end where the page path does, or be followed only by a query or fragment. With
    // surl "Ab", "/s/1Ab?x" matches but "/s/1Abc" does not.
    if (path == page || path.starts_with(page + "?") || path.starts_with(page + "#")) return true;
    const std::string init = "/share/init?surl=" + surl;
    return path == init || path.starts_with(init + "&") || path.starts_with(init + "#");
}

}  // namespace corvane::testing::today
