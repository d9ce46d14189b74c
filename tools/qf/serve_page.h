// The page of qf serve, its script and its style, built into the tool: the
// server hands out these texts and nothing from the file system.
#pragma once

#include <string_view>

namespace qf {

std::string_view servePageHtml();
std::string_view servePageScript();
std::string_view servePageStyle();

} // namespace qf
