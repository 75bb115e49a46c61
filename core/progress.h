// The progress line of a long search, for a person at a terminal: one line
// on standard error that rewrites itself ("searched 1,234 of 10,000
// messages, 2 found"), at most ten times a second, cut to the terminal's
// width (read at the start and again after SIGWINCH). It is shown only while
// standard error is a terminal that takes escapes (TERM set, and not
// "dumb"), standard output is not a pipe (which may lead to the same
// terminal), the run is not verbose, and the process is in the terminal's
// foreground process group (checked at each drawing). It is erased before
// anything else reaches the terminal: the exit routine and the writers of
// standard output call ProgressErase first, and SIGINT, SIGTERM and SIGTSTP
// erase it before they take their usual effect. Without a terminal nothing
// of it is ever written.
#pragma once

#include <cstddef>
#include <string>

namespace trawlbox {

// Starts the line for a search of `total` messages when the rules above
// allow it (the signal handlers are set until ProgressStop); otherwise the
// other calls do nothing.
void ProgressStart(std::size_t total, bool verbose);

// The count so far; redraws when the last drawing is 100 ms old.
void ProgressUpdate(std::size_t searched, std::size_t found);

// Clears the line if it is shown (it is drawn again at the next update).
void ProgressErase();

// Clears the line, ends the display and gives the signals back their
// earlier handlers.
void ProgressStop();

// Whether the line is on the screen now.
bool ProgressShown();

// The text of the line: "searched 1,234 of 10,000 messages, 2 found".
std::string ProgressText(std::size_t searched, std::size_t total, std::size_t found);

}  // namespace trawlbox
