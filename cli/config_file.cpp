#include "cli/config_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/quit.h"
#include "core/run_settings.h"
#include "core/str_helpers.h"
#include "text/limits.h"
#include "text/string_list.h"

namespace trawlbox {

namespace {

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class ReadResult { ok, failed, tooLarge };

ReadResult ReadCapped(const std::string& name, std::string& out) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::failed;
  char buf[8192];
  ReadResult result = ReadResult::ok;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = ReadResult::failed;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limits::kMaxConfigFileBytes) {
      result = ReadResult::tooLarge;
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

void WriteConfigFile() {
  const std::string& target = RunSettings.writeFname;
  if (target.empty()) QuitProgram(19, target);
  // Only a regular file is ever replaced: renaming over a device, a FIFO or
  // a socket (such as /dev/null, or /dev/stdout through its link) would put
  // a plain file in its place.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) QuitProgram(19, target);

  std::string content;
  content += str_rot47(RunSettings.host) + "\n";
  content += str_rot47(RunSettings.user) + "\n";
  content += str_rot47(RunSettings.pass) + "\n";
  content += str_from_int(RunSettings.port) + "\n";

  // A new file beside the target (same directory, so the rename cannot
  // cross file systems), private from its first byte.
  std::vector<char> temp(target.begin(), target.end());
  const std::string suffix = ".XXXXXX";
  temp.insert(temp.end(), suffix.begin(), suffix.end());
  temp.push_back('\0');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) QuitProgram(19, target);

  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.data(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.data());
    QuitProgram(19, target);
  }
}

void ReadConfigFile() {
  const std::string& name = RunSettings.configFname;
  std::string data;
  switch (ReadCapped(name, data)) {
    case ReadResult::failed: QuitProgram(18, name);
    case ReadResult::tooLarge: QuitProgram(21, name);
    case ReadResult::ok: break;
  }
  const TStringList lines = SplitLines(data);
  if (lines.size() != 4) QuitProgram(21, name);
  RunSettings.host = str_rot47(lines[0]);
  RunSettings.user = str_rot47(lines[1]);
  RunSettings.pass = str_rot47(lines[2]);
  RunSettings.port = str_to_int(lines[3]);
}

}  // namespace trawlbox
