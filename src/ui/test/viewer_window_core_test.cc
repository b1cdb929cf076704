#include "ui/viewer_window_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "protocol/messages.h"
#include "ui/test/viewer_window_checks.h"
#include "ui/test/viewer_window_fake_surface.h"

namespace ui {
namespace {

using platform::SurfaceButton;
using platform::SurfaceKey;
using platform::SurfaceRect;
using test::FakePainter;
using test::FakeSurface;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Scan codes of the keys the cases press (PC set 1).
constexpr uint16_t kScanA = 0x1E, kScanM = 0x32, kScanS = 0x1F, kScanF4 = 0x3E, kScanF11 = 0x57,
                   kScanT = 0x14, kScanQ = 0x10;
constexpr uint16_t kScanCtrl = 0x1D, kScanAlt = 0x38, kScanShift = 0x2A;

SurfaceKey Key(bool down, uint16_t scan, int vk, bool ext = false, bool system = false) {
  return SurfaceKey{down, system, scan, ext, vk};
}

// A window over a fake surface, recording its hooks, with a clock the test moves.
class ViewerWindowCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(MakeHooks()); }

  ViewerHooks MakeHooks() {
    ViewerHooks hooks;
    hooks.on_input = [this](const protocol::DCMessage& m) { sent_.push_back(test::Describe(m)); };
    hooks.on_close = [this] { closes_++; };
    hooks.on_drop_files = [this](const std::vector<std::string>& p) { drops_.push_back(p); };
    hooks.on_clipboard_sync = [this](const std::string& t) { synced_.push_back(t); };
    hooks.on_select_monitor = [this](int i) { selected_.push_back(i); };
    hooks.on_toggle_mute = [this](bool m) { mutes_.push_back(m); };
    return hooks;
  }

  void Open(ViewerHooks hooks) {
    window_.reset();
    window_ = ViewerWindowCore::Open(
        "PC-1", std::move(hooks),
        [this](const std::string&, platform::ViewerSurfaceDelegate* d) {
          auto s = std::make_unique<FakeSurface>(d);
          surface_ = s.get();
          return s;
        },
        [this] { return now_; });
  }

  std::vector<std::string> Take() { return std::exchange(sent_, {}); }

  void ShowFrame(int w, int h, uint8_t fill = 7) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, fill);
    window_->UpdateFrame(px.data(), w, h);
  }

  std::vector<protocol::MonitorInfo> Monitors(int n) {
    std::vector<protocol::MonitorInfo> list(n);
    for (int i = 0; i < n; i++) list[i].index = i;
    return list;
  }

  std::chrono::steady_clock::time_point now_{std::chrono::seconds(100)};
  std::shared_ptr<ViewerWindowCore> window_;
  FakeSurface* surface_ = nullptr;
  std::vector<std::string> sent_;
  int closes_ = 0;
  std::vector<std::vector<std::string>> drops_;
  std::vector<std::string> synced_;
  std::vector<int> selected_;
  std::vector<bool> mutes_;
};

TEST_F(ViewerWindowCoreTest, OpensShownWithItsTitle) {
  EXPECT_TRUE(surface_->shown);
  window_->SetTitle("PC-2 연결됨");
  EXPECT_EQ(surface_->title(), "PC-2 연결됨 | F11 전체화면");
  window_->UpdateStats(30, 12);
  EXPECT_EQ(surface_->title(), "PC-2 연결됨 | 30 fps \u00b7 12 ms | F11 전체화면");
  window_->SetMonitors(Monitors(1), 0);
  EXPECT_EQ(surface_->title(), "PC-2 연결됨 | 30 fps \u00b7 12 ms | F11 전체화면");
  window_->UpdateStats(0, 0);
  window_->SetMonitors(Monitors(2), 1);
  EXPECT_EQ(surface_->title(), "PC-2 연결됨 | 모니터 2/2 (Ctrl+Alt+M) | F11 전체화면");
}

TEST_F(ViewerWindowCoreTest, KeysGoOutByTheirNames) {
  struct Case {
    SurfaceKey key;
    bool handled;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {Key(true, kScanA, 65), true, {"kd KeyA"}},
      {Key(true, kScanA, 65), true, {"kd KeyA"}},  // a repeat: "kd" again
      {Key(false, kScanA, 65), true, {"ku KeyA"}},
      {Key(false, kScanA, 65), true, {"ku KeyA"}},  // not held: still sent
      {Key(true, 0x1C, 13, true), true, {"kd NumpadEnter"}},
      {Key(true, 0x1D, 17, true), true, {}},  // Ctrl: held back until it is used
      {Key(true, kScanA, 65), true, {"kd ControlRight", "kd KeyA"}},
      {Key(false, kScanA, 65), true, {"ku KeyA"}},
      {Key(true, 0x1D, 17, true), true, {"kd ControlRight"}},  // it repeats once sent
      {Key(false, 0x1D, 17, true), true, {"ku ControlRight"}},
      {Key(true, kScanAlt, 18, false, true), true, {}},
      {Key(false, kScanAlt, 18, false, true), true, {"kd AltLeft", "ku AltLeft"}},  // a tap
      {Key(true, 0x7E, 0), false, {}},  // no name: left to the system
      {Key(false, 0x7E, 0), false, {}},
      {Key(true, kScanF4, 115, false, true), false, {}},  // Alt+F4 closes locally
      {Key(true, kScanF4, 115), true, {"kd F4"}},         // F4 alone is a key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_->OnKey(c.key), c.handled) << c.key.scan;
    EXPECT_EQ(Take(), c.want) << c.key.scan;
  }
}

// A hot key sends nothing at all: not its chord's Ctrl and Alt, not the letter, not their
// releases; what the host held before it, it holds after.
TEST_F(ViewerWindowCoreTest, HotKeysSendNothingForTheirChord) {
  window_->SetMonitors(Monitors(2), 1);
  window_->OnKey(Key(true, kScanCtrl, 17));
  window_->OnKey(Key(true, kScanAlt, 18, false, true));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanM, 77, false, true)));
  EXPECT_TRUE(window_->OnKey(Key(false, kScanM, 77, false, true)));
  window_->OnKey(Key(false, kScanAlt, 18, false, true));
  window_->OnKey(Key(false, kScanCtrl, 17));
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_THAT(selected_, ElementsAre(0));  // the second of two wraps to the first
  EXPECT_THAT(surface_->title(), HasSubstr(" | 모니터 1/2 (Ctrl+Alt+M)"));
  EXPECT_THAT(window_->PressedForTest(), IsEmpty());

  // Held, the chord serves again; a key that is no hot key gets the chord's modifiers first.
  window_->OnKey(Key(true, kScanCtrl, 17));
  window_->OnKey(Key(true, kScanAlt, 18, false, true));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanM, 77, false, true)));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanM, 77, false, true)));  // it repeats
  EXPECT_THAT(selected_, ElementsAre(0, 1, 0));
  EXPECT_TRUE(window_->OnKey(Key(false, kScanM, 77, false, true)));
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_TRUE(window_->OnKey(Key(true, kScanT, 84, false, true)));
  EXPECT_TRUE(window_->OnKey(Key(false, kScanT, 84, false, true)));
  window_->OnKey(Key(false, kScanAlt, 18, false, true));
  window_->OnKey(Key(false, kScanCtrl, 17));
  EXPECT_THAT(Take(), ElementsAre("kd ControlLeft", "kd AltLeft", "kd KeyT", "ku KeyT",
                                  "ku AltLeft", "ku ControlLeft"));

  // M alone is a key again.
  EXPECT_TRUE(window_->OnKey(Key(true, kScanM, 77)));
  EXPECT_TRUE(window_->OnKey(Key(false, kScanM, 77)));
  EXPECT_THAT(Take(), ElementsAre("kd KeyM", "ku KeyM"));

  struct Chord {
    uint16_t ctrl_scan;
    bool ctrl_ext;
    uint16_t alt_scan;
    bool alt_ext;
  };
  // Either Ctrl with either Alt.
  const Chord chords[] = {{kScanCtrl, false, kScanAlt, false}, {kScanCtrl, true, kScanAlt, true}};
  for (const Chord& c : chords) {
    window_->OnKey(Key(true, c.ctrl_scan, 17, c.ctrl_ext));
    window_->OnKey(Key(true, c.alt_scan, 18, c.alt_ext, true));
    EXPECT_TRUE(window_->OnKey(Key(true, kScanA, 65, false, true)));
    window_->OnKey(Key(false, kScanA, 65, false, true));
    window_->OnKey(Key(false, c.alt_scan, 18, c.alt_ext, true));
    window_->OnKey(Key(false, c.ctrl_scan, 17, c.ctrl_ext));
    EXPECT_THAT(Take(), IsEmpty());
  }
  EXPECT_THAT(mutes_, ElementsAre(true, false));
  EXPECT_THAT(surface_->title(), ::testing::Not(HasSubstr("음소거")));

  // Shift, sent before the chord, stays held on the host through it.
  window_->OnKey(Key(true, kScanShift, 16));
  window_->OnKey(Key(true, kScanCtrl, 17));
  window_->OnKey(Key(true, kScanAlt, 18, false, true));
  const int before = surface_->invalidations;
  EXPECT_TRUE(window_->OnKey(Key(true, kScanS, 83, false, true)));
  EXPECT_THAT(surface_->title(), HasSubstr(" | 1:1 | F11"));
  EXPECT_GT(surface_->invalidations, before);
  EXPECT_THAT(Take(), ElementsAre("kd ShiftLeft"));
  EXPECT_THAT(window_->PressedForTest(), ElementsAre("ShiftLeft"));

  // Ctrl alone does not make a chord: it goes out before the key it modifies.
  window_->OnKey(Key(false, kScanS, 83, false, true));
  window_->OnKey(Key(false, kScanAlt, 18, false, true));
  window_->OnKey(Key(false, kScanCtrl, 17));
  window_->OnKey(Key(false, kScanShift, 16));
  Take();
  window_->OnKey(Key(true, kScanCtrl, 17));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanA, 65)));
  EXPECT_THAT(Take(), ElementsAre("kd ControlLeft", "kd KeyA"));
}

// Held-back modifiers go out before a click or a wheel turn they modify, once.
TEST_F(ViewerWindowCoreTest, HeldBackModifiersGoOutBeforeButtonsAndWheel) {
  surface_->width = 1000;
  ShowFrame(1920, 1080);
  window_->OnKey(Key(true, kScanCtrl, 17));
  window_->OnButton(SurfaceButton::kLeft, true, 500, 450);
  window_->OnButton(SurfaceButton::kLeft, false, 500, 450);
  window_->OnKey(Key(true, kScanAlt, 18, false, true));
  window_->OnWheel(120);
  window_->OnKey(Key(false, kScanAlt, 18, false, true));
  window_->OnKey(Key(false, kScanCtrl, 17));
  EXPECT_THAT(Take(), ElementsAre("kd ControlLeft", "mm 0.5,0.5", "md 0", "mu 0", "kd AltLeft",
                                  "mw -120", "ku AltLeft", "ku ControlLeft"));
}

TEST_F(ViewerWindowCoreTest, CycleMonitorNeedsTwoMonitors) {
  window_->SetMonitors(Monitors(1), 0);
  window_->OnKey(Key(true, kScanCtrl, 17));
  window_->OnKey(Key(true, kScanAlt, 18));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanM, 77)));
  EXPECT_THAT(selected_, IsEmpty());
  window_->SetMonitors(Monitors(3), 0);
  window_->OnKey(Key(true, kScanCtrl, 17));
  window_->OnKey(Key(true, kScanAlt, 18));
  window_->OnKey(Key(true, kScanM, 77));
  EXPECT_THAT(selected_, ElementsAre(1));
  EXPECT_THAT(surface_->title(), HasSubstr("모니터 2/3"));
  // An index outside the list still moves on to one of its monitors.
  for (int active : {-5, 7}) {
    window_->SetMonitors(Monitors(3), active);
    window_->OnKey(Key(true, kScanCtrl, 17));
    window_->OnKey(Key(true, kScanAlt, 18));
    window_->OnKey(Key(true, kScanM, 77));
  }
  EXPECT_THAT(selected_, ElementsAre(1, 2, 2));
}

TEST_F(ViewerWindowCoreTest, F11TogglesFullscreenAndSendsNothing) {
  window_->OnKey(Key(true, kScanShift, 16));
  Take();
  EXPECT_TRUE(window_->OnKey(Key(true, kScanF11, 122)));
  EXPECT_TRUE(window_->OnKey(Key(false, kScanF11, 122)));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanF11, 122)));
  EXPECT_TRUE(window_->OnKey(Key(false, kScanF11, 122)));
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_THAT(surface_->fullscreen_calls, ElementsAre(true, false));
  EXPECT_THAT(window_->PressedForTest(), ElementsAre("ShiftLeft"));
}

TEST_F(ViewerWindowCoreTest, AltF4ClosesLocallyAndSendsNothingForItsChord) {
  EXPECT_TRUE(window_->OnKey(Key(true, kScanAlt, 18, false, true)));
  EXPECT_FALSE(window_->OnKey(Key(true, kScanF4, 115, false, true)));
  window_->OnCloseRequest();
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_EQ(closes_, 1);
}

// Ctrl+Alt+Q closes the window as its close button does; the host is left holding nothing,
// the chord included.
TEST_F(ViewerWindowCoreTest, CtrlAltQClosesTheWindowAndReleasesWhatWasHeld) {
  EXPECT_TRUE(window_->OnKey(Key(true, kScanA, 65)));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanCtrl, 17)));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanAlt, 18, false, true)));
  EXPECT_THAT(Take(), ElementsAre("kd KeyA"));
  EXPECT_TRUE(window_->OnKey(Key(true, kScanQ, 81, false, true)));
  EXPECT_THAT(Take(), ElementsAre("ku KeyA"));
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(surface_->destroyed);
  EXPECT_THAT(window_->PressedForTest(), IsEmpty());
  // Q without the chord is a key.
  EXPECT_TRUE(window_->OnKey(Key(true, kScanQ, 81)));
}

// Once the session has ended the window keeps its last picture with the reason over it, sends
// nothing more, and Enter asks to connect again.
TEST_F(ViewerWindowCoreTest, EndedSessionKeepsThePictureWithTheReason) {
  int reconnects = 0;
  ViewerHooks hooks = MakeHooks();
  hooks.on_reconnect = [&] { reconnects++; };
  Open(std::move(hooks));
  window_->UpdateFrame(std::vector<uint8_t>(4 * 4 * 4, 0x40).data(), 4, 4);
  window_->ShowEnded("원격 세션 종료: 호스트 종료");
  EXPECT_THAT(surface_->title(), HasSubstr("Corvane — 원격 세션 종료: 호스트 종료"));
  FakePainter p;
  window_->OnPaint(400, 400, p);
  EXPECT_EQ(p.frames, 1);
  EXPECT_EQ(p.placeholder, "원격 세션 종료: 호스트 종료");
  EXPECT_TRUE(window_->OnKey(Key(true, kScanA, 65)));
  window_->OnButton(platform::SurfaceButton::kLeft, true, 10, 10);
  window_->OnWheel(120);
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_EQ(reconnects, 0);
  EXPECT_TRUE(window_->OnKey(Key(true, 0x1C, 13)));
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(window_->OnKey(Key(true, kScanF4, 115, false, true)));  // Alt+F4 still closes
  EXPECT_EQ(closes_, 0);
}

TEST_F(ViewerWindowCoreTest, TransfersShowInTheTitle) {
  window_->SetTransferStatus("파일 전송 중: a.txt (40%)");
  EXPECT_THAT(surface_->title(), HasSubstr(" | 파일 전송 중: a.txt (40%) | F11 전체화면"));
  window_->SetTransferStatus("파일 전송 완료: a.txt");
  EXPECT_THAT(surface_->title(), HasSubstr(" | 파일 전송 완료: a.txt | "));
}

TEST_F(ViewerWindowCoreTest, FocusLossReleasesHeldKeysOnce) {
  surface_->width = 1000;
  ShowFrame(1920, 1080);
  window_->OnKey(Key(true, kScanShift, 16));
  window_->OnButton(SurfaceButton::kRight, true, 500, 450);
  window_->OnKey(Key(true, kScanCtrl, 17));  // held back: never sent, so not released
  Take();
  window_->OnFocus(false);
  EXPECT_THAT(Take(), ElementsAre("mu 2", "ku ShiftLeft"));
  EXPECT_THAT(window_->PressedForTest(), IsEmpty());
  window_->OnFocus(false);
  EXPECT_THAT(Take(), IsEmpty());
}

TEST_F(ViewerWindowCoreTest, CharactersAboveAsciiGoOutAsText) {
  EXPECT_FALSE(window_->OnCharacter(U'a'));
  EXPECT_FALSE(window_->OnCharacter(127));
  EXPECT_TRUE(window_->OnCharacter(U'한'));
  EXPECT_TRUE(window_->OnCharacter(0xE9));
  EXPECT_TRUE(window_->OnCharacter(0x1F600));
  EXPECT_THAT(Take(), ElementsAre("tx 한", "tx é", "tx 😀"));
}

TEST_F(ViewerWindowCoreTest, PointerMovesAreThrottledAndMappedIntoThePicture) {
  // 1000 x 900 client area, 1920 x 1080 frame: the picture is (0, 169) 1000 x 562.
  surface_->width = 1000;
  ShowFrame(1920, 1080);
  using std::chrono::milliseconds;
  struct Step {
    int after_ms;  // since the previous step
    int x, y;
    std::vector<std::string> want;
  };
  const Step steps[] = {
      {0, 0, 169, {"mm 0,0"}},
      {10, 500, 450, {}},          // 10 ms after the last one let through: dropped
      {6, 1000, 731, {"mm 1,1"}},  // 16 ms: sent; the far edges are 1.0
      {16, 1001, 400, {}},         // one pixel outside: nothing, but...
      {10, 500, 450, {}},          // ...the clock was reset by it
      {6, 250, 450, {"mm 0.25,0.5"}},
  };
  for (const Step& s : steps) {
    now_ += milliseconds(s.after_ms);
    window_->OnPointerMove(s.x, s.y);
    EXPECT_EQ(Take(), s.want) << s.x << "," << s.y;
  }
}

TEST_F(ViewerWindowCoreTest, ButtonsGoOutOnlyInsideThePicture) {
  surface_->width = 1000;
  ShowFrame(1920, 1080);
  window_->OnPointerMove(500, 450);
  Take();
  // A press right after a move is not throttled.
  window_->OnButton(SurfaceButton::kLeft, true, 500, 450);
  window_->OnButton(SurfaceButton::kLeft, false, 500, 450);
  EXPECT_THAT(Take(), ElementsAre("mm 0.5,0.5", "md 0", "mu 0"));
  // On the bars a click only focuses the window: nothing goes to the host.
  window_->OnButton(SurfaceButton::kRight, true, 500, 100);  // in the bar above
  window_->OnButton(SurfaceButton::kRight, false, 500, 100);
  window_->OnButton(SurfaceButton::kMiddle, true, 500, 800);   // in the bar below
  window_->OnButton(SurfaceButton::kMiddle, false, 500, 450);  // released over the picture
  EXPECT_THAT(Take(), IsEmpty());
  // Pressed over the picture, released on a bar: the release goes out.
  window_->OnButton(SurfaceButton::kLeft, true, 500, 450);
  window_->OnButton(SurfaceButton::kLeft, false, 500, 100);
  EXPECT_THAT(Take(), ElementsAre("mm 0.5,0.5", "md 0", "mu 0"));
}

TEST_F(ViewerWindowCoreTest, WheelTowardTheUserScrollsDown) {
  window_->OnWheel(-120);
  window_->OnWheel(240);
  EXPECT_THAT(Take(), ElementsAre("mw 120", "mw -240"));
}

TEST_F(ViewerWindowCoreTest, ClipboardSyncSendsOnlyNewLocalText) {
  surface_->clipboard = "local one";
  window_->OnFocus(true);
  window_->OnFocus(true);  // unchanged: not again
  EXPECT_THAT(synced_, ElementsAre("local one"));

  // The host's text, applied in the background, is not sent back on the next focus.
  window_->ApplyRemoteClipboard("원격 텍스트");
  EXPECT_THAT(surface_->clipboard_writes, ElementsAre("원격 텍스트"));
  window_->OnFocus(true);
  EXPECT_THAT(synced_, ElementsAre("local one"));

  window_->ApplyRemoteClipboard("");  // ignored
  EXPECT_EQ(surface_->clipboard_writes.size(), 1u);

  surface_->clipboard = "";  // empty text: nothing
  window_->OnFocus(true);
  surface_->clipboard = std::nullopt;  // unreadable: nothing
  window_->OnFocus(true);
  surface_->clipboard = "local one";  // differs from the host's text: sent again
  window_->OnFocus(true);
  EXPECT_THAT(synced_, ElementsAre("local one", "local one"));
}

TEST_F(ViewerWindowCoreTest, LateClipboardAnswersOvertakenAreDropped) {
  surface_->defer_reads = true;
  window_->OnFocus(true);  // read 0
  window_->ApplyRemoteClipboard("원격");
  surface_->pending_reads[0]("old local");  // answered after the host's text arrived
  EXPECT_THAT(synced_, IsEmpty());

  window_->OnFocus(true);               // read 1
  window_->OnFocus(true);               // read 2
  surface_->pending_reads[1]("first");  // overtaken by read 2
  surface_->pending_reads[2]("second");
  EXPECT_THAT(synced_, ElementsAre("second"));
}

TEST_F(ViewerWindowCoreTest, NoClipboardHookNoClipboardRead) {
  ViewerHooks hooks = MakeHooks();
  hooks.on_clipboard_sync = nullptr;
  Open(std::move(hooks));
  surface_->clipboard = "text";
  window_->OnFocus(true);
  EXPECT_EQ(surface_->clipboard_reads, 0);
}

TEST_F(ViewerWindowCoreTest, PaintsPlaceholderThenFrameWithBars) {
  FakePainter empty;
  window_->OnPaint(1600, 900, empty);
  EXPECT_EQ(empty.placeholder, "원격 화면을 불러오는 중...");
  EXPECT_THAT(empty.fills, ElementsAre(SurfaceRect{0, 0, 1600, 900}));
  EXPECT_EQ(empty.frames, 0);

  const int invalidations = surface_->invalidations;
  ShowFrame(1920, 1080, 42);
  EXPECT_EQ(surface_->invalidations, invalidations + 1);
  FakePainter p;
  window_->OnPaint(1000, 900, p);
  EXPECT_EQ(p.frame_dest, (SurfaceRect{0, 169, 1000, 562}));
  EXPECT_THAT(p.fills, ElementsAre(SurfaceRect{0, 0, 1000, 169}, SurfaceRect{0, 731, 1000, 169}));
  EXPECT_EQ(p.fw, 1920);
  EXPECT_EQ(p.fh, 1080);
  EXPECT_EQ(p.first_bytes, std::vector<uint8_t>(1920 * 1080 * 4, 42));
  EXPECT_TRUE(p.placeholder.empty());
}

TEST_F(ViewerWindowCoreTest, FramesSwapTwoBuffersWithoutCopyingAgain) {
  std::vector<const uint8_t*> shown;
  for (int i = 0; i < 4; i++) {
    ShowFrame(64, 32, static_cast<uint8_t>(i));
    FakePainter p;
    window_->OnPaint(64, 32, p);
    EXPECT_EQ(p.first_bytes[0], i);
    shown.push_back(p.pixels);
  }
  EXPECT_NE(shown[0], shown[1]);
  EXPECT_EQ(shown[0], shown[2]);  // the same two buffers, alternating
  EXPECT_EQ(shown[1], shown[3]);

  // Bad frames are ignored: the last good one stays.
  const int invalidations = surface_->invalidations;
  uint8_t px[16] = {};
  window_->UpdateFrame(nullptr, 2, 2);
  window_->UpdateFrame(px, 0, 2);
  window_->UpdateFrame(px, 2, -1);
  EXPECT_EQ(surface_->invalidations, invalidations);
  ShowFrame(32, 16, 9);  // a new size
  FakePainter p;
  window_->OnPaint(64, 32, p);
  EXPECT_EQ(p.fw, 32);
  EXPECT_EQ(p.first_bytes, std::vector<uint8_t>(32 * 16 * 4, 9));
}

TEST_F(ViewerWindowCoreTest, FramesFromAnotherThreadAreNeverTornWhilePainting) {
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    std::vector<uint8_t> px(320 * 180 * 4);
    for (uint8_t n = 1; !stop; n++) {
      std::fill(px.begin(), px.end(), n);
      window_->UpdateFrame(px.data(), 320, 180);
    }
  });
  for (int i = 0; i < 300; i++) {
    FakePainter p;
    window_->OnPaint(640, 360, p);
    if (p.frames == 0) continue;
    const uint8_t first = p.first_bytes[0];
    ASSERT_EQ(std::count(p.first_bytes.begin(), p.first_bytes.end(), first),
              static_cast<std::ptrdiff_t>(p.first_bytes.size()));
  }
  stop = true;
  decoder.join();
}

TEST_F(ViewerWindowCoreTest, DroppedFilesReachTheHookInOrder) {
  window_->OnDropFiles({});
  window_->OnDropFiles({"/tmp/a b.txt", "/tmp/사진.png"});
  EXPECT_THAT(drops_, ElementsAre(ElementsAre("/tmp/a b.txt", "/tmp/사진.png")));
}

TEST_F(ViewerWindowCoreTest, UserCloseReleasesKeysCallsOnCloseAndDestroys) {
  window_->OnKey(Key(true, kScanShift, 16));
  Take();
  window_->OnCloseRequest();
  EXPECT_THAT(Take(), ElementsAre("ku ShiftLeft"));
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(surface_->destroyed);

  // Closed: frames are dropped and the other members do nothing.
  const int invalidations = surface_->invalidations;
  const size_t titles = surface_->titles.size();
  ShowFrame(8, 8);
  window_->SetTitle("x");
  window_->UpdateStats(1, 1);
  window_->ApplyRemoteClipboard("y");
  window_->Close();
  EXPECT_EQ(surface_->invalidations, invalidations);
  EXPECT_EQ(surface_->titles.size(), titles);
  EXPECT_THAT(surface_->clipboard_writes, IsEmpty());
  EXPECT_EQ(closes_, 1);
}

TEST_F(ViewerWindowCoreTest, WindowDestroyedFromOutsideCountsAsClosed) {
  window_->OnDestroyed();
  const int invalidations = surface_->invalidations;
  ShowFrame(8, 8);
  window_->Close();
  EXPECT_EQ(surface_->invalidations, invalidations);
  EXPECT_FALSE(surface_->destroyed);  // nothing left to destroy
  EXPECT_EQ(closes_, 0);
}

TEST_F(ViewerWindowCoreTest, CloseByTheApplicationDoesNotCallOnClose) {
  window_->Close();
  window_->Close();
  EXPECT_TRUE(surface_->destroyed);
  EXPECT_EQ(closes_, 0);
}

TEST_F(ViewerWindowCoreTest, OnCloseMayDropTheLastReference) {
  ViewerHooks hooks = MakeHooks();
  hooks.on_close = [this] { window_.reset(); };
  Open(std::move(hooks));
  FakeSurface* s = surface_;
  std::weak_ptr<ViewerWindowCore> weak = window_;
  s->delegate->OnCloseRequest();  // the object outlives the call, then goes
  EXPECT_TRUE(weak.expired());
}

TEST_F(ViewerWindowCoreTest, MissingHooksAreSkipped) {
  Open(ViewerHooks{});
  window_->SetMonitors(Monitors(2), 0);
  window_->OnKey(Key(true, kScanCtrl, 17));
  window_->OnKey(Key(true, kScanAlt, 18));
  window_->OnKey(Key(true, kScanM, 77));
  window_->OnKey(Key(true, kScanA, 65));
  window_->OnPointerMove(10, 10);
  window_->OnDropFiles({"/tmp/x"});
  surface_->clipboard = "t";
  window_->OnFocus(true);
  window_->OnCloseRequest();
  EXPECT_TRUE(surface_->destroyed);
}

TEST(ViewerWindowCoreNoSurfaceTest, EveryMemberDoesNothing) {
  auto window = ViewerWindowCore::Open("PC", ViewerHooks{},
                                       [](const std::string&, platform::ViewerSurfaceDelegate*) {
                                         return std::unique_ptr<platform::ViewerSurface>();
                                       });
  uint8_t px[4] = {};
  window->UpdateFrame(px, 1, 1);
  window->SetTitle("x");
  window->UpdateStats(1, 2);
  window->SetMonitors({}, 0);
  window->ApplyRemoteClipboard("x");
  window->Close();
}

}  // namespace
}  // namespace ui
