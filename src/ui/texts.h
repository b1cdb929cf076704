// Korean texts of the application that more than one of its files writes, each written once.
#pragma once

namespace ui::text {

// The status line when nothing is going on.
inline constexpr char kReady[] = "준비됨";
// Followed by why the host did not start.
inline constexpr char kHostStartFailed[] = "호스트 시작 실패: ";

}  // namespace ui::text
