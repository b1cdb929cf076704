#include "ui/state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ui {
namespace {

TEST(UiStateTest, StartStateInMemberOrderWithEmptyDeviceListAndNullUser) {
  UiState s;
  s.server_url = "http://127.0.0.1:8080";
  s.host_name = "office-pc";
  s.settings = UiSettings{30, 4000, "auto", "", true, false, false};
  EXPECT_EQ(
      EncodeState(s),
      R"({"view":"auth","authMode":"login","authError":"","authNotice":"","authBusy":false,)"
      R"("serverUrl":"http://127.0.0.1:8080","serverReachable":false,"booting":true,)"
      R"("user":null,"wsConnected":false,"wsState":"연결 중...","hostEnabled":false,)"
      R"("hostOnline":false,"hostName":"office-pc","hostMessage":"","selfDeviceId":"",)"
      R"("viewerOpen":false,"viewerDevice":"","maximized":false,"statusText":"준비됨","devices":[],)"
      R"("settings":{"framerate":30,"bitrateKbps":4000,"qualityPreset":"auto",)"
      R"("ffmpegPath":"","minimizeToTray":true,"autoStart":false,"audioEnabled":false},"os":"",)"
      R"("canRenameDevices":false})");
}

TEST(UiStateTest, SignedInUserAndDevicesAsTheServerWritesThem) {
  UiState s;
  s.user = UiUser{"kim", "admin"};
  protocol::DeviceInfo d;
  d.id = "d1";
  d.name = "<office>";
  d.online = true;
  s.devices = {d};
  const auto j = nlohmann::json::parse(EncodeState(s));
  EXPECT_EQ(j["user"], nlohmann::json({{"username", "kim"}, {"role", "admin"}}));
  ASSERT_EQ(j["devices"].size(), 1u);
  EXPECT_EQ(j["devices"][0]["id"], "d1");
  EXPECT_EQ(j["devices"][0]["name"], "<office>");
  EXPECT_EQ(j["devices"][0]["online"], true);
  EXPECT_EQ(j["devices"][0]["last_seen"], "0001-01-01T00:00:00Z");
  // Markup-like text is escaped, so the state line cannot end a script block.
  EXPECT_EQ(EncodeState(s).find("<office>"), std::string::npos);
}

TEST(UiStateTest, SettingsMirrorTheConfiguration) {
  config::ClientConfig cfg;
  cfg.framerate = 20;
  cfg.bitrate_kbps = 1500;
  cfg.quality_preset = "low";
  cfg.ffmpeg_path = "/opt/ffmpeg";
  cfg.minimize_to_tray = true;
  cfg.auto_start = true;
  cfg.audio_enabled = true;
  EXPECT_EQ(SettingsFromConfig(cfg),
            (UiSettings{20, 1500, "low", "/opt/ffmpeg", true, true, true}));
}

TEST(ActionResultTest, ErrorLeftOutWhenEmpty) {
  EXPECT_EQ(EncodeActionResult({true, ""}), R"({"ok":true})");
  EXPECT_EQ(EncodeActionResult({false, "기기를 찾을 수 없습니다."}),
            R"({"ok":false,"error":"기기를 찾을 수 없습니다."})");
}

TEST(PageCallTest, TestsForTheGlobalFirst) {
  EXPECT_EQ(PageCall("__corvaneToast", R"("저장",false)"),
            R"(window.__corvaneToast && window.__corvaneToast("저장",false);)");
  EXPECT_EQ(PageCall("__corvaneClearAuthForm"),
            "window.__corvaneClearAuthForm && window.__corvaneClearAuthForm();");
}

}  // namespace
}  // namespace ui
