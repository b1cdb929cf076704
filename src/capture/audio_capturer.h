// What the session manager needs of the host's sound capture: demand counting together with the
// video encoder, an on/off switch from the viewer and a queue of Opus packets of 20 ms each.
#pragma once

#include <memory>

#include "capture/encoder.h"

namespace capture {

// Opus packets: the payload of one Ogg page each, the identification header left out.
using OpusPacketQueue = ByteQueue;

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Adds one unit of demand; never fails.
  virtual void Acquire() = 0;
  // Removes one unit of demand; at 0 the running child is cancelled.
  virtual void Release() = 0;
  // Switches capture on or off; switching off cancels the running child.
  virtual void SetEnabled(bool enabled) = 0;
  // The packets. The queue lives at least as long as the capturer.
  virtual std::shared_ptr<OpusPacketQueue> Output() = 0;
  // Stops for good and waits for the supervisor to end.
  virtual void Close() = 0;
};

}  // namespace capture
