/*
 * Connects the end-to-end tests to their sandbox mail servers and builds the texts they compare
 * with the binary's output. A shared sandbox is found by its directory, from the environment or
 * else a compiled-in path, and is read once per process, so its server must be running before the
 * first test asks for it. Logins, the CA setting and mailbox resets all derive from that
 * directory. A test that needs a server of its own starts and stops one through the same script.
 */
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace trawlbox::e2e {

namespace {

// A variable that is set but empty counts as set, so the fallback is not used.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool CanBindPort(int port) {
  if (::geteuid() == 0) return true;
  std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  // Stays 1024 if the file cannot be opened; then port 995 is refused and 1024 allowed.
  int first = 1024;
  in >> first;
  return port >= first;
}

// Eight hex digits of n, then a fixed eight: Uid(12) is "0000000c6553f100". The letters are lower
// case.
std::string Uid(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08x%08x", n, 1700000000u);
  return buf;
}

// Accepts only one "Reason: " line followed by exactly exitBlock, and returns "" for anything
// else. "Reason: no route\n" before the block gives "no route".
std::string ReasonOf(const std::string& err, const std::string& exitBlock) {
  const std::string prefix = "Reason: ";
  if (err.size() < exitBlock.size() || err.compare(err.size() - exitBlock.size(), exitBlock.size(), exitBlock) != 0)
    return {};
  const std::string head = err.substr(0, err.size() - exitBlock.size());
  if (head.compare(0, prefix.size(), prefix) != 0 || head.back() != '\n') return {};
  const std::string text = head.substr(prefix.size(), head.size() - prefix.size() - 1);
  return text.find('\n') == std::string::npos ? text : std::string();
}

std::string ExitMessage(const std::string& message) { return "\n" + message + "\n\n"; }

namespace {

TSandbox LoadSandbox(const std::string& dir) {
  TSandbox b;
  b.dir = dir;
  if (b.dir.empty()) return b;
  b.address = TrimEnd(ReadFile(b.dir + "/address"));
  b.caFile = b.dir + "/tls/ca.crt";
  b.password = "wonderland";
  return b;
}

// The failure is not fatal and the box is returned regardless, so callers still assert that
// address is not empty.
const TSandbox& Checked(const TSandbox& box) {
  if (box.dir.empty()) ADD_FAILURE() << "no sandbox directory";
  else if (box.address.empty())
    ADD_FAILURE() << "the sandbox server in " << box.dir
                  << " is not running: run these tests through ctest, whose fixture starts it";
  return box;
}

}  // namespace

const TSandbox& TSandbox::Get() {
  static const TSandbox box = LoadSandbox(EnvOr("TRAWLBOX_SANDBOX_DIR", TRAWLBOX_E2E_SANDBOX_DIR));
  return Checked(box);
}

const TSandbox& TSandbox::Query() {
  static const TSandbox box = LoadSandbox(EnvOr("TRAWLBOX_QUERY_SANDBOX_DIR", TRAWLBOX_E2E_QUERY_SANDBOX_DIR));
  return Checked(box);
}

std::string TSandbox::Login(const std::string& user, int port) const {
  return address + "," + user + "," + password + "," + std::to_string(port);
}

std::string TSandbox::Trust() const { return "SSL_CERT_FILE=" + caFile; }

void TSandbox::Reset(const std::string& user) const {
  // Run without a shell, so that no character of a path needs quoting.
  const std::string script = EnvOr("TRAWLBOX_SOURCE_DIR", TRAWLBOX_E2E_SOURCE_DIR) + "/scripts/sandbox-server.sh";
  std::vector<std::string> args = {script, "-d", dir, "reset", user};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // If the spawn fails, -1 remains, which does not read as a normal exit, so the assertion below
  // fails.
  int status = -1;
  if (posix_spawn(&pid, script.c_str(), &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script << " -d " << dir << " reset " << user;
}

std::string TSandbox::Log() const { return ReadFile(dir + "/log/dovecot.log"); }

TOwnSandbox::TOwnSandbox(const std::string& dir, const std::string& options, const std::string& users) : dir_(dir) {
  const std::string script = EnvOr("TRAWLBOX_SOURCE_DIR", TRAWLBOX_E2E_SOURCE_DIR) + "/scripts/sandbox-server.sh";
  stop_ = "'" + script + "' -d '" + dir + "' stop >/dev/null 2>&1";
  // The options stay unquoted so that the shell splits them into separate arguments.
  const std::string cmd =
      "SANDBOX_USERS='" + users + "' '" + script + "' -d '" + dir + "' " + options + " start >/dev/null";
  started_ = std::system(cmd.c_str()) == 0;
  if (started_) address_ = TrimEnd(ReadFile(dir + "/address"));
}

void TOwnSandbox::Stop() {
  if (started_) std::system(stop_.c_str());
  // Makes a second call do nothing.
  started_ = false;
}

std::string TOwnSandbox::Log() const { return ReadFile(dir_ + "/log/dovecot.log"); }

}  // namespace trawlbox::e2e
