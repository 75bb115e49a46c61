#include "core/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/std_streams.h"

namespace trawlbox {

namespace {

using Clock = std::chrono::steady_clock;

// Redraws are at least this far apart.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

struct TProgress {
  bool active = false;
  bool shown = false;
  std::size_t total = 0;
  Clock::time_point last{};
};
TProgress progress;

std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Writes straight to the descriptor: standard error is unbuffered, and a
// terminal takes a short write whole.
void Put(const std::string& s) {
  std::fflush(stderr);
  WriteAll(STDERR_FILENO, s);
}

void Draw(std::size_t searched, std::size_t found) {
  // Carriage return, the text, and erase-to-end-of-line: a shorter text
  // leaves nothing of a longer one behind.
  Put("\r" + ProgressText(searched, progress.total, found) + "\x1b[K");
  progress.shown = true;
  progress.last = Clock::now();
}

}  // namespace

std::string ProgressText(std::size_t searched, std::size_t total, std::size_t found) {
  return "searched " + Grouped(searched) + " of " + Grouped(total) + " messages, " + Grouped(found) + " found";
}

void ProgressStart(std::size_t total, bool verbose) {
  progress = {};
  if (verbose || isatty(STDERR_FILENO) != 1) return;
  progress.active = true;
  progress.total = total;
  Draw(0, 0);
}

void ProgressUpdate(std::size_t searched, std::size_t found) {
  if (!progress.active) return;
  // Erased lines count too: a search that prints many UIDs to the terminal
  // still redraws at most ten times a second.
  if (Clock::now() - progress.last < kRedrawInterval) return;
  Draw(searched, found);
}

void ProgressErase() {
  if (!progress.shown) return;
  Put("\r\x1b[K");
  progress.shown = false;
}

void ProgressStop() {
  ProgressErase();
  progress.active = false;
}

bool ProgressShown() { return progress.shown; }

}  // namespace trawlbox
