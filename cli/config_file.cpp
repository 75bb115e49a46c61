#include "cli/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"
#include "text/limits.h"
#include "text/string_list.h"

namespace trawlbox {

namespace {

enum class TReadResult : std::uint8_t { ok, failed, too_large };

// What a file that is not a regular one is, for a reason line.
std::string NotRegular(mode_t mode) {
  const char* what = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown type";
  return std::string("not a regular file (") + what + ")";
}

std::string SystemText(int err) { return std::strerror(err); }

// Reads a regular file of at most kMaxConfigFileBytes into `out`. Never
// blocks: anything but a regular file is refused before it is read (a FIFO
// would wait for a writer, a terminal for a line), and the open itself does
// not wait. `reason` says why when the result is not ok.
TReadResult ReadCapped(const std::string& name, std::string& out, std::string& reason) {
  struct stat st {};
  // Looked at before opening, so that no device is even opened.
  if (::stat(name.c_str(), &st) != 0) {
    reason = SystemText(errno);
    return TReadResult::failed;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = NotRegular(st.st_mode);
    return TReadResult::failed;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = SystemText(errno);
    return TReadResult::failed;
  }
  // And again on what was opened: the name may point elsewhere by now.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = S_ISREG(st.st_mode) ? SystemText(errno) : NotRegular(st.st_mode);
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
    if (out.size() > limits::kMaxConfigFileBytes) {
      reason = "larger than " + std::to_string(limits::kMaxConfigFileBytes) + " bytes";
      result = TReadResult::too_large;
      break;
    }
  }
  ::close(fd);
  return result;
}

// The folder part of `path`, its final slash included ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

[[noreturn]] void WriteFailed(const std::string& target, const std::string& step, int err) {
  QuitWithReason(TExitCode::config_unwritable, step + ": " + SystemText(err), target);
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
    QuitWithReason(TExitCode::config_unwritable, NotRegular(st.st_mode) + ", so it is not replaced", target);

  std::string content;
  content += str_rot47(RunSettings.host) + "\n";
  content += str_rot47(RunSettings.user) + "\n";
  content += str_rot47(RunSettings.pass) + "\n";
  content += str_from_int(RunSettings.port) + "\n";

  // A new file beside the target (same folder, so the rename cannot cross
  // file systems), private from its first byte. Its name is short and its
  // own, so that a target name of any legal length leaves room for it.
  const std::string tempName = FolderOf(target) + ".trawlbox-XXXXXX";
  std::vector<char> temp(tempName.begin(), tempName.end());
  temp.push_back('\0');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) WriteFailed(target, "cannot create a new file in its folder", errno);

  // The steps on the new file; the first that fails is the reason.
  const char* failed = nullptr;
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) failed = "cannot set its permissions";
  else if (WriteAll(fd, content) != 0) failed = "cannot write it";  // errno is left by the write
  else if (::fsync(fd) != 0) failed = "cannot sync it";
  int err = failed != nullptr ? errno : 0;
  if (::close(fd) != 0 && failed == nullptr) {
    failed = "cannot close it";
    err = errno;
  }
  if (failed == nullptr && ::rename(temp.data(), target.c_str()) != 0) {
    failed = "cannot rename the new file into place";
    err = errno;
  }
  if (failed != nullptr) {
    ::unlink(temp.data());
    WriteFailed(target, failed, err);
  }
}

void ReadConfigFile() {
  const std::string& name = RunSettings.configFname;
  std::string data;
  std::string reason;
  switch (ReadCapped(name, data, reason)) {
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
