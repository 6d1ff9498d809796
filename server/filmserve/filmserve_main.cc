// filmserve-dev ROOT: serves ROOT as a film server on a free loopback port, prints its origin on
// standard output and serves until SIGINT or SIGTERM, or until standard input, when it is a pipe,
// reaches its end (so a test that dies takes its server with it).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "filmserve/filmserve.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: filmserve-dev ROOT\n");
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

  auto srv = fw::filmserve::Serve(argv[1]);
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
