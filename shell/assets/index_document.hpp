// Puts the shell's scripts at the very top of the page's head.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The document with one <script src="..."> per path, in order, as the first
// children of <head>. A document without a <head> tag gets the scripts right
// after <html> (or the doctype), where the parser opens the head implicitly.
std::string insertHeadScripts(std::string_view document, const std::vector<std::string>& paths);

}  // namespace shell
