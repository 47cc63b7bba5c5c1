#pragma once

#include <string>
#include <string_view>

#include "share/share_entry.h"

namespace corvane {

// Where a share page keeps its data. The reader tries them in this order.
enum class PageForm {
    kNone,
    kLocalsDataScript,  // <script id="locals-data" type="application/json">{…}</script>
    kLocalsMset,        // locals.mset({…});
    kWindowLocals,      // window.locals = {…}; (the empty one that often comes first is skipped)
    kTryBlock,          // try { {…,"loginstate":…}; } catch(ex){…}
    kYunDataSetData,    // yunData.setData({…}); (pages before 2021)
};

// What a share page says about its share.
enum class PageState {
    kData,         // page data found (it may carry its own errno)
    kNoData,       // no page data and no known dead-page marker
    kNotFound,     // the link leads nowhere ("platform-non-found", "error-404")
    kCancelled,    // the sharer cancelled the share
    kDeleted,      // the shared files were deleted
    kExpired,      // the share's time ran out
    kForbidden,    // blocked by the service (infringement, not accessible)
    kMaintenance,  // "百度网盘正在升级中": the service, not the share, is down
};

// The share's data as the page gives it. Every value is text: numbers in
// decimal exactly as written (fs_ids of any length stay exact), strings as
// they are, empty when missing.
struct PageData {
    PageForm form = PageForm::kNone;
    int errnoValue = 0;      // the data's own top-level "errno"; 0 when absent
    std::string shareUk;     // the sharer: "share_uk", or "uk" on pages without it
    std::string visitorUk;   // "uk" when "share_uk" is present: the visitor, "0" anonymous
    std::string shareid;     // "shareid" or "share_id"
    std::string bdstoken;    // the visitor's token; empty when anonymous
    std::string loginstate;  // "0" or "1"; empty on old pages
    std::string sign;        // old pages only; today's come from /share/tplconfig
    std::string timestamp;
    bool hasFileList = false;
    // The top-level items in page order ("file_list" as a bare array or as
    // {"list": […]}), dlink empty; app_id "250528" where the page gives none.
    ShareEntryList items;
};

struct SharePage {
    PageState state = PageState::kNoData;
    PageData data;  // filled for kData
};

// Reads a share page without running any of it. Pages carry other scripts'
// objects too: the share's data is the first object, forms in order, with a
// file list, else the first with the share's members (shareid, share_uk, a
// non-zero errno); objects with neither are skipped. Page data with a file
// list wins over dead-page markers (a file may be called "error-404");
// markers decide when there is none. The data's "title" is not read: on a
// multi-file share it is a virtual path that names nothing we use.
SharePage ReadSharePage(std::string_view page);

// The object that starts at page[open] (a "{"), up to its matching "}",
// stepping over strings in either quote; empty when it never closes.
std::string_view CutObject(std::string_view page, size_t open);

}  // namespace corvane
