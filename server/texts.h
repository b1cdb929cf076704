// The Korean texts the server sends its clients, each written once: the reasons a session ends
// with, the errors of the signaling relay and of the REST API, which the clients show as they
// are (see README.md).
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

// REST API errors.
inline constexpr char kBadCredentials[] = "사용자 이름 또는 비밀번호가 올바르지 않습니다.";
inline constexpr char kUsernameRule[] = "사용자 이름은 3~32자 영문 소문자/숫자/_/-/.만 가능합니다.";
inline constexpr char kPasswordRule[] = "비밀번호는 8자 이상 72바이트 이하여야 합니다.";
inline constexpr char kSetupDone[] = "관리자 초기 설정이 이미 완료되었습니다.";
inline constexpr char kUsernameTaken[] = "이미 사용 중인 사용자 이름입니다.";
inline constexpr char kInvalidInvite[] = "초대 코드가 올바르지 않거나 만료되었습니다.";
inline constexpr char kInviteUsed[] = "이미 사용된 초대 코드입니다.";
inline constexpr char kInviteNotFound[] = "초대 코드를 찾을 수 없습니다.";
inline constexpr char kLoginRequired[] = "로그인이 필요합니다.";
inline constexpr char kAdminOnlyInvites[] = "관리자만 초대 코드를 관리할 수 있습니다.";
inline constexpr char kDeviceNameRule[] = "기기 이름은 1~100바이트여야 합니다.";
inline constexpr char kDeviceLimit[] = "등록할 수 있는 기기 수를 넘었습니다.";
inline constexpr char kTooManyAttempts[] = "시도 횟수가 너무 많습니다. 잠시 후 다시 시도하세요.";

// Malformed requests.
inline constexpr char kNoSuchPath[] = "경로를 찾을 수 없습니다.";
inline constexpr char kBadTarget[] = "잘못된 요청 주소입니다.";
inline constexpr char kBadHost[] = "잘못된 Host 헤더입니다.";
inline constexpr char kMethodNotAllowed[] = "허용되지 않는 메서드입니다.";
inline constexpr char kBodyNotObject[] = "요청 본문이 올바른 JSON 객체가 아닙니다.";
// Follows the name of the field.
inline constexpr char kMustBeString[] = " 값은 문자열이어야 합니다.";
inline constexpr char kBadLimit[] = "limit 값이 올바르지 않습니다.";
inline constexpr char kBodyTooLarge[] = "요청 본문이 너무 큽니다.";
inline constexpr char kHeaderTooLarge[] = "요청 헤더가 너무 큽니다.";
inline constexpr char kBadRequest[] = "잘못된 요청입니다.";
inline constexpr char kBusy[] = "서버가 바쁩니다. 잠시 후 다시 시도하세요.";

}  // namespace server::text
