// The binary end to end: command lines with their exit status and the exact
// bytes on standard output and standard error. No case here reaches the
// mailbox actions except where noted, so none of them connects anywhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "core/str_helpers.h"
#include "tests/support/cli_test_support.h"

namespace trawlbox {
namespace {

using testing::ReadFile;
using testing::RunBinary;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

// The raw string starts right after the opening parenthesis, so the expected output begins with an
// empty line, and it ends with one too. It is compared byte for byte: the blanks at the end of the
// "--version" and "go to" lines count, and an editor that strips trailing blanks would make every
// help case fail.
const char kHelp[] = R"(
trawlbox {<searchstr>|<uid>}
    -a | --action  {find | view | delete}
         --bearer  Password is an OAuth 2.0 access token
    -c | --config  <fname>
    -d             Same as --action delete
    -f | --from    <str>
    -h | --help
    -l | --login   <host>,<user>,<pass>[,<port>]
    -m | --maxsize <kb>
         --out     {uid | tsv | json}
         --query   <expr>
    -r | --range   {first | all}
    -s | --subject <str>
    -t | --to      <str>
    -v             Same as --action view
         --verbose Enable debugging
         --version 
    -w | --write   <fname>

Searches email on a POP server for <searchStr> in subject or body.
If found, returns <uid> (unique identifier) of message. If not found
prints nothing.

Additional criteria --from, --to, and --subject can be used, further filtering
possible candidate messages.

All criteria strings are case insensitive.

--action find is default. view or delete can be used instead on a single <uid>.

--range first is default and returns only first matching message. All returns
all matching messages.

--maxsize 10 is default and reads only the first 10K bytes of each message.
This reduces time spent downloading messages with large attachments.

Typically --login must be supplied. --login and --write will create
config file. Then --config can be used instead of --login.

Examples:

trawlbox -l pop.example.com,alice@example.com,password,995 abc
    Search mbx for msg with "abc" in subject or body.
trawlbox -l pop.example.com,alice@example.com,password,995 --write gmail.cfg
    Create config file with login parameters. SECURE this file!
trawlbox -c gmail.cfg -f bob --range all
    Finds all messasges from "bob"
trawlbox -c gmail.cfg -f bob -t alfred -s "big subject" crackers
    Finds message from bob AND to alfred AND with subject "big subject"
    and body with "crackers".
trawlbox -c gmail.cfg
    Matches first message found (no criteria)
trawlbox -f cfg.cfg --range=all
    Matches all messages (no criteria)

For more information on trawlbox, go to 
  https://trawlbox.example.org/docs/

)";

// The verbose parameter dump, field by field.
struct Dump {
  // The initial values are what the dump is expected to show for options not given, so a test sets
  // just the fields its command line changes.
  std::string SearchStr, configFname, host, user;
  // Only whether a password was parsed. The dump prints eight asterisks whatever its length, so a
  // test using this cannot tell one password from another.
  bool pass = false;
  std::string port = "110", action = "find_action", fromaddr, toaddr, subject;
  std::string range = "range_first", writeFname, maxSize = "10";
  bool bearer = false;

  // Labels, spacing and spelling have to match the binary's output exactly. The verbose, query and
  // out lines are fixed text: the dump is expected only with --verbose, and none of the cases that
  // compare it passes --query or --out. A case that does would need new fields here.
  std::string Text() const {
    return "\nParsed Paramters:\n"
           "  SearchStr:               " +
           SearchStr +
           "\n"
           "  configFname:             " +
           configFname +
           "\n"
           "  host:                    " +
           host +
           "\n"
           "  user:                    " +
           user +
           "\n"
           "  pass:                    " +
           (pass ? "********" : "") +
           "\n"
           "  port:                    " +
           port +
           "\n"
           "  action:                  " +
           action +
           "\n"
           "  fromaddr:                " +
           fromaddr +
           "\n"
           "  toaddr:                  " +
           toaddr +
           "\n"
           "  subject:                 " +
           subject +
           "\n"
           "  range :                  " +
           range +
           "\n"
           "  writeFname:              " +
           writeFname +
           "\n"
           "  verbose:                 TRUE\n"
           "  maxSize                  " +
           maxSize +
           "\n"
           "  bearer:                  " +
           (bearer ? "TRUE" : "FALSE") +
           "\n"
           "  query:                   \n"
           "  out:                     uid\n\n";
  }
};

// Help is parsed as an action of its own, so it replaces the default find_action in the dump.
// Callers get a copy and may change further fields.
Dump HelpDump() {
  Dump d;
  d.action = "help_action";
  return d;
}

// Frames a message as the binary prints it on standard error: an empty line before it and one
// after it.
std::string Err(const std::string& message) { return "\n" + message + "\n\n"; }
// The same, after the reason line of a failure outside the tool.
std::string Err(const std::string& message, const std::string& reason) {
  // The reason comes before the empty line that opens the message: Err("a", "b") gives "Reason:
  // b\n\na\n\n".
  return "Reason: " + reason + "\n" + Err(message);
}
// The blank before the line break is part of the expected bytes. This text goes with exit status
// 2, where the option parser's own complaint is expected on standard output and this one on
// standard error.
const std::string kCode2 = Err("One of the arguments is missing required subparm. ");
// Shared by two kinds of failure: a --login value that cannot be split into usable fields, and a
// command line that ends up without a complete login.
const std::string kCode22 = Err("--login parameters wrong. Use -h for help.");

// One command line and everything it must produce. RunTable compares both output streams in full,
// so an empty string means that the stream must stay empty.
struct Case {
  std::vector<std::string> args;  // "@D" stands for the test's directory
  int status;
  std::string out, err;
};

// Replaces each "@D" by the directory: with "/tmp/x", " @D/a.cfg " becomes " /tmp/x/a.cfg " and
// keeps its outer blanks. The search goes on behind the inserted text, so a directory name that
// itself contains "@D" is not expanded again and cannot make the loop endless.
std::string Subst(std::string s, const std::string& dir) {
  for (auto p = s.find("@D"); p != std::string::npos; p = s.find("@D", p + dir.size())) s.replace(p, 2, dir);
  return s;
}

// Runs the cases in order, each in a process of its own. The placeholder is replaced in the
// arguments and in both expected texts, so messages that quote a path can be written in the table
// as well. Cases that depend on "@D" must pass the directory, because the default replaces it with
// nothing.
void RunTable(const std::vector<Case>& cases, const std::string& dir = "") {
  for (const auto& c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const auto& a : c.args) {
      args.push_back(Subst(a, dir));
      // Brackets make blanks and empty arguments visible in a failure message; an empty argument
      // shows as " []".
      shown += " [" + args.back() + "]";
    }
    const RunResult r = RunBinary(args);
    // EXPECT rather than ASSERT, so a failing case does not hide the results of those after it.
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.out, Subst(c.out, dir)) << shown;
    EXPECT_EQ(r.err, Subst(c.err, dir)) << shown;
  }
}

TEST(Binary, HelpText) {
  // Guards the literal itself: a line lost or added while editing it stops the test here, before
  // the table reports the same mistake many times over.
  ASSERT_EQ(std::count(std::begin(kHelp), std::end(kHelp), '\n'), 59);
  Dump maxDump = HelpDump();
  maxDump.maxSize = "20";
  Dump bearerDump = HelpDump();
  bearerDump.bearer = true;
  // A long option may be shortened to any part that fits one name only, not just its beginning:
  // "--bose" finds verbose and "--arer" finds bearer. Short options may be bundled, so "-hm20" is
  // -h followed by -m with the value 20. Help goes to standard output and the dump to standard
  // error, whichever order the options come in.
  RunTable({
      {{"-h"}, 0, kHelp, ""},
      {{"--help"}, 0, kHelp, ""},
      {{"--hel"}, 0, kHelp, ""},
      {{"-h", "--verbose"}, 0, kHelp, HelpDump().Text()},
      {{"--bose", "-h"}, 0, kHelp, HelpDump().Text()},
      // The checks are skipped for help: no login is needed.
      {{"-h", "-v", "-d", "-w", "x.cfg", "-h"}, 0, kHelp, ""},
      {{"--uid", "123", "-h"}, 0, kHelp, ""},
      {{"--to", "x", "-h"}, 0, kHelp, ""},
      {{"--maxsize=20", "--verbose", "-h"}, 0, kHelp, maxDump.Text()},
      {{"-m", "20", "--verbose", "-h"}, 0, kHelp, maxDump.Text()},
      {{"-hm20", "--verbose"}, 0, kHelp, maxDump.Text()},
      {{"--bearer", "--verbose", "-h"}, 0, kHelp, bearerDump.Text()},
      {{"--bea", "--verbose", "-h"}, 0, kHelp, bearerDump.Text()},
      {{"--arer", "--verbose", "-h"}, 0, kHelp, bearerDump.Text()},
  });
}

// A query that does not parse, and an --out value that is none of the
// forms, end before any login; the query's reason names the column.
TEST(Binary, QueryAndOutErrors) {
  // The value may be attached to -l. The login is complete here, so the failures below can come
  // only from the query or the output form.
  const std::string login = "-lh,u,p,1";
  // Columns count from 1. In "from:anna label:inbox" the first term takes columns 1 to 9 and the
  // blank column 10, so the error is at 11. For "(x OR", five characters long, column 6 is the
  // place just past the end, as is column 3 for two blanks. The case with -h shows that the query
  // is parsed even when only help is asked for.
  RunTable({
      {{login, "--query", "from:anna label:inbox"},
       25,
       "",
       "Reason: column 11: expected one of the operators from: to: cc: subject: body: header:NAME: after: before: "
       "older_than: newer_than: larger: smaller: has:attachment filename: type: (label: is none)\n"
       "\nUnable to parse --query subparm: from:anna label:inbox\n\n"},
      {{login, "--qu=(x OR", "-h"},
       25,
       "",
       "Reason: column 6: expected a term after OR\n\nUnable to parse --query subparm: (x OR\n\n"},
      {{login, "--query", "  "},
       25,
       "",
       "Reason: column 3: expected a term\n\nUnable to parse --query subparm:   \n\n"},
      {{login, "--out", "xml"}, 26, "", "\nUnable to parse --out subparm: xml\n\n"},
      {{login, "--ou="}, 26, "", "\nUnable to parse --out subparm: \n\n"},
  });
}

TEST(Binary, VersionText) {
  // The build's date and time differ from build to build, so only their form and ranges are
  // checked. regex_match has to cover the whole output, which means that extra text before or
  // after the version line fails too.
  const std::regex version(
      "\ntrawlbox Version 1\\.0\\.0\\. Compiled on "
      "20[0-9]{2}/(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.\n\n");
  Dump d;
  d.action = "version_action";
  // "vers" and "sion" each fit version alone. One letter less would not do: "ver" also fits
  // verbose, and "ion" also fits action, and both are rejected as ambiguous in
  // OptionParserRejections.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--vers"}, {"--sion"}}) {
    const RunResult r = RunBinary(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, version)) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const RunResult r = RunBinary({"--version", "--verbose"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, version)) << r.out;
  EXPECT_EQ(r.err, d.Text());
}

TEST(Binary, OptionParserRejections) {
  // Each parser failure gives a specific line on standard output and the general message on
  // standard error. A shortened name is resolved before its argument is judged: "--verb=" is
  // reported as "--verbose", while "--ver=1" is already ambiguous. Values are checked as their
  // option is reached, which is why "-m bad -x" ends with 14 and "-x -m bad" with 2.
  RunTable({
      {{"-x"}, 2, "trawlbox: illegal option -- x\n", kCode2},
      {{"-hx"}, 2, "trawlbox: illegal option -- x\n", kCode2},
      {{"-:"}, 2, "trawlbox: illegal option -- :\n", kCode2},
      {{"-V"}, 2, "trawlbox: illegal option -- V\n", kCode2},
      {{"-l"}, 2, "trawlbox: option requires an argument -- l\n", kCode2},
      {{"-h", "-m"}, 2, "trawlbox: option requires an argument -- m\n", kCode2},
      {{"--ver"}, 2, "trawlbox: option \"ver\" is ambiguous\n", kCode2},
      {{"--ion"}, 2, "trawlbox: option \"ion\" is ambiguous\n", kCode2},
      {{"--ver=1"}, 2, "trawlbox: option \"ver\" is ambiguous\n", kCode2},
      // Names are matched as typed, letter case included.
      {{"--HELP"}, 2, "trawlbox unrecognized option \"--HELP\"\n", kCode2},
      {{"--Ver=1"}, 2, "trawlbox unrecognized option \"--Ver\"\n", kCode2},
      {{"--Subj", "x"}, 2, "trawlbox unrecognized option \"--Subj\"\n", kCode2},
      {{"--foo"}, 2, "trawlbox unrecognized option \"--foo\"\n", kCode2},
      {{"--Foo=bar"}, 2, "trawlbox unrecognized option \"--Foo\"\n", kCode2},
      {{"--help=3"}, 2, "trawlbox: option \"--help\" doesn't allow an argument\n", kCode2},
      {{"--verb="}, 2, "trawlbox: option \"--verbose\" doesn't allow an argument\n", kCode2},
      {{"--bearer=yes"}, 2, "trawlbox: option \"--bearer\" doesn't allow an argument\n", kCode2},
      {{"--er"}, 2, "trawlbox: option \"er\" is ambiguous\n", kCode2},
      {{"--to"}, 2, "trawlbox: option to requires an argument\n", kCode2},
      {{"--log"}, 2, "trawlbox: option login requires an argument\n", kCode2},
      // The first failing option ends the run: later ones are not looked at.
      {{"-x", "-m", "bad"}, 2, "trawlbox: illegal option -- x\n", kCode2},
      {{"-m", "bad", "-x"}, 14, "", Err("Unable to parse --maxsize subparm: bad")},
      {{"-h", "-m", "x"}, 14, "", Err("Unable to parse --maxsize subparm: x")},
  });
}

TEST(Binary, OptionValueRejections) {
  // The --maxsize limit follows from the multiplication by 1000: 2147483 gives 2147483000, which
  // fits a signed 32-bit integer, while 2147484 gives 2147484000, above the maximum of 2147483647.
  // 4294967306 is 2^32 + 10 and would turn into a plausible 10 if it were cut to 32 bits. For
  // --login, three or four fields are accepted; a trailing comma makes an empty fourth field,
  // which fails as a port with status 5 instead of falling back to the default.
  RunTable({
      {{"-u", "123"}, 4, "", Err("parseCmdLine case out of range: u(117)")},
      {{"-u123"}, 4, "", Err("parseCmdLine case out of range: u(117)")},
      {{"-m", "2x"}, 14, "", Err("Unable to parse --maxsize subparm: 2x")},
      {{"-m2x"}, 14, "", Err("Unable to parse --maxsize subparm: 2x")},
      {{"--maxsize="}, 14, "", Err("Unable to parse --maxsize subparm: ")},
      {{"-m", "+5"}, 14, "", Err("Unable to parse --maxsize subparm: +5")},
      {{"-m", "1.5"}, 14, "", Err("Unable to parse --maxsize subparm: 1.5")},
      // Beyond 32 bits, and past what 32 bits hold once multiplied by 1000.
      {{"-m", "99999999999"}, 14, "", Err("Unable to parse --maxsize subparm: 99999999999")},
      {{"-m", " 4294967306 "}, 14, "", Err("Unable to parse --maxsize subparm:  4294967306 ")},
      {{"-m", "2147484"}, 14, "", Err("Unable to parse --maxsize subparm: 2147484")},
      {{"-m", "-2147484"}, 14, "", Err("Unable to parse --maxsize subparm: -2147484")},
      {{"-r", " all"}, 16, "", Err("Range subparm incorrect:  all")},
      {{"--range", "every"}, 16, "", Err("Range subparm incorrect: every")},
      {{"--action", "show"}, 6, "", Err("Incorrect --action: show")},
      {{"-a", " view"}, 6, "", Err("Incorrect --action:  view")},
      {{"-a", ""}, 6, "", Err("Incorrect --action: ")},
      {{"-l", "h,u"}, 22, "", kCode22},
      {{"-l", "h,u,p,1,2"}, 22, "", kCode22},
      {{"-l", ""}, 22, "", kCode22},
      {{"-l", "h,u,'''"}, 22, "", kCode22},
      {{"-l", "h,u,p,abc"}, 5, "", Err("--login port must be numeric.")},
      {{"-l", "h,u,p,"}, 5, "", Err("--login port must be numeric.")},
      {{"-l", "h,u,p,+1"}, 5, "", Err("--login port must be numeric.")},
      // Line breaks would inject POP3 commands and break the file.
      {{"-l", "h\r,u,p"}, 22, "", kCode22},
      {{"-l", "h,u\n,p"}, 22, "", kCode22},
      {{"-l", "h,u,p\nDELE 1"}, 22, "", kCode22},
  });
}

TEST(Binary, CombinationChecks) {
  // View and delete need something to act on, and a search string of blanks counts as none. "View"
  // and "DELETE" end with this status and not with 6, which shows that the action's letter case
  // does not matter.
  const std::string code7 = Err("You must specify a string or UID to find.");
  // The order of the checks shows in the statuses: "-dv" has no login either, yet ends with 7, so
  // the search string is checked first. --write needs --login and does not take its values from
  // --config, and an empty --config name counts as not given.
  RunTable({
      {{"-dv"}, 7, "", code7},
      {{"-vd"}, 7, "", code7},
      {{"--action", "View"}, 7, "", code7},
      {{"-a", "DELETE", "-l", "h,u,p"}, 7, "", code7},
      {{"-v", " "}, 7, "", code7},
      {{"-l", "h,u,p", "-c", "x.cfg"}, 8, "", Err("You cannot specify --config and --login together")},
      {{"-c", "x.cfg", "--login=h,u,p"}, 8, "", Err("You cannot specify --config and --login together")},
      {{}, 22, "", kCode22},
      {{"abc"}, 22, "", kCode22},
      {{"-l", "h,,p"}, 22, "", kCode22},
      {{"-l", ",u,p"}, 22, "", kCode22},
      {{"-l", "h,u,"}, 22, "", kCode22},
      {{"-l", "h,u,''"}, 22, "", kCode22},
      {{"-w", "x.cfg"}, 22, "", kCode22},
      {{"--write", "x.cfg"}, 22, "", kCode22},
      {{"-w", "x.cfg", "-c", "y.cfg"}, 22, "", kCode22},
      {{"-a", "find", "-c", ""}, 22, "", kCode22},
  });
}

TEST(Binary, VerboseFailureAddsTheExitCodeLine) {
  // The exit code line appears only if --verbose was reached before the failure. In the first case
  // it was, but the value of -m fails before any parameter dump is printed. In the second, "-x"
  // ends the parsing while verbose is still off, so the output is the plain one.
  RunTable({
      {{"--verbose", "-m", "x"},
       14,
       "",
       Err("Unable to parse --maxsize subparm: x") + "  Exiting with exitcode set to 14\n"},
      {{"-x", "--verbose"}, 2, "trawlbox: illegal option -- x\n", kCode2},
  });
}

// GoogleTest builds a new fixture object for each test, so each one starts with a directory of its
// own and the exact listings from Entries are not disturbed by other tests.
class ConfigFileRun : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Path(const std::string& name) { return dir / name; }
  // Keeps the permission bits along with set-user-ID, set-group-ID and sticky, and drops the file
  // type. A failed stat gives 0, so a file that was not created fails a comparison with 0600
  // instead of passing unnoticed.
  mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The names are sorted because directory iteration has no defined order. Tests compare the whole
  // list, so a temporary file left behind by the binary shows up as an extra name.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ConfigFileRun, WriteStoresRot47LinesWithMode0600) {
  Dump d;
  d.host = "pop.example.com";
  d.user = "bob@example.com";
  d.pass = true;
  d.port = "995";
  d.action = "write_action";
  // The placeholder stays in the dump text until RunTable replaces it. The argument has blanks
  // around the name and this value has none, so the case also checks that they are trimmed.
  d.writeFname = "@D/a.cfg";
  RunTable(
      {{{"-l", " pop.example.com , bob@example.com ,'p w,d', 995", "--verbose", "-w", " @D/a.cfg "}, 0, "", d.Text()}},
      dir.path());
  const std::string cfg = Path("a.cfg");
  // Host, user and password are stored in ROT47, which moves each printable ASCII character except
  // the blank by 47 places: "p w,d" becomes "A H[5" with its blank unchanged. The port is stored
  // as it is. The quotes keep the comma inside the password and are not stored themselves.
  EXPECT_EQ(ReadFile(cfg), "A@A]6I2>A=6]4@>\n3@3o6I2>A=6]4@>\nA H[5\n995\n");
  EXPECT_EQ(Mode(cfg), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.cfg"});

  // --bearer changes nothing in the file: the token is the password line.
  RunTable({{{"-l", " pop.example.com , bob@example.com ,'p w,d', 995", "--bearer", "-w", "@D/t.cfg"}, 0, "", ""}},
           dir.path());
  EXPECT_EQ(ReadFile(Path("t.cfg")), ReadFile(cfg));
  ASSERT_EQ(::unlink(Path("t.cfg").c_str()), 0);

  // Three fields keep the default port; --write behaves as -w.
  RunTable({{{"--login", "h,u,p", "--write", "@D/b.cfg"}, 0, "", ""}}, dir.path());
  EXPECT_EQ(ReadFile(Path("b.cfg")), "9\nF\nA\n110\n");
}

TEST_F(ConfigFileRun, WriteReplacesAnExistingFileAndForces0600) {
  const std::string cfg = Path("old.cfg");
  // The old text is longer than the new one, so writing over it without cutting it off would leave
  // a tail that the comparison below finds.
  WriteFile(cfg, "old contents that are longer than the new ones\n");
  // A mode other than 0600 is set first, to show that the result does not take over the
  // permissions of the file it replaces.
  ASSERT_EQ(::chmod(cfg.c_str(), 0644), 0);
  RunTable({{{"-l", "h,u,p,1", "-w", "@D/old.cfg"}, 0, "", ""}}, dir.path());
  EXPECT_EQ(ReadFile(cfg), "9\nF\nA\n1\n");
  EXPECT_EQ(Mode(cfg), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"old.cfg"});
}

TEST_F(ConfigFileRun, WriteTakesEveryNameTheFileSystemTakes) {
  // The new file's name is its own, so the longest names work too, new or
  // replacing a file.
  for (const std::size_t length : {249u, 255u}) {
    const std::string name(length, 'n');
    // The first run creates the file and the second replaces it. Only the port differs, so the "2"
    // read back proves that the second write took effect.
    RunTable({{{"-l", "h,u,p,1", "-w", "@D/" + name}, 0, "", ""}}, dir.path());
    RunTable({{{"-l", "h,u,p,2", "-w", "@D/" + name}, 0, "", ""}}, dir.path());
    EXPECT_EQ(ReadFile(Path(name)), "9\nF\nA\n2\n");
    EXPECT_EQ(Mode(Path(name)), 0600u);
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
    // Clears the directory for the next length, whose listing must hold a single name again.
    std::filesystem::remove(Path(name));
  }
}

TEST_F(ConfigFileRun, WriteFailureEndsWithCode19AndLeavesNoTrace) {
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
  WriteFile(Path("sub/keep"), "x");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  // One character more than the 255 that common Linux file systems allow in a name.
  const std::string tooLong(256, 'n');
  RunTable(
      {
          {{"-l", "h,u,p", "-w", "@D/sub"},
           19,
           "",
           Err("Unable to write config file @D/sub", "not a regular file (a directory), so it is not replaced")},
          // Not a regular file: left in place, never replaced by one.
          {{"-l", "h,u,p", "-w", "@D/fifo"},
           19,
           "",
           Err("Unable to write config file @D/fifo", "not a regular file (a FIFO), so it is not replaced")},
          {{"-l", "h,u,p", "-w", "@D/missing/a.cfg"},
           19,
           "",
           Err("Unable to write config file @D/missing/a.cfg",
               "cannot create a new file in its folder: No such file or directory")},
          {{"-l", "h,u,p", "-w", " "}, 19, "", Err("Unable to write config file ", "no file name")},
          // The new file is written, then cannot take the name: removed.
          {{"-l", "h,u,p", "-w", "@D/" + tooLong},
           19,
           "",
           Err("Unable to write config file @D/" + tooLong,
               "cannot rename the new file into place: File name too long")},
      },
      dir.path());
  // Only what the test itself created may be left: neither the target nor a half-finished new file
  // from any of the five failures.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "sub"}));
  EXPECT_EQ(ReadFile(Path("sub/keep")), "x");
  struct stat st {};
  ASSERT_EQ(::stat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ConfigFileRun, WriteIntoUnwritableDirectoryKeepsTheOldFile) {
  ASSERT_EQ(::mkdir(Path("ro").c_str(), 0700), 0);
  const std::string target = Path("ro/a.cfg");
  WriteFile(target, "old\n");
  // Without write permission no entry can be created in or removed from the directory, though its
  // files can still be reached. The permissions of the old file itself do not matter for this
  // failure.
  ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
  RunResult r;
  if (::geteuid() == 0) {
    // The superuser may write into any directory: this run drops to nobody,
    // who may pass through the test directory but not write into "ro". The
    // build tree may lie where nobody cannot go (under /root, in a 0700
    // folder), so nobody runs a copy of the binary in the test directory.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string bin = Path("trawlbox");
    std::filesystem::copy_file(testing::BinaryPath(), bin);
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    r = testing::RunInChild([&] {
      // The group has to be changed first: once the user ID is no longer root, the process may not
      // change its group. Status 98 means that the change of user failed and leads to a skip
      // below, while 97 means that the binary could not be started and fails the check for 19.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(98);
      std::string a0 = "trawlbox", a1 = "-l", a2 = "h,u,p", a3 = "-w", a4 = target;
      char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
      ::execv(bin.c_str(), argv);
      ::_exit(97);
    });
    // The copy has to go before the listing below, which expects "ro" alone.
    std::filesystem::remove(bin);
    if (r.status == 98) GTEST_SKIP() << "running as root, but cannot drop to the user nobody";
  } else {
    r = RunBinary({"-l", "h,u,p", "-w", target});
  }
  EXPECT_EQ(r.status, 19);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            Err("Unable to write config file " + target, "cannot create a new file in its folder: Permission denied"));
  EXPECT_EQ(ReadFile(target), "old\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"ro"});
  ::chmod(Path("ro").c_str(), 0700);
}

TEST_F(ConfigFileRun, ReadFailures) {
  WriteFile(Path("empty.cfg"), "");
  WriteFile(Path("three.cfg"), "9\nF\nA\n");
  // The empty line at the end counts as a fifth line and is not ignored, whereas the single line
  // without a line break in one.cfg still counts as one.
  WriteFile(Path("five.cfg"), "9\nF\nA\n110\n\n");
  WriteFile(Path("one.cfg"), "9");
  // 10 bytes of valid lines and 70000 blanks, so 70010 bytes in all. The blanks would also make a
  // fifth line, but the size is what gets reported.
  WriteFile(Path("big.cfg"), "9\nF\nA\n110\n" + std::string(70000, ' '));
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // binary that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  RunTable(
      {
          {{"-c", "@D/none.cfg"}, 18, "", Err("Unable to access config file @D/none.cfg", "No such file or directory")},
          {{"-c", " @D/none.cfg "},
           18,
           "",
           Err("Unable to access config file @D/none.cfg", "No such file or directory")},
          {{"-c", "@D"}, 18, "", Err("Unable to access config file @D", "not a regular file (a directory)")},
          // Neither is waited on or read.
          {{"-c", "@D/fifo"}, 18, "", Err("Unable to access config file @D/fifo", "not a regular file (a FIFO)")},
          {{"-c", "/dev/zero"},
           18,
           "",
           Err("Unable to access config file /dev/zero", "not a regular file (a character device)")},
          {{"-c", "@D/empty.cfg"},
           21,
           "",
           Err("File @D/empty.cfg appears to be corrupted.", "0 lines where 4 are expected")},
          {{"-c", "@D/three.cfg"},
           21,
           "",
           Err("File @D/three.cfg appears to be corrupted.", "3 lines where 4 are expected")},
          {{"-c", "@D/five.cfg"},
           21,
           "",
           Err("File @D/five.cfg appears to be corrupted.", "5 lines where 4 are expected")},
          {{"-c", "@D/one.cfg"},
           21,
           "",
           Err("File @D/one.cfg appears to be corrupted.", "1 line where 4 are expected")},
          {{"-c", "@D/big.cfg"}, 21, "", Err("File @D/big.cfg appears to be corrupted.", "larger than 65536 bytes")},
          // The file is read only after the checks, and not for help.
          {{"-c", "@D/none.cfg", "-v"}, 7, "", Err("You must specify a string or UID to find.")},
          {{"-c", "@D/none.cfg", "-h"}, 0, kHelp, ""},
      },
      dir.path());
}

// This run goes on to the mailbox actions after the dump, with a host and
// port where nothing listens; only the dump at the start of standard error
// is looked at.
TEST_F(ConfigFileRun, DumpShowsTheValuesReadFromTheFile) {
  const std::string cfg = Path("a.cfg");
  // Lines ending in carriage return and line feed have to be accepted, and the carriage return
  // must not become part of a value. ROT47 is its own inverse, so the function that decodes also
  // encodes; the port stays plain.
  WriteFile(cfg,
            str_rot47("127.0.0.1") + "\r\n" + str_rot47("bob@example.com") + "\r\n" + str_rot47("pw") + "\r\n1\r\n");
  Dump d;
  d.configFname = cfg;
  d.host = "127.0.0.1";
  d.user = "bob@example.com";
  d.pass = true;
  d.port = "1";
  d.range = "range_all";
  d.fromaddr = "bob";
  d.SearchStr = "big subject";
  // The two trailing arguments are joined by one blank into the search string "big subject".
  const RunResult r = RunBinary({"-c", cfg, "--verbose", "-f", "bob", "--range", "all", "big", "subject"});
  EXPECT_NE(r.status, 0);
  // If standard error is shorter than the dump, substr returns what there is and the comparison
  // fails without an exception.
  EXPECT_EQ(r.err.substr(0, d.Text().size()), d.Text());
  EXPECT_EQ(r.out, "");
}

TEST_F(ConfigFileRun, WrittenFileReadsBackThroughTheDump) {
  // Blanks inside an unquoted password are accepted. The reading run below can only confirm that
  // some password came back, since the dump masks it.
  RunTable({{{"-l", "127.0.0.1,a@b.c,p w d,1", "-w", "@D/rt.cfg"}, 0, "", ""}}, dir.path());
  Dump d;
  d.configFname = Path("rt.cfg");
  d.host = "127.0.0.1";
  d.user = "a@b.c";
  d.pass = true;
  d.port = "1";
  // The free argument is shown as the search string even when --action view uses it as the uid.
  d.SearchStr = "1";
  d.action = "view_action";
  const RunResult r = RunBinary({"-c", Path("rt.cfg"), "--verbose", "-v", "1"});
  EXPECT_EQ(r.err.substr(0, d.Text().size()), d.Text());
  // With --bearer the password line is the token.
  d.bearer = true;
  const RunResult b = RunBinary({"-c", Path("rt.cfg"), "--bearer", "--verbose", "-v", "1"});
  EXPECT_EQ(b.err.substr(0, d.Text().size()), d.Text());
}

TEST(Binary, FindViewDeleteReachTheMailboxActions) {
  // With a complete login the parser hands over to the mailbox actions: each
  // tries to log in, and fails the same way against a loopback port where
  // nothing listens.
  const std::string refused =
      "Reason: connect to 127.0.0.1 port 1 failed: Connection refused\n"
      "\nLogin to mailbox failed. Check --login parameters.\n"
      "Also use --verbose to verify parameters were parsed properly.\n\n";
  // The empty entry is a plain find without criteria, which is allowed, unlike view and delete,
  // which need their "1".
  for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"-v", "1"}, {"-d", "1"}}) {
    std::vector<std::string> args{"-l", "127.0.0.1,u,p,1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = RunBinary(args);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused);
  }
}

// While the run waits for a server that accepted the connection and stays
// silent, the process's own argument list no longer shows the password.
TEST(Binary, ProcessArgumentsHideThePassword) {
  // Close-on-exec keeps the started binary from inheriting the listening socket.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The port was left at 0 for bind, so the system picked a free one. This call reads it back into
  // addr, still in network byte order.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  // Two logins in different spellings, one attached to a shortened long option and one as a
  // separate argument with a quoted comma, because the password has to vanish from both.
  std::vector<std::string> all{
      "trawlbox", "--log=127.0.0.1,u,s3cret," + port, "-l", "127.0.0.1,u,'pw,2'," + port, "--bearer", "abc"};
  std::vector<char*> argv;
  // The pointers refer to the strings' own buffers, so the vector of strings must not change until
  // the process is started.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const std::string bin = testing::BinaryPath();
  // Started directly and not through RunBinary, because the test has to look at the process while
  // it is still running.
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The connection comes only after the command line was parsed.
  pollfd pfd{listener, POLLIN, 0};
  // Waits at most 20 seconds. The result is kept and asserted only after the process has been
  // killed and reaped, since an ASSERT here would return and leave it running.
  const bool connected = ::poll(&pfd, 1, 20000) == 1;
  std::string cmdline;
  if (connected) {
    const int conn = ::accept(listener, nullptr, nullptr);
    // Read while the accepted connection is still open, so the process is waiting for the greeting
    // and has not ended. Linux gives the arguments here one after another, each closed by a zero
    // byte.
    cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (conn >= 0) ::close(conn);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(listener);
  ASSERT_TRUE(connected);
  std::string expected;
  // Both passwords take six characters as typed, the quotes of the second included, and each is
  // expected as six x's. The arguments keep their length, and host, user and port stay readable.
  for (const auto& piece : std::vector<std::string>{"trawlbox", "--log=127.0.0.1,u,xxxxxx," + port, "-l",
                                                    "127.0.0.1,u,xxxxxx," + port, "--bearer", "abc"}) {
    expected += piece;
    // Appended as a single character, because a string literal would end at the zero byte and add
    // nothing.
    expected += '\0';
  }
  EXPECT_EQ(cmdline, expected);
}

}  // namespace
}  // namespace trawlbox
