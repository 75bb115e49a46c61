// The command line: options, positional words and the checks on their
// combination. Fills RunSettings; every problem ends the run through
// QuitProgram (codes 2, 4, 5, 6, 7, 8, 14, 16, 22), and a named
// configuration file is read before returning.
#pragma once

namespace trawlbox {

// Parses the process arguments. The bytes of every password given with a
// login value are overwritten in `argv` once taken, so the process list
// does not show them; argument 0 and the other fields stay as they were.
void parseCmdLine(int argc, char** argv);

}  // namespace trawlbox
