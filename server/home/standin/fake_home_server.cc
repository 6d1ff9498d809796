// Test program: the account service's loopback stand-in for tests that cannot link it (the editor's
// Chromium tests, the generation tests). Arguments: "phone:password" for each account,
// "--catalog=<JSON>" for the model catalog's answer, then "--sibling" and phones whose tokens a
// sibling program holds. Prints one JSON line {"origin", "siblings": {phone: token}} and serves
// until standard input closes. Lines there, each answered with the line "ok":
//   revoke PHONE           expires that account's sign-ins
//   chat GAP_MS JSON       the next chat completion streams the frames of the JSON array (each a
//                          JSON text, or an object written out), GAP_MS apart, then [DONE]
//   translation TEXT       the next chat completion answers whole, its message TEXT (a translation)
//   received FILE          writes the bodies of the chat completions received so far into FILE,
//                          one line each
//   count CALL             answers with the number of requests received so far to the gateway's
//                          CALL ("videos": the video tasks started) instead of "ok"
//   answer CALL STATUS BODY  the next request to the gateway's CALL ("audio/transcriptions") is
//                          answered STATUS with the JSON BODY
//   hold CALL              the next request to the gateway's CALL gets the start of an answer and
//                          then nothing for ten minutes (a stalled call, until its caller hangs up)
//   streams BEGUN CUT      waits up to a minute until BEGUN streamed answers (held ones included)
//                          have begun and CUT of them were cut by their caller hanging up, then
//                          answers "ok" (or "not yet")
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "home/fake_testing.h"
#include "jsval/object.h"
#include "jsval/value.h"

int main(int argc, char** argv) {
  fw::home::testing::FakeHome fake;
  auto siblings = fw::jsval::Value::NewObject();
  bool sibling = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.starts_with("--catalog=")) {
      fake.catalog(a.substr(10));
    } else if (a == "--sibling") {
      sibling = true;
    } else if (sibling) {
      siblings.Set(a, fw::jsval::Value::NewString(fake.tokenFor(a)));
    } else if (auto colon = a.find(':'); colon != std::string::npos) {
      fake.account(a.substr(0, colon), a.substr(colon + 1));
    } else {
      std::cerr << "fake_home_server: want phone:password, got " << a << "\n";
      return 2;
    }
  }
  auto out = fw::jsval::Value::NewObject();
  out.Set("origin", fw::jsval::Value::NewString(fake.origin()));
  out.Set("siblings", siblings);
  std::cout << fw::jsval::Stringify(out) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("revoke ")) {
      fake.revokeAll(line.substr(7));
      std::cout << "ok" << std::endl;
    } else if (line.starts_with("received ")) {
      std::ofstream out(line.substr(9), std::ios::binary | std::ios::trunc);
      for (const auto& r : fake.to(std::string(fw::home::testing::kGatewayPrefix) + "chat/completions"))
        out << r.Body << "\n";
      std::cout << (out ? "ok" : "cannot write") << std::endl;
    } else if (line.starts_with("count ")) {
      std::cout << fake.to(std::string(fw::home::testing::kGatewayPrefix) + line.substr(6)).size()
                << std::endl;
    } else if (line.starts_with("translation ")) {
      // The next chat completion answers whole, its message the given text (a translation's JSON).
      fw::jsval::Value choice =
          fw::jsval::Object({{"message", fw::jsval::Object({{"content", line.substr(12)}})}});
      fake.script("POST", std::string(fw::home::testing::kGatewayPrefix) + "chat/completions",
                  {.Body = fw::jsval::Stringify(
                       fw::jsval::Object({{"choices", fw::jsval::Value::NewArray({choice})}}))});
      std::cout << "ok" << std::endl;
    } else if (line.starts_with("answer ")) {
      std::istringstream in(line.substr(7));
      std::string call, body;
      int status = 0;
      in >> call >> status;
      std::getline(in >> std::ws, body);
      if (call.empty() || status < 100) {
        std::cout << "bad answer line" << std::endl;
        continue;
      }
      fake.script("POST", std::string(fw::home::testing::kGatewayPrefix) + call,
                  {.Status = status, .Body = body});
      std::cout << "ok" << std::endl;
    } else if (line.starts_with("streams ")) {
      std::istringstream in(line.substr(8));
      int begun = 0, cut = 0;
      in >> begun >> cut;
      std::cout << (fake.waitStreamed(begun, cut, std::chrono::minutes(1)) ? "ok" : "not yet") << std::endl;
    } else if (line.starts_with("hold ")) {
      fake.script("POST", std::string(fw::home::testing::kGatewayPrefix) + line.substr(5),
                  {.Pieces = {"{", "}"}, .Gap = std::chrono::minutes(10)});
      std::cout << "ok" << std::endl;
    } else if (line.starts_with("chat ")) {
      std::size_t blank = line.find(' ', 5);
      auto frames = fw::jsval::Parse(blank == std::string::npos ? std::string() : line.substr(blank + 1));
      if (blank == std::string::npos || !frames || frames->Kind() != fw::jsval::kArray) {
        std::cout << "bad chat line" << std::endl;
        continue;
      }
      fw::home::testing::Canned c{
          .Status = 200,
          .Type = "text/event-stream",
          .Gap = std::chrono::milliseconds(std::atoi(line.substr(5, blank - 5).c_str()))};
      for (std::size_t i = 0; i < frames->Len(); i++) {
        fw::jsval::Value f = frames->Index(i);
        c.Pieces.push_back(
            fw::home::testing::SSE(f.Kind() == fw::jsval::kString ? f.Str() : fw::jsval::Stringify(f)));
      }
      c.Pieces.push_back(fw::home::testing::SSE("[DONE]"));
      fake.script("POST", std::string(fw::home::testing::kGatewayPrefix) + "chat/completions", std::move(c));
      std::cout << "ok" << std::endl;
    }
  }
  return 0;
}
