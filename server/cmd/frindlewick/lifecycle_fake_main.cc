// A studio command whose studio is a stand-in, for testing how the command lives and ends.
// FAKE_STUDIO=inuse or =fail makes the start fail; =closeerr makes the close fail.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "cmd/frindlewick/cli.h"

namespace {

class FakeStudio : public fw::cli::RunningStudio {
 public:
  explicit FakeStudio(int64_t port) : port_(port) {}
  std::string Origin() const override { return fw::Sprintf("http://127.0.0.1:%d", port_); }
  std::string FilmOrigin() const override { return fw::Sprintf("http://localhost:%d", port_ + 1); }
  std::string Key() const override { return "k3y"; }
  fw::Status Close() override {
    std::fprintf(stderr, "fake: closed\n");
    std::fflush(stderr);
    if (mode() == "closeerr") return fw::Fail("boom");
    return {};
  }
  static std::string mode() {
    const char* m = std::getenv("FAKE_STUDIO");
    return m ? m : "";
  }

 private:
  int64_t port_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto start = [](const fw::cli::StudioSettings& s) -> fw::Result<std::unique_ptr<fw::cli::RunningStudio>> {
    std::string mode = FakeStudio::mode();
    if (mode == "inuse") {
      return fw::Fail(fw::Errorf("listen 127.0.0.1:%d: %w", s.port, fw::Error(fw::cli::ErrAddressInUse)));
    }
    if (mode == "fail") return fw::Fail("studio: 已有 Studio 在运行: http://127.0.0.1:1");
    return std::make_unique<FakeStudio>(s.port);
  };
  return fw::cli::StudioCommand(args, start, stderr);
}
