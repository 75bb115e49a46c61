/*
 * Runs a Python HTTPS token server as a child process and exchanges state with it through files in
 * a fresh temporary directory. The constructor stores the first refresh token, starts the script
 * and waits for its port; an empty URL means it did not come up. The accessors reread the files at
 * each call, and the destructor ends the child before it deletes the directory.
 */
#include "tests/support/token_endpoint.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace trawlbox::test {

namespace {

// A file that cannot be opened reads as empty text, which lets the constructor poll for the port
// file before it exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& path) {
  std::istringstream in(ReadAll(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TTokenEndpoint::TTokenEndpoint(const TTokenEndpointOptions& options) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array.
  char tmpl[] = "/tmp/trawlbox-endpoint-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  tokensFile_ = options.tokensFile.empty() ? dir_ + "/issued" : options.tokensFile;
  // Written before the spawn, so the server finds a valid token from its start.
  SetValidRefreshToken("rt-first-0123456789");
  const std::string script = std::string(TRAWLBOX_SUPPORT_SOURCE_DIR) + "/scripts/sandbox-token-endpoint.py";
  const std::string portFile = dir_ + "/port";
  std::vector<std::string> args = {"python3",
                                   script,
                                   "127.0.0.1",
                                   options.certFile,
                                   options.keyFile,
                                   dir_,
                                   portFile,
                                   "--tokens",
                                   tokensFile_,
                                   "--expires-in",
                                   std::to_string(options.expiresIn)};
  if (options.rotate) args.push_back("--rotate");
  if (options.echo) args.push_back("--echo");
  if (options.delaySeconds > 0) {
    args.push_back("--delay");
    args.push_back(std::to_string(options.delaySeconds));
  }
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn; the
  // null ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return;
  pid_ = pid;
  // Up to 200 tries 25 ms apart, about 5 seconds. After that url_ stays empty, but pid_ is set and
  // the child is still reaped.
  for (int i = 0; i < 200; ++i) {
    const std::string port = ReadAll(portFile);
    // The newline marks a complete number: "8443\n" gives port 8443, while a half-written "84" is
    // read again.
    if (!port.empty() && port.back() == '\n') {
      url_ = "https://127.0.0.1:" + port.substr(0, port.size() - 1) + "/token";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

TTokenEndpoint::~TTokenEndpoint() {
  // After a failed spawn pid_ is -1, and kill would take that as every process it may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TTokenEndpoint::ValidRefreshToken() const {
  std::string t = ReadAll(dir_ + "/refresh");
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

void TTokenEndpoint::SetValidRefreshToken(const std::string& token) const {
  std::ofstream(dir_ + "/refresh", std::ios::trunc) << token << "\n";
}

std::vector<std::string> TTokenEndpoint::Requests() const { return Lines(dir_ + "/requests"); }

std::vector<std::string> TTokenEndpoint::Issued() const {
  std::vector<std::string> tokens;
  // Without a space, find returns npos and the whole line is the token.
  for (const std::string& line : Lines(tokensFile_)) tokens.push_back(line.substr(0, line.find(' ')));
  return tokens;
}

std::string TokenFileText(const std::string& url, const std::string& refreshToken, const std::string& extra) {
  return "{\"token_endpoint\": \"" + url + "\", \"client_id\": \"trawlbox-test\", \"refresh_token\": \"" +
         refreshToken + "\"" + extra + "}\n";
}

}  // namespace trawlbox::test
