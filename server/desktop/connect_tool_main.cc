// Connects one outside agent program as the desktop's mcp_connect does, from this process's HOME,
// CODEX_HOME and PATH, for the tests that then start the server exactly as the written file says.
//   desktop_connect_tool cursor /path/to/frindlewick   -> the client's JSON, or the failure and exit 1
#include <cstdio>
#include <mutex>
#include <string>

#include "desktop/agents.h"
#include "desktop/log.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: desktop_connect_tool claude|codex|cursor ENGINE\n");
    return 2;
  }
  fw::desktop::Log log({});
  auto args = fw::jsval::Value::NewObject();
  args.Set("id", fw::jsval::Value::NewString(argv[1]));
  std::mutex editLock;
  auto answer = fw::desktop::AgentCommand("mcp_connect", args, std::filesystem::path(argv[2]),
                                          fw::desktop::ClientFacts::FromProcess(), editLock, log);
  if (!answer || !*answer) {
    std::fprintf(stderr, "%s\n", answer ? answer->error().text().c_str() : "not an agent command");
    return 1;
  }
  std::printf("%s\n", answer->value().c_str());
  return 0;
}
