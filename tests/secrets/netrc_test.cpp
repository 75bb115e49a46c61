/*
 * Writes small netrc files into a temporary directory and checks what LookUpNetrc finds for a host
 * and login, or why it refuses the file. The first test is a table of file texts and the entry
 * each must yield; the second varies the mode, the kind of file and the size limit. The last one
 * sets NETRC and HOME, checks the file name built from them, and leaves those variables changed
 * for the rest of the process.
 */
#include "secrets/netrc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli_test_support.h"

namespace trawlbox {
namespace {

using testing::TempDir;
using testing::WriteFile;
using TKind = TNetrcLookup::TKind;

// A row that names no login or host asks for alice at pop.example.com; just QuotedLoginWithSpace
// sets its own login.
struct TNetrcCase {
  const char* name;
  std::string text;
  TKind kind;
  std::string secret;  // when found
  std::string user = "alice";
  std::string host = "pop.example.com";
};

TEST(Netrc, ChoosesTheEntryOfHostAndUserElseTheDefault) {
  const std::vector<TNetrcCase> cases = {
      {"OneLine", "machine pop.example.com login alice password s3cret\n", TKind::found, "s3cret"},
      {"DefaultFirstMachineWins", "default login alice password d\nmachine pop.example.com login alice password m\n",
       TKind::found, "m"},
      {"OtherLoginFallsToDefault", "machine pop.example.com login bob password b\ndefault password d\n", TKind::found,
       "d"},
      {"HostLetterCaseFolded", "machine POP.Example.COM\n  login alice\n  password p\n", TKind::found, "p"},
      {"FieldsInAnyOrder", "machine pop.example.com password p login alice", TKind::found, "p"},
      {"TabsAndCrLf", "machine\tpop.example.com\r\nlogin\talice\r\npassword\tp\r\n", TKind::found, "p"},
      {"QuotedValues", "machine pop.example.com login \"alice\" password \"a b\\\"c\\\\d\"\n", TKind::found,
       "a b\"c\\d"},
      {"QuotedLoginWithSpace", "machine pop.example.com login \"al ice\" password p\n", TKind::found, "p", "al ice"},
      {"MacdefBodySkipped",
       "macdef init\nmachine pop.example.com login alice password evil\n\nmachine pop.example.com login alice "
       "password good\n",
       TKind::found, "good"},
      {"CommentLineSkipped", "# machine pop.example.com login alice password evil\ndefault password d\n", TKind::found,
       "d"},
      {"HashInsideAValueKept", "machine pop.example.com login alice password #hash\n", TKind::found, "#hash"},
      {"EntryWithoutPasswordSkipped",
       "machine pop.example.com login alice\nmachine pop.example.com login alice password second\n", TKind::found,
       "second"},
      {"AccountValueIsNoKeyword", "machine pop.example.com account password login alice password p\n", TKind::found,
       "p"},
      {"OtherHostOnly", "machine imap.example.com login alice password x\n", TKind::no_entry, ""},
      {"DefaultOfOtherLogin", "default login bob password b\n", TKind::no_entry, ""},
      {"MachineWithoutValue", "machine", TKind::no_entry, ""},
      {"UnclosedQuote", "machine pop.example.com login alice password \"open", TKind::found, "open"},
      {"Empty", "", TKind::no_entry, ""},
  };
  TempDir dir;
  const std::string file = dir / "netrc";
  for (const TNetrcCase& c : cases) {
    WriteFile(file, c.text);
    ::chmod(file.c_str(), 0600);
    // The mode is set after the write because a new file gets its mode from the umask, commonly
    // 0644, which LookUpNetrc refuses.
    const TNetrcLookup r = LookUpNetrc(file, c.host, c.user);
    EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.reason;
    if (c.kind == TKind::found) {
      EXPECT_EQ(r.secret.View(), c.secret) << c.name;
    }
    if (c.kind == TKind::no_entry) {
      // The reason names the file, host and login that were asked for, so it is put together from
      // the row here and not kept in the table.
      EXPECT_EQ(r.reason, file + " has no entry with a password for machine " + c.host + " and login " + c.user +
                              ", and no default one")
          << c.name;
    }
  }
}

TEST(Netrc, RefusesLooseModesAndWhatIsNoRegularFile) {
  TempDir dir;
  const std::string file = dir / "netrc";
  WriteFile(file, "default password d\n");
  // The owner's bits are free, as 0400 and 0700 pass. One read or write bit for the group or for
  // others is enough to refuse, as 0620 and 0602 show.
  const struct {
    mode_t mode;
    const char* reason;  // empty: accepted
  } modes[] = {
      {0600, ""},
      {0400, ""},
      {0700, ""},
      {0644, "mode 0644 lets others read or write it (it must be 0600 or stricter)"},
      {0620, "mode 0620 lets others read or write it (it must be 0600 or stricter)"},
      {0604, "mode 0604 lets others read or write it (it must be 0600 or stricter)"},
      {0602, "mode 0602 lets others read or write it (it must be 0600 or stricter)"},
  };
  for (const auto& m : modes) {
    ::chmod(file.c_str(), m.mode);
    // The file's default entry names no login, so it matches the made-up "h" and "u" and the
    // result depends on the mode alone.
    const TNetrcLookup r = LookUpNetrc(file, "h", "u");
    if (*m.reason == '\0') {
      EXPECT_EQ(r.kind, TKind::found) << std::oct << m.mode;
    } else {
      EXPECT_EQ(r.kind, TKind::refused) << std::oct << m.mode;
      EXPECT_EQ(r.reason, m.reason);
    }
  }

  ::mkdir((dir / "folder").c_str(), 0700);
  ::symlink((dir / "folder").c_str(), (dir / "link").c_str());
  // The link is followed: the reason speaks of the directory behind it, not of a link.
  TNetrcLookup r = LookUpNetrc(dir / "link", "h", "u");
  EXPECT_EQ(r.kind, TKind::refused);
  EXPECT_EQ(r.reason, "not a regular file (a directory)");

  r = LookUpNetrc(dir / "missing", "h", "u");
  EXPECT_EQ(r.kind, TKind::refused);
  EXPECT_EQ(r.reason, "No such file or directory");

  ::chmod(file.c_str(), 0600);
  // The loop above ended with mode 0602, so 0600 has to be restored for the size to be what
  // refuses the file. The text is 19 bytes long, over the limit of 4.
  r = LookUpNetrc(file, "h", "u", {.maxFileBytes = 4});
  EXPECT_EQ(r.kind, TKind::refused);
  EXPECT_EQ(r.reason, "larger than 4 bytes");
}

TEST(Netrc, FileNameFromNetrcElseHome) {
  ::setenv("NETRC", "/some/where", 1);
  EXPECT_EQ(NetrcFileName(), "/some/where");
  ::setenv("NETRC", "", 1);
  ::setenv("HOME", "/home/al/", 1);
  // An empty NETRC counts as unset. The slash that ends HOME is not doubled: /home/al/ and
  // /home/al give the same name.
  EXPECT_EQ(NetrcFileName(), "/home/al/.netrc");
  ::unsetenv("NETRC");
  ::setenv("HOME", "/home/al", 1);
  EXPECT_EQ(NetrcFileName(), "/home/al/.netrc");
}

}  // namespace
}  // namespace trawlbox
