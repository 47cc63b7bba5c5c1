#pragma once

// Text, form and picture helpers of the local share service.

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::testing::service_text {

using ojson = nlohmann::ordered_json;

std::string ToLower(std::string text);
std::string Hex64(std::uint64_t value);
std::uint64_t Fnv1a(const std::string& text);
std::string ServiceJson(const ojson& value);
// A captcha picture; the answer, when given, is written on it.
std::string CaptchaPng(const std::string& seed, const std::string& answer = "");
std::multimap<std::string, std::string> ParseForm(const std::string& text);
std::string FormValue(const std::multimap<std::string, std::string>& form, const std::string& key,
                      bool* present = nullptr);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace corvane::testing::service_text
