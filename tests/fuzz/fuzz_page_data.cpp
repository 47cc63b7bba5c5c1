// The share page reader and the link finder over arbitrary pages and pasted
// texts: no crash, a cut object always starts with "{" and ends with its "}",
// data read from a page is only claimed with a form, and a link taken leads
// to the service's host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "share/page_data.h"
#include "share/share_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const corvane::SharePage page = corvane::ReadSharePage(input);
    if (page.state == corvane::PageState::kData && page.data.form == corvane::PageForm::kNone)
        __builtin_trap();
    if (page.state != corvane::PageState::kData && !page.data.items.empty()) __builtin_trap();
    const size_t open = input.find('{');
    if (open != std::string_view::npos) {
        const std::string_view cut = corvane::CutObject(input, open);
        if (!cut.empty() && (cut.front() != '{' || cut.back() != '}')) __builtin_trap();
    }
    const corvane::ShareLinkParts link = corvane::ParseShareLink(input);
    if (!link.surl.empty() && link.pageUrl.find(link.surl) == std::string::npos) __builtin_trap();
    // A link taken under the default prefix leads to the service's own domain.
    if (corvane::CheckShareLink(input, link, link.password, "https://pan.baidu") ==
        corvane::LinkProblem::kNone) {
        const std::string host = corvane::LinkHost(link.pageUrl);
        if (!host.starts_with("pan.baidu") || !host.ends_with("baidu.com")) __builtin_trap();
    }
    return 0;
}
