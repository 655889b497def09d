// A bash completion script and a man page, both made from the command table that parses the
// command line, so that neither can drift from it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace brindle::cli {

std::string BashCompletion(const CLI::App& root);

// version: the text for the page's header, e.g. "brindle 4.4.1.2".
std::string ManPage(const CLI::App& root, const std::string& version);

}  // namespace brindle::cli
