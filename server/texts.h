// The Korean texts the server sends its clients, each written once: the reasons a session ends
// with and the errors of the signaling relay, which the viewer shows as they are (see
// README.md).
#pragma once

namespace server::text {

// Why a session ended ("closed").
inline constexpr char kHostGone[] = "호스트 연결이 끊어졌습니다.";
inline constexpr char kHostClosed[] = "호스트가 세션을 종료했습니다.";
inline constexpr char kHostReplaced[] = "호스트가 다른 곳에서 다시 시작되었습니다.";
inline constexpr char kDeviceDeleted[] = "기기가 삭제되었습니다.";
inline constexpr char kDeviceTokenRotated[] = "기기 토큰이 재발급되었습니다.";
inline constexpr char kServerShutdown[] = "서버가 종료되었습니다.";

// Errors ("error" on the signaling socket).
inline constexpr char kInternal[] = "서버 오류가 발생했습니다.";
inline constexpr char kLoginExpired[] = "세션이 만료되었습니다.";
inline constexpr char kLoggedOut[] = "로그아웃되었습니다.";
inline constexpr char kGreetFirst[] = "먼저 등록(register) 또는 인사(hello)가 필요합니다.";
inline constexpr char kDeviceAuthFailed[] = "기기 인증에 실패했습니다.";
inline constexpr char kHostRegisteredElsewhere[] = "같은 기기의 다른 호스트가 등록되었습니다.";
inline constexpr char kTooManyRequests[] = "요청이 너무 많습니다. 잠시 후 다시 시도하세요.";
inline constexpr char kTooManySessions[] = "동시에 열 수 있는 세션 수를 넘었습니다.";
inline constexpr char kDeviceNotFound[] = "기기를 찾을 수 없습니다.";
inline constexpr char kDeviceOffline[] = "기기가 오프라인 상태입니다.";
inline constexpr char kSessionNotFound[] = "세션을 찾을 수 없습니다.";
inline constexpr char kNoSDP[] = "sdp가 없습니다.";

}  // namespace server::text
