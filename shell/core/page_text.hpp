// How a path crosses to the page and back whatever its bytes. A path holds
// what the file system holds, which need not be UTF-8, while the page's
// strings hold Unicode. A byte string that is UTF-8 with no NUL in it, as
// every path of such a file system is, goes to the page as it is. Any other
// goes in the escaped form the command line shows, each backslash doubled
// and each NUL or byte of no character as \xNN, followed by one NUL: no path
// holds a NUL, so it marks the form, and the web view draws none, so the
// page shows the escaped form. The page holds the text without looking
// into it and hands it back as it got it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// The text the page gets for `bytes`.
std::string toPageText(std::string_view bytes);

// The bytes a text from the page stands for: those that toPageText turns
// into `text`, and when there are none (a text that page script made),
// `text` itself.
std::string fromPageText(std::string_view text);

// `value` as JSON text for the page, each of its strings as toPageText
// gives it.
std::string toPageJson(const nlohmann::json& value);

}  // namespace shell
