#include "capture/ogg_opus_reader.h"

#include <ogg/ogg.h>

#include <cstring>

namespace capture {
namespace {

constexpr long kReadSize = 8192;

bool IsOpusHead(const ogg_page& page) {
  if (!ogg_page_bos(&page) || page.body_len < 19) return false;
  if (std::memcmp(page.body, "OpusHead", 8) != 0) return false;
  // Version: only the major half (upper nibble) must be 0; channel count at least 1.
  return (page.body[8] >> 4) == 0 && page.body[9] != 0;
}

}  // namespace

struct OggOpusReader::State {
  explicit State(base::Reader& r) : source(r) {
    ogg_sync_init(&sync);
    ogg_stream_init(&stream, 0);
  }
  ~State() {
    ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
  }
  base::Reader& source;
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_page page{};
  bool saw_tags = false;
};

OggOpusReader::OggOpusReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
OggOpusReader::~OggOpusReader() = default;

base::Error OggOpusReader::ReadPage() {
  for (;;) {
    const int rc = ogg_sync_pageout(&s_->sync, &s_->page);
    if (rc == 1) return {};
    // libogg skips bytes it cannot frame, a bad checksum included; any skip is damage here.
    if (rc < 0) return base::Error::New("ogg: damaged page");
    char* buf = ogg_sync_buffer(&s_->sync, kReadSize);
    if (buf == nullptr) return base::Error::New("ogg: out of memory");
    base::Result<size_t> n = s_->source.Read(buf, kReadSize);
    if (!n.ok()) return n.error();
    ogg_sync_wrote(&s_->sync, static_cast<long>(*n));
  }
}

base::Result<std::unique_ptr<OggOpusReader>> OggOpusReader::Open(base::Reader& source) {
  auto state = std::make_unique<State>(source);
  std::unique_ptr<OggOpusReader> r(new OggOpusReader(std::move(state)));
  if (base::Error err = r->ReadPage()) return err;
  if (!IsOpusHead(r->s_->page)) return base::Error::New("ogg: first page is not an Opus header");
  ogg_stream_reset_serialno(&r->s_->stream, ogg_page_serialno(&r->s_->page));
  if (ogg_stream_pagein(&r->s_->stream, &r->s_->page) != 0) {
    return base::Error::New("ogg: bad first page");
  }
  ogg_packet head;
  if (ogg_stream_packetout(&r->s_->stream, &head) != 1) {
    return base::Error::New("ogg: first page is not an Opus header");
  }
  return r;
}

base::Result<std::string> OggOpusReader::NextPacket() {
  for (;;) {
    ogg_packet p;
    const int rc = ogg_stream_packetout(&s_->stream, &p);
    if (rc < 0) return base::Error::New("ogg: gap in the stream");
    if (rc == 1) {
      std::string data(reinterpret_cast<const char*>(p.packet), static_cast<size_t>(p.bytes));
      if (!s_->saw_tags) {
        s_->saw_tags = true;
        if (data.compare(0, 8, "OpusTags") == 0) continue;
      }
      return data;
    }
    if (base::Error err = ReadPage()) return err;
    if (ogg_stream_pagein(&s_->stream, &s_->page) != 0) {
      return base::Error::New("ogg: page of another stream");
    }
  }
}

}  // namespace capture
