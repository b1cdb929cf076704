/*
 * Launches pulseaudio in a temporary folder and hands back the object once its socket exists. The
 * process, socket and folder share the object's lifetime, and its destructor also cleans up when
 * Start gives up halfway. StartRecorder then runs parec against that server's address, with the
 * samples arriving on the child's piped output.
 */
#include "platform/linux/test/pulse_server.h"

#include <chrono>
#include <random>
#include <thread>

namespace platform::pulsetest {

namespace fs = std::filesystem;

base::Result<std::unique_ptr<PulseServer>> PulseServer::Start() {
  base::Result<std::string> pa = LookPath("pulseaudio");
  if (!pa.ok()) return pa.error();
  std::unique_ptr<PulseServer> s(new PulseServer);
  s->dir_ = fs::temp_directory_path() / ("pulse-test-" + std::to_string(std::random_device{}()));
  fs::create_directories(s->dir_ / "home");
  fs::create_directories(s->dir_ / "run");
  s->socket_ = (s->dir_ / "native").string();
  ProcessOptions o;
  o.program = *pa;
  // Staying in the foreground keeps proc_ the server itself, so Kill and Wait reach it. No idle
  // exit lets it outlive its clients, and -n skips the default startup script, leaving the two
  // modules loaded here.
  o.args = {"--daemonize=no",
            "--exit-idle-time=-1",
            "-n",
            "--use-pid-file=no",
            "--load=module-null-sink sink_name=corvane_null",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + s->socket_};
  o.env = {"HOME=" + (s->dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (s->dir_ / "run").string(),
           "PULSE_RUNTIME_PATH=" + (s->dir_ / "run").string()};
  auto p = Process::Start(o);
  if (!p.ok()) return p.error();
  s->proc_ = std::move(*p);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(s->socket_)) {
    if (std::chrono::steady_clock::now() > until) {
      return base::Error::New("pulseaudio: no socket within 10 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return s;
}

PulseServer::~PulseServer() {
  // Null when Start failed before the process ran.
  if (proc_) {
    (void)proc_->Kill();
    // Wait for the end first, so the server no longer uses the folder being removed.
    proc_->Wait();
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

base::Result<std::unique_ptr<Process>> StartRecorder(const PulseServer& server) {
  base::Result<std::string> parec = LookPath("parec");
  if (!parec.ok()) return parec.error();
  ProcessOptions o;
  o.program = *parec;
  o.args = {"--server=" + server.address(),
            "-d",
            PulseServer::kMonitor,
            "--format=s16le",
            "--rate=48000",
            "--channels=2",
            "--raw",
            "--latency-msec=20"};
  // The reader gets 48000 * 2 channels * 2 bytes = 192000 bytes per second.
  o.stdout_mode = Stdio::kPipe;
  return Process::Start(o);
}

}  // namespace platform::pulsetest
