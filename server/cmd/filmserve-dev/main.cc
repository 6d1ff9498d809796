// filmserve-dev [--editor ORIGIN] [--allow PREFIX] ROOT: serves ROOT as a film server on a free loopback
// port, prints its origin on standard output and serves until SIGINT or SIGTERM, or until standard input,
// when it is a pipe, reaches its end (so a test that dies takes its server with it). With --editor, pages get
// the scripts the studio's film origin puts in for an editor at ORIGIN (the editor-film bridge).
// With --allow, names beginning with a dot may be served inside the URL path PREFIX (ending in "/"),
// as a render allows its film's own scratch folder.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filmorigin/pages.h"
#include "filmserve/filmserve.h"

int main(int argc, char** argv) {
  std::string editor;
  std::vector<std::string> allow;
  while (argc >= 4 && (std::string_view(argv[1]) == "--editor" || std::string_view(argv[1]) == "--allow")) {
    if (std::string_view(argv[1]) == "--editor")
      editor = argv[2];
    else
      allow.push_back(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: filmserve-dev [--editor ORIGIN] [--allow PREFIX] ROOT\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  // Blocked before any thread starts, so only the wait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  fw::filmserve::Options opts;
  opts.Allow = allow;
  if (!editor.empty()) {
    fw::filmorigin::Injection inj = fw::filmorigin::buildInjection(editor);
    opts.Inject = inj.page;
    opts.TimelineInject = inj.timeline;
  }
  auto srv = fw::filmserve::ServeWith(argv[1], opts);
  if (!srv) {
    std::fprintf(stderr, "%s\n", srv.error().what());
    return 1;
  }
  std::printf("%s\n", (*srv)->Origin().c_str());
  std::fflush(stdout);

  struct stat st;
  if (fstat(0, &st) == 0 && S_ISFIFO(st.st_mode)) {
    std::thread([] {
      char buf[256];
      while (read(0, buf, sizeof buf) > 0) {
      }
      kill(getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&stop, &sig);
  auto closed = (*srv)->Close();
  return closed ? 0 : 1;
}
