// The command line: options, positional words and the checks on their
// combination. Fills RunSettings; every problem ends the run through
// QuitProgram (codes 2, 4, 5, 6, 7, 8, 14, 16, 22, 25, 26), and a named
// configuration file is read before returning.
#pragma once

#include <string_view>
#include <vector>

namespace trawlbox {

// Parses the process arguments. The bytes of every password given with a
// login value are overwritten in `argv` once taken, so the process list
// does not show them; argument 0 and the other fields stay as they were.
void parseCmdLine(int argc, char** argv);

// The long option names, in the order the name matching reports them.
std::vector<std::string_view> LongOptionNames();

// The full name of the long option that a typed name (without "--" and any
// "=" part) selects; empty when it is contained in none or in several.
std::string_view MatchLongOption(std::string_view typed);

}  // namespace trawlbox
