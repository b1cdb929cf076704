#include "viewer/ogg_opus_writer.h"

#include <ogg/ogg.h>

#include <string>

#include "base/crypto.h"

namespace viewer {
namespace {

void PutLE(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

int OpusPacketSamples(std::string_view packet) {
  if (packet.empty()) return 0;
  const uint8_t toc = static_cast<uint8_t>(packet[0]);
  const int config = toc >> 3;
  // Frame length in 1/400 s (2.5 ms) units.
  int units;
  if (config < 12) {
    static constexpr int kSilk[] = {4, 8, 16, 24};  // 10, 20, 40, 60 ms
    units = kSilk[config % 4];
  } else if (config < 16) {
    units = config % 2 ? 8 : 4;  // hybrid: 10, 20 ms
  } else {
    units = 1 << (config % 4);  // CELT: 2.5, 5, 10, 20 ms
  }
  int frames;
  switch (toc & 3) {
    case 0:
      frames = 1;
      break;
    case 1:
    case 2:
      frames = 2;
      break;
    default:
      if (packet.size() < 2) return 0;
      frames = static_cast<uint8_t>(packet[1]) & 0x3f;
  }
  return frames * units * 120;  // 120 samples of 48 kHz in 2.5 ms
}

struct OggOpusWriter::State {
  base::Writer* out = nullptr;
  ogg_stream_state stream{};
  int64_t granule = 0;
  int64_t packetno = 0;
  bool closed = false;
  ~State() { ogg_stream_clear(&stream); }
};

OggOpusWriter::OggOpusWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
OggOpusWriter::~OggOpusWriter() = default;

int64_t OggOpusWriter::granule() const { return s_->granule; }

base::Result<std::unique_ptr<OggOpusWriter>> OggOpusWriter::Create(base::Writer* out,
                                                                   int sample_rate, int channels) {
  if (channels < 1 || channels > 2 || sample_rate < 1) {
    return base::Error::New("ogg opus: unsupported stream");
  }
  auto serial = base::RandomBytes(4);
  if (!serial.ok()) return serial.error();
  auto s = std::make_unique<State>();
  s->out = out;
  uint32_t serialno = 0;
  for (char c : *serial) serialno = serialno << 8 | static_cast<uint8_t>(c);
  if (ogg_stream_init(&s->stream, static_cast<int>(serialno & 0x7fffffff)) != 0) {
    return base::Error::New("ogg opus: stream init failed");
  }
  std::unique_ptr<OggOpusWriter> w(new OggOpusWriter(std::move(s)));

  std::string head = "OpusHead";
  head.push_back(1);  // version
  head.push_back(static_cast<char>(channels));
  PutLE(&head, 0, 2);  // pre-skip: a live stream joined at any packet has nothing to skip
  PutLE(&head, static_cast<uint32_t>(sample_rate), 4);
  PutLE(&head, 0, 2);  // output gain
  head.push_back(0);   // channel mapping family 0: mono or stereo
  std::string tags = "OpusTags";
  const std::string vendor = "corvane";
  PutLE(&tags, static_cast<uint32_t>(vendor.size()), 4);
  tags += vendor;
  PutLE(&tags, 0, 4);  // no user comments

  for (const std::string* h : {&head, &tags}) {
    ogg_packet p{};
    p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(h->data()));
    p.bytes = static_cast<long>(h->size());
    p.b_o_s = h == &head;
    p.granulepos = 0;
    p.packetno = w->s_->packetno++;
    if (ogg_stream_packetin(&w->s_->stream, &p) != 0) {
      return base::Error::New("ogg opus: header rejected");
    }
    if (base::Error err = w->Flush()) return base::Error::Wrap("ogg opus: write header", err);
  }
  return w;
}

base::Error OggOpusWriter::Flush() {
  ogg_page page;
  while (ogg_stream_flush(&s_->stream, &page) != 0) {
    if (base::Error err = s_->out->Write(std::string_view(
            reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len)))) {
      return err;
    }
    if (base::Error err = s_->out->Write(std::string_view(reinterpret_cast<const char*>(page.body),
                                                          static_cast<size_t>(page.body_len)))) {
      return err;
    }
  }
  return {};
}

base::Error OggOpusWriter::WritePacket(std::string_view packet) {
  if (s_->closed) return base::Error::New("ogg opus: writer closed");
  if (packet.empty()) return {};
  s_->granule += OpusPacketSamples(packet);
  ogg_packet p{};
  p.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packet.data()));
  p.bytes = static_cast<long>(packet.size());
  p.granulepos = s_->granule;
  p.packetno = s_->packetno++;
  if (ogg_stream_packetin(&s_->stream, &p) != 0)
    return base::Error::New("ogg opus: packet rejected");
  return Flush();
}

void OggOpusWriter::Close() { s_->closed = true; }

}  // namespace viewer
