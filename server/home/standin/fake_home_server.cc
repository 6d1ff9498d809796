// Test program: the account service's loopback stand-in for tests that cannot link it (the editor's
// Chromium tests, the generation tests). Arguments: "phone:password" for each account,
// "--catalog=<JSON>" for the model catalog's answer, then "--sibling" and phones whose tokens a
// sibling program holds. Prints one JSON line {"origin", "siblings": {phone: token}} and
// serves until standard input closes; a line "revoke PHONE" there expires that account's sign-ins
// and is answered with the line "ok".
#include <cstdio>
#include <iostream>
#include <string>

#include "home/fake_testing.h"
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
    }
  }
  return 0;
}
