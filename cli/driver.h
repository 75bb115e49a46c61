// The main sequence of one run.
#pragma once

namespace trawlbox {

// Parses, dumps when verbose, runs the one action and returns the exit
// status of a normal end (0); failures end the process on the way.
int RunProgram(int argc, char** argv);

}  // namespace trawlbox
