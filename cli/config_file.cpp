#include "cli/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"
#include "secrets/private_file.h"
#include "text/limits.h"
#include "text/string_list.h"

namespace trawlbox {

namespace {

enum class TReadResult : std::uint8_t { ok, failed, too_large };

std::string SystemText(int err) { return std::strerror(err); }

// Reads a regular file of at most `maxBytes` into `out`. Never
// blocks: anything but a regular file is refused before it is read (a FIFO
// would wait for a writer, a terminal for a line), and the open itself does
// not wait. `reason` says why when the result is not ok.
TReadResult ReadCapped(const std::string& name, std::size_t maxBytes, std::string& out, std::string& reason) {
  struct stat st {};
  // Looked at before opening, so that no device is even opened.
  if (::stat(name.c_str(), &st) != 0) {
    reason = SystemText(errno);
    return TReadResult::failed;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = NotRegularFile(st.st_mode);
    return TReadResult::failed;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = SystemText(errno);
    return TReadResult::failed;
  }
  // And again on what was opened: the name may point elsewhere by now.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = S_ISREG(st.st_mode) ? SystemText(errno) : NotRegularFile(st.st_mode);
    ::close(fd);
    return TReadResult::failed;
  }
  char buf[8192];
  TReadResult result = TReadResult::ok;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = SystemText(errno);
      result = TReadResult::failed;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > maxBytes) {
      reason = "larger than " + std::to_string(maxBytes) + " bytes";
      result = TReadResult::too_large;
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

void WriteConfigFile() {
  const std::string& target = RunSettings.writeFname;
  if (target.empty()) QuitWithReason(TExitCode::config_unwritable, "no file name", target);
  // Only a regular file is ever replaced: renaming over a device, a FIFO or
  // a socket (such as /dev/null, or /dev/stdout through its link) would put
  // a plain file in its place.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    QuitWithReason(TExitCode::config_unwritable, NotRegularFile(st.st_mode) + ", so it is not replaced", target);

  std::string content;
  content += str_rot47(RunSettings.host) + "\n";
  content += str_rot47(RunSettings.user) + "\n";
  content += str_rot47(RunSettings.pass) + "\n";
  content += str_from_int(RunSettings.port) + "\n";

  // A new file beside the target, private from its first byte, renamed
  // over it.
  std::string reason;
  const bool written = ReplacePrivateFile(target, content, reason);
  WipeString(content);
  if (!written) QuitWithReason(TExitCode::config_unwritable, reason, target);
}

void ReadConfigFile(const TConfigFileLimits& bounds) {
  const std::string& name = RunSettings.configFname;
  std::string data;
  std::string reason;
  switch (ReadCapped(name, bounds.maxBytes, data, reason)) {
    case TReadResult::failed: QuitWithReason(TExitCode::config_unreadable, reason, name);
    case TReadResult::too_large: QuitWithReason(TExitCode::config_corrupted, reason, name);
    case TReadResult::ok: break;
  }
  const TStringList lines = SplitLines(data);
  if (lines.size() != 4)
    QuitWithReason(TExitCode::config_corrupted,
                   std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") + " where 4 are expected",
                   name);
  RunSettings.host = str_rot47(lines[0]);
  RunSettings.user = str_rot47(lines[1]);
  RunSettings.pass = str_rot47(lines[2]);
  RunSettings.port = str_to_int(lines[3]);
}

}  // namespace trawlbox
