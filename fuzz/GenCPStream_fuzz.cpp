// GenCP stream decoder and codec: whatever bytes arrive, in whatever pieces, every packet the
// decoder delivers encodes back to bytes that decode to the same packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "GenICam/GenCP/Codec.h"

using namespace brindle::gencp;

namespace {

bool Same(const Packet& a, const Packet& b) {
  return a.channelId == b.channelId && a.flagsOrStatus == b.flagsOrStatus && a.commandId == b.commandId &&
         a.requestId == b.requestId && a.scd == b.scd;
}

void CheckRoundTrip(const Packet& p) {
  const std::vector<uint8_t> bytes = Encode(p);
  Packet again;
  if (bytes.empty() || !Decode(bytes.data(), bytes.size(), again) || !Same(p, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the piece size, so packets are also torn across Feed calls.
  const size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  StreamDecoder decoder;
  Packet p;
  for (size_t at = 0; at < size; at += piece) {
    decoder.Feed(data + at, size - at < piece ? size - at : piece);
    while (decoder.Next(p)) CheckRoundTrip(p);
  }
  if (decoder.Buffered() > size) std::abort();

  // The whole input as one packet.
  if (Decode(data, size, p)) CheckRoundTrip(p);
  return 0;
}
