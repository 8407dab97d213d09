#include "voice/sip/srtp_sdes.h"

#include <cerrno>

#include "voice/sip/libre.h"

namespace wkup::voice::sip {

namespace {

constexpr int kSrtpLayer = 20;  // below the RTP stack, above the socket

}  // namespace

std::optional<SdesCrypto> ParseCrypto(std::string_view value) {
  // tag SP suite SP key-params [SP session-params]
  size_t first = value.find(' ');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  std::string_view tag = value.substr(0, first);
  if (tag.find_first_not_of("0123456789") != std::string_view::npos || tag.size() > 9) return std::nullopt;
  std::string_view rest = value.substr(first + 1);
  size_t second = rest.find(' ');
  if (rest.substr(0, second) != kSrtpSuite || second == std::string_view::npos) return std::nullopt;
  std::string_view params = rest.substr(second + 1);
  params = params.substr(0, params.find(' '));  // session parameters are not taken
  if (params.find(';') != std::string_view::npos || params.rfind("inline:", 0) != 0) return std::nullopt;
  std::string_view inline_ = params.substr(7);
  size_t bar = inline_.find('|');
  std::string_view key = inline_.substr(0, bar);
  if (bar != std::string_view::npos && inline_.find(':', bar) != std::string_view::npos) return std::nullopt;  // MKI
  SdesCrypto crypto;
  crypto.tag = std::string(tag);
  uint8_t decoded[64];
  size_t length = sizeof decoded;
  if (key.size() != 40 || base64_decode(key.data(), key.size(), decoded, &length) != 0 ||
      length != crypto.key.size())
    return std::nullopt;
  std::copy(decoded, decoded + length, crypto.key.begin());
  return crypto;
}

std::string CryptoValue(const std::string& tag, const SrtpKey& key) {
  char text[64];
  size_t length = sizeof text;
  base64_encode(key.data(), key.size(), text, &length);
  return tag + " " + kSrtpSuite + " inline:" + std::string(text, length);
}

SrtpKey NewSrtpKey() {
  SrtpKey key;
  rand_bytes(key.data(), key.size());
  return key;
}

SrtpLeg::~SrtpLeg() { Stop(); }

void SrtpLeg::Stop() {
  helper_ = static_cast<struct udp_helper*>(mem_deref(helper_));
  tx_ = static_cast<struct srtp*>(mem_deref(tx_));
  rx_ = static_cast<struct srtp*>(mem_deref(rx_));
}

int SrtpLeg::Start(struct rtp_sock* rtp, const SrtpKey& ours, const SrtpKey& theirs) {
  struct srtp* tx = nullptr;
  struct srtp* rx = nullptr;
  int err = srtp_alloc(&tx, SRTP_AES_CM_128_HMAC_SHA1_80, ours.data(), ours.size(), 0);
  if (!err) err = srtp_alloc(&rx, SRTP_AES_CM_128_HMAC_SHA1_80, theirs.data(), theirs.size(), 0);
  if (!err && !helper_)
    err = udp_register_helper(&helper_, static_cast<struct udp_sock*>(rtp_sock(rtp)), kSrtpLayer, OnSend, OnReceive,
                              this);
  if (err) {
    mem_deref(tx);
    mem_deref(rx);
    return err;
  }
  mem_deref(tx_);
  mem_deref(rx_);
  tx_ = tx;
  rx_ = rx;
  return 0;
}

bool SrtpLeg::OnSend(int* err, struct sa*, struct mbuf* mb, void* arg) {
  auto* self = static_cast<SrtpLeg*>(arg);
  if (self->tx_) *err = srtp_encrypt(self->tx_, mb);
  return false;
}

// A packet that does not decrypt (not of the far end's key) goes no further.
bool SrtpLeg::OnReceive(struct sa*, struct mbuf* mb, void* arg) {
  auto* self = static_cast<SrtpLeg*>(arg);
  return self->rx_ && srtp_decrypt(self->rx_, mb) != 0;
}

}  // namespace wkup::voice::sip
