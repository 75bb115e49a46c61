/*
 * Loads a secrets file into a TSecret, and replaces one by way of a temporary file and a rename.
 * On the read side the same type, owner and mode check runs twice, on the name and then on the
 * open descriptor, and bytes are read only after both pass. The replacing side does not run that
 * check on the old file. Both report trouble as false with a text in `reason`.
 */
#include "secrets/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace trawlbox {

namespace {

std::string SystemText(int err) { return std::strerror(err); }

std::string ModeText(mode_t mode) {
  char text[8];
  // The mask drops the file type bits: 0100644 prints as 0644.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the file described by `st` is not one to read secrets from; empty
// when it is.
std::string Unsafe(const struct stat& st) {
  // The type is judged first, so a directory is reported as one whatever its owner or mode.
  if (!S_ISREG(st.st_mode)) return NotRegularFile(st.st_mode);
  if (st.st_uid != ::geteuid())
    return "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(::geteuid());
  // Execute bits are not tested: 0640 is refused, 0700 passes.
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0)
    return "mode " + ModeText(st.st_mode) + " lets others read or write it (it must be 0600 or stricter)";
  return {};
}

// "d/f" gives "d", a bare "f" gives ".", and "/f" gives "/" rather than an empty name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string NotRegularFile(mode_t mode) {
  const char* what = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown type";
  return std::string("not a regular file (") + what + ")";
}

bool ReadPrivateFile(const std::string& name, std::size_t maxBytes, TSecret& out, std::string& reason) {
  struct stat st {};
  // Looked at before opening, so that no device is even opened.
  if (::stat(name.c_str(), &st) != 0) {
    reason = SystemText(errno);
    return false;
  }
  if (reason = Unsafe(st); !reason.empty()) return false;
  // O_NONBLOCK keeps the open from hanging if a FIFO took the name since the check; O_NOCTTY keeps
  // a terminal from becoming the controlling one.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    reason = SystemText(errno);
    return false;
  }
  // And again on what was opened: the name may point elsewhere by now.
  if (::fstat(fd, &st) != 0) {
    reason = SystemText(errno);
  } else {
    reason = Unsafe(st);
  }
  if (!reason.empty()) {
    ::close(fd);
    return false;
  }
  // Failures above leave `out` untouched; from here on its former content is gone, and a failure
  // leaves it empty.
  out.Wipe();
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = SystemText(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    out.Append(std::string_view(buf, static_cast<std::size_t>(n)));
    // Tested after the append, so exactly `maxBytes` bytes are accepted and `out` may exceed the
    // limit by up to one buffer before it is wiped.
    if (out.size() > maxBytes) {
      reason = "larger than " + std::to_string(maxBytes) + " bytes";
      ok = false;
      break;
    }
  }
  ::explicit_bzero(buf, sizeof buf);
  ::close(fd);
  if (!ok) out.Wipe();
  return ok;
}

bool ReplacePrivateFile(const std::string& name, std::string_view content, std::string& reason) {
  const std::string folder = FolderOf(name);
  // A rename works only within one filesystem, hence the target's own folder.
  const std::string tempName = folder + "/.trawlbox-XXXXXX";
  std::vector<char> temp(tempName.begin(), tempName.end());
  temp.push_back('\0');
  // mkostemp makes the file 0600 from its first byte.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot create a new file in its folder: " + SystemText(errno);
    return false;
  }
  const char* failed = nullptr;
  std::size_t done = 0;
  while (failed == nullptr && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = "cannot write it";
    else done += static_cast<std::size_t>(n);
  }
  // The umask can strip owner bits at creation; this sets exactly 0600.
  if (failed == nullptr && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) failed = "cannot set its permissions";
  if (failed == nullptr && ::fsync(fd) != 0) failed = "cannot sync it";
  // Saved now because close may change errno.
  int err = failed != nullptr ? errno : 0;
  if (::close(fd) != 0 && failed == nullptr) {
    failed = "cannot close it";
    err = errno;
  }
  // Comes after the sync, so that a crash cannot leave `name` on content that never reached the
  // disk.
  if (failed == nullptr && ::rename(temp.data(), name.c_str()) != 0) {
    failed = "cannot rename the new file into place";
    err = errno;
  }
  if (failed != nullptr) {
    ::unlink(temp.data());
    reason = std::string(failed) + ": " + SystemText(err);
    return false;
  }
  // The rename itself lasts only once the folder is on disk.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place, so a folder that cannot be opened does not turn the
  // result into a failure.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace trawlbox
