// The fixed texts of the front end: help and version on standard output,
// the verbose parameter dump on standard error.
#pragma once

#include <string>

namespace trawlbox {

void ShowHelp();
void ShowVersion();
void DumpParameters();

// The texts themselves, as written by the routines above.
std::string HelpText();
std::string VersionText();
std::string ParameterDumpText();

}  // namespace trawlbox
