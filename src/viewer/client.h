// The viewer client: one WebSocket connection to the signaling server for as long as the user is
// signed in (reconnecting whenever it drops), the account's device list, and at most one remote
// session at a time (its WebRTC peer connection, decoder, audio player, statistics, control
// messages and file sending).
//
// Threads: the callbacks run on the client's own tasks (the connection loop, the WebRTC
// handlers' worker, the decoder's reader, file transfers), never while the client holds a lock.
// Stop and the destructor wait for the connection loop, so they must not be called from inside
// a callback. Every other operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "config/client_config.h"
#include "protocol/messages.h"

namespace viewer {

// Each may be missing; a missing one is skipped.
struct Callbacks {
  std::function<void(bool connected, const std::string& text)> on_ws_state;
  std::function<void(const std::vector<protocol::DeviceInfo>& devices)> on_devices;
  std::function<void()> on_unauthorized;
  std::function<void(const std::string& text)> on_session_state;
  // One decoded picture, width x height x 4 bytes (bgra), valid only during the call.
  std::function<void(const uint8_t* pixels, int width, int height)> on_frame;
  std::function<void(const std::string& reason)> on_session_end;
  std::function<void(const std::string& text)> on_clipboard;
  std::function<void(const std::vector<protocol::MonitorInfo>& monitors, int active)> on_monitors;
  std::function<void(int fps, int64_t rtt_ms)> on_stats;
  std::function<void(const std::string& text, bool is_error)> on_file_status;
};

// The server rejected the session token.
inline constexpr base::Sentinel kUnauthorized{"viewer unauthorized"};

// Texts handed to the application.
inline constexpr char kTextServerConnected[] = "서버 연결됨";
inline constexpr char kTextReconnecting[] = "서버 재연결 중...";
inline constexpr char kTextRequesting[] = "연결 요청 중...";
inline constexpr char kTextConnectTimeout[] = "연결 응답 시간 초과";
inline constexpr char kTextServerLost[] = "서버 연결 끊김";
inline constexpr char kTextNotConnected[] = "서버에 연결되어 있지 않습니다";
inline constexpr char kTextBusy[] = "이미 원격 세션이 진행 중입니다";
// Follows the device name once the control channel is open.
inline constexpr char kTextControlReady[] = " — 제어 가능";
inline constexpr char kTextNegotiating[] = "WebRTC 협상 중...";
inline constexpr char kTextDecoderStopped[] = "디코더가 중단되었습니다";
// Follows the device name once the peer connection is connected.
inline constexpr char kTextConnected[] = " — 연결됨";
// Each is followed by the detail (an error, a peer-connection state, a path).
inline constexpr char kTextDecoderFailed[] = "디코더 실행 실패";
inline constexpr char kTextSessionEnded[] = "연결 종료 (";  // then the state and ")"
inline constexpr char kTextDisconnectedTimeout[] = "연결 종료 (disconnected timeout)";
inline constexpr char kTextOfferCreateFailed[] = "offer 생성 실패";
inline constexpr char kTextOfferSetFailed[] = "offer 설정 실패";
inline constexpr char kTextOfferSendFailed[] = "offer 전송 실패";
// File transfers (on_file_status).
inline constexpr char kTextFileSent[] = "파일 전송 완료: ";
inline constexpr char kTextFileFailed[] = "파일 전송 실패: ";
inline constexpr char kTextFileSending[] = "파일 전송 중: ";
inline constexpr char kTextFileAborted[] = "파일 전송 중단: ";
inline constexpr char kTextFileOpenFailed[] = "파일 열기 실패: ";
inline constexpr char kTextFileReadFailed[] = "파일 읽기 실패: ";
inline constexpr char kTextFileFinishFailed[] = "파일 마무리 실패: ";
inline constexpr char kTextRegularFilesOnly[] = "일반 파일만 전송할 수 있습니다.";
inline constexpr char kTextFileChannelNotReady[] = "파일 전송 채널이 준비되지 않았습니다.";
inline constexpr char kTextNoSession[] = "원격 세션이 연결되어 있지 않습니다.";
inline constexpr char kTextChannelClosed[] = "채널이 닫혔습니다";

// Timings and limits; the defaults are the product's, tests shorten them.
struct ClientOptions {
  std::chrono::milliseconds read_deadline{70000};
  std::chrono::milliseconds retry_delay{2000};
  std::chrono::milliseconds handshake_timeout{45000};
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds stats_interval{2000};
  std::chrono::milliseconds disconnected_timeout{5000};
  // The clock of the connect time-out, the disconnected timer, the statistics and the pause
  // before a reconnection; none: the real clock. Outlives the client.
  base::Clock* clock = nullptr;
  // Where ICE gathers candidates; empty: every interface (tests on one machine: 127.0.0.1).
  std::vector<std::string> local_addresses;
};

class Client {
 public:
  explicit Client(Callbacks cb, ClientOptions options = {});  // New: stopped
  ~Client();                                                  // Stop
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Stops a running loop, then starts connecting in the background with this configuration.
  // Fails (starting nothing) for a server URL that does not normalise or an empty token.
  base::Error Start(const config::ClientConfig& cfg);
  // Ends the connection loop and the running session, and waits for both.
  void Stop();

  // Asks the server for a session with the device; the outcome comes through the callbacks.
  base::Error Connect(const protocol::DeviceInfo& device);
  // Ends the running session (with "bye") or drops a pending request, without on_session_end.
  void Disconnect();

  // Control messages on "input"; dropped while the session or its channel is not ready.
  void SendInput(const protocol::DCMessage& message);
  void SendClipboard(const std::string& text);
  void SelectMonitor(int index);
  void SetAudioMuted(bool muted);
  // Streams a file to the host on a task of its own; the outcome comes through on_file_status.
  void SendFile(const std::string& path);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace viewer
