// The key table both sides share: W3C UI Events `code` names and the PC (set 1) scan codes of
// the physical keys they stand for. The viewer turns scan codes into names with ScanToCode; the
// host turns names back into scan codes and replays them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace input {

// One physical key: its scan code and whether it is an extended (E0-prefixed) key.
struct ScanCode {
  uint16_t code = 0;
  bool ext = false;

  friend bool operator==(const ScanCode&, const ScanCode&) = default;
};

struct KeyRow {
  std::string_view name;
  ScanCode scan;
};

// The 108 rows of the table, in a fixed order. No two rows share a scan code and flag.
std::span<const KeyRow> KeyTable();

// The name an alias stands for ("Lang1" is "HangulMode", "Lang2" is "Hanja"), else the name
// unchanged. Names are case-sensitive.
std::string CanonicalCode(std::string_view name);

// The key name of a scan code and extended flag, or "" when the pair is not in the table.
std::string ScanToCode(uint16_t code, bool ext);

// The scan code of a key name (aliases resolved), or nothing for an unknown name.
std::optional<ScanCode> LookupKey(std::string_view name);

}  // namespace input
