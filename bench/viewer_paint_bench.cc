// Painting a 1920x1080 frame in the remote-screen window (GTK on a private Xvfb), scaled into
// a 1600x1000 client area with bars above and below, against copying the frame's bytes once.
// The final lines give the ratios and the C++ allocations made per painted frame (none is the
// goal: the frame buffers and their cairo wrappers are reused).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/test/x11_server.h"
#include "ui/viewer_window.h"
#include "viewer_paint_common.h"

namespace {

using viewer_paint::kClientH;
using viewer_paint::kClientW;
using viewer_paint::kFrameH;
using viewer_paint::kFrameW;

// One window and one test frame shared by the measurements. toplevel and area are borrowed from
// GTK with no reference taken, so they hold only while the viewer window is open.
struct Desktop {
  std::unique_ptr<platform::x11test::XvfbServer> server;
  std::shared_ptr<ui::ViewerWindow> window;
  GtkWidget* toplevel = nullptr;
  GtkWidget* area = nullptr;
  std::vector<uint8_t> frame;
};
Desktop* desktop = nullptr;

void Pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool Setup() {
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  desktop = new Desktop;
  auto server = platform::x11test::XvfbServer::Start(kFrameW, kFrameH);
  if (!server.ok()) {
    std::fprintf(stderr, "xvfb: %s\n", server.error().Text().c_str());
    return false;
  }
  desktop->server = std::move(server).value();
  // GDK reads DISPLAY and GDK_BACKEND when it opens the display, so both must be set before
  // gtk_init_check.
  setenv("DISPLAY", desktop->server->display().c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) return false;
  desktop->window = ui::OpenViewerWindow("bench", {});
  // The widgets are reached through GTK's list of toplevels, by a title starting with "bench"; the
  // last match wins. The list's links are ours to free, the windows in it are not.
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l != nullptr; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title != nullptr && std::strncmp(title, "bench", 5) == 0) {
      desktop->toplevel = GTK_WIDGET(l->data);
    }
  }
  g_list_free(list);
  if (desktop->toplevel == nullptr) return false;
  desktop->area = gtk_bin_get_child(GTK_BIN(desktop->toplevel));
  gtk_window_resize(GTK_WINDOW(desktop->toplevel), kClientW, kClientH);
  // A resize is only a request, settled by later events, so they are pumped until the area has its
  // new size, for about five seconds at most. At 1600 wide the frame scales by 5/6 to 1600x900,
  // leaving 100 rows for the bars.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (gtk_widget_get_allocated_width(desktop->area) != kClientW ||
         gtk_widget_get_allocated_height(desktop->area) != kClientH) {
    if (std::chrono::steady_clock::now() > until) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  desktop->frame = viewer_paint::MakeFrame();
  return true;
}

// Paints the window now and waits until the X server has drawn it.
void PaintNow() {
  // Queueing only marks the area invalid; process_updates then draws it at once rather than on a
  // later main loop turn. Without the sync the time would cover sending the requests but not the
  // server's work on them.
  gtk_widget_queue_draw(desktop->area);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(gtk_widget_get_window(desktop->toplevel), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gdk_display_sync(gdk_display_get_default());
}

void BM_CopyBaseline(benchmark::State& state) {
  std::vector<uint8_t> dst(desktop->frame.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), desktop->frame.data(), dst.size());
    benchmark::ClobberMemory();
  }
}

void BM_UpdateFrame(benchmark::State& state) {
  for (auto _ : state) desktop->window->UpdateFrame(desktop->frame.data(), kFrameW, kFrameH);
  // Runs after the timed loop, so redraws still queued by the updates stay out of the figure.
  Pump();
}

void BM_PaintScaled(benchmark::State& state) {
  for (auto _ : state) {
    desktop->window->UpdateFrame(desktop->frame.data(), kFrameW, kFrameH);
    PaintNow();
  }
  Pump();
}

BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateFrame)->Unit(benchmark::kMillisecond);
// Wall time is used because the X server draws in another process, whose CPU time would not be
// counted here.
BENCHMARK(BM_PaintScaled)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Aggregate rows such as mean and median are passed over; with repetitions the last run's
      // time stays. The benchmarks share one unit, so their times divide directly.
      if (r.run_type == Run::RT_Iteration) {
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (!Setup()) {
    std::fprintf(stderr, "viewer_paint: no window could be opened\n");
    return 1;
  }
  // Allocations per painted frame, once the buffers are sized.
  const double allocations = viewer_paint::AllocationsPerPaint(
      [] {
        desktop->window->UpdateFrame(desktop->frame.data(), kFrameW, kFrameH);
        PaintNow();
      },
      50);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.times["BM_CopyBaseline"];
  // A filter that leaves the baseline out makes the lookup yield 0, and no ratios are printed.
  if (copy > 0) {
    viewer_paint::PrintRatios("GTK, Xvfb", copy, reporter.times["BM_UpdateFrame"],
                              reporter.times["BM_PaintScaled"]);
  }
  viewer_paint::PrintAllocations("GTK, Xvfb", allocations);
  benchmark::Shutdown();
  desktop->window->Close();
  Pump();
  return 0;
}
