// Helpers of the end-to-end tests against the scripted server: the opening
// dialogue (implicit TLS, login, CAPA, UIDL), message replies, and a run of
// the binary against a script with the server's log.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/script_server.h"
#include "tests/support/test_ca.h"

namespace trawlbox::e2e {

inline const std::vector<std::string> kCapa = {"CAPA", "TOP", "UIDL", "USER"};

// The scripts of servers without PIPELINING are played one command at a
// time: the probe that sends TOP commands ahead to such a server has tests
// of its own, which leave this out.
inline const std::string kOneAtATime = "TRAWLBOX_PIPELINING=announced";

// The commands of the opening dialogue, as the server logs them.
inline const std::vector<std::string> kOpeningLog = {"CAPA", "USER u", "PASS p", "CAPA", "UIDL"};

// Implicit TLS, greeting without time stamp, CAPA, USER/PASS, CAPA (answered
// with `capa`), UIDL (answered with `uidl`), added to `s` (after
// s.Connection(), the dialogue of a further connection).
inline void AppendOpening(test::TScript& s, const std::vector<std::string>& capa = kCapa,
                          const std::vector<std::string>& uidl = {"1 uid-a", "2 uid-b"}) {
  // clang-format off
  s.Tls().Line("+OK scripted ready")
      .Expect("CAPA").Line("+OK").Data(kCapa)
      .Expect("USER u").Line("+OK")
      .Expect("PASS p").Line("+OK logged in")
      .Expect("CAPA").Line("+OK").Data(capa)
      .Expect("UIDL").Line("+OK").Data(uidl);
  // clang-format on
}

// A script that begins with the opening dialogue of AppendOpening.
inline test::TScript Opening(const std::vector<std::string>& capa = kCapa,
                             const std::vector<std::string>& uidl = {"1 uid-a", "2 uid-b"}) {
  test::TScript s;
  AppendOpening(s, capa, uidl);
  return s;
}

inline std::vector<std::string> Message(const std::string& subject, const std::string& body) {
  return {"From: a@example.org", "To: b@example.org", "Subject: " + subject, "", body};
}

struct TScripted {
  std::string host;  // the server's address and port, as given to the binary
  std::string port;
  TRun run;
  std::vector<std::string> log;
  std::vector<std::string> errors;
};

// Runs the binary with "-l host,u,PASSWORD,port" and `args` against
// `script`, with `env` added to its environment.
inline TScripted RunAgainst(test::TScript script, std::vector<std::string> args, const std::string& password = "p",
                            const std::vector<std::string>& env = {kOneAtATime}) {
  TScripted result;
  test::TScriptServer server(std::move(script));
  if (!server.Start()) {
    ADD_FAILURE() << "scripted server did not start";
    return result;
  }
  result.host = server.Host();
  result.port = server.PortText();
  args.insert(args.begin(), {"-l", server.Host() + ",u," + password + "," + server.PortText()});
  std::vector<std::string> childEnv = {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()};
  childEnv.insert(childEnv.end(), env.begin(), env.end());
  result.run = RunTrawlbox(args, childEnv);
  server.Finish();
  result.log = server.Log();
  result.errors = server.Errors();
  return result;
}

}  // namespace trawlbox::e2e
