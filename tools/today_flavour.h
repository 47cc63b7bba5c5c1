#pragma once

// Pages and checks of the share service as it behaves today (the "today"
// flavour of a scenario): share data in the newer page forms, dead-share
// pages, and the Referer the verification must carry.

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::testing::today {

// Page forms a scenario can choose.
inline constexpr const char* kPageForms[] = {"locals-data", "locals.mset", "window.locals", "try",
                                             "setData"};
// Dead-share states a scenario can choose.
inline constexpr const char* kDeadPages[] = {"cancelled", "deleted",     "expired",  "forbidden",
                                             "not_found", "maintenance", "errno_117"};

bool IsPageForm(const std::string& form);
bool IsDeadPage(const std::string& state);

// The body of a share page carrying data in form (one of kPageForms), after
// decoy objects of other scripts as real pages have.
std::string DataScript(const nlohmann::ordered_json& data, const std::string& form);
// The body of /share/init for a protected share: the code entry form.
std::string VerifyForm();
// The body of the page of a dead share (state from kDeadPages, not "maintenance").
std::string DeadPageBody(const std::string& state);
// The body of /error/core.html.
std::string MaintenanceBody();

// True when referer is the share's /s/1<surl> page (a query allowed) or its
// /share/init?surl=<surl> address, on any host.
bool RefererNamesShare(const std::string& referer, const std::string& surl);

}  // namespace corvane::testing::today
