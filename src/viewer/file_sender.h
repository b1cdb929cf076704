// Streams one file over a "file" data channel: "meta", the chunks of at most 12,288 bytes as
// base64, then "done" with the SHA-256 of the whole file. The only brake is the channel's
// buffered amount (1 MiB, looked at every 10 ms); no answer is waited for. Runs on the caller's
// thread until the last message is queued or the first failure, each outcome reported once
// through notify (text, is-error), which must be set.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rtc/rtc.h"

namespace viewer {

using FileNotify = std::function<void(const std::string& text, bool is_error)>;

void TransferFile(rtc::DataChannel& channel, const std::string& path, const FileNotify& notify);

}  // namespace viewer
