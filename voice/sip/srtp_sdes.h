// SRTP keyed by SDES (RFC 4568) for a call's RTP socket: the a=crypto
// attribute of the one suite offered and taken, AES_CM_128_HMAC_SHA1_80,
// read and written, and libre's SRTP contexts hooked into the socket so
// that every packet sent is encrypted and every packet received decrypted
// (one that does not authenticate is dropped).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct mbuf;
struct rtp_sock;
struct sa;
struct srtp;
struct udp_helper;

namespace wkup::voice::sip {

inline constexpr char kSrtpSuite[] = "AES_CM_128_HMAC_SHA1_80";
using SrtpKey = std::array<uint8_t, 30>;  // master key (16) and salt (14)

struct SdesCrypto {
  std::string tag;  // "1"
  SrtpKey key{};
};

// The value of an a=crypto attribute ("1 AES_CM_128_HMAC_SHA1_80
// inline:KEY|2^31"), when it is of our suite with one inline key of the
// suite's length and no MKI (which libre's SRTP does not take).
std::optional<SdesCrypto> ParseCrypto(std::string_view value);
// The attribute's value for tag and key.
std::string CryptoValue(const std::string& tag, const SrtpKey& key);
SrtpKey NewSrtpKey();

class SrtpLeg {
 public:
  SrtpLeg() = default;
  ~SrtpLeg();
  SrtpLeg(const SrtpLeg&) = delete;
  SrtpLeg& operator=(const SrtpLeg&) = delete;

  // Encrypts what goes out of rtp with ours, decrypts what comes in with
  // theirs, from now on (again: with new keys); 0 or an errno.
  int Start(struct rtp_sock* rtp, const SrtpKey& ours, const SrtpKey& theirs);
  bool Active() const { return tx_ != nullptr; }
  // Unhooks from the socket: before the socket is released.
  void Stop();

 private:
  static bool OnSend(int* err, struct sa* dst, struct mbuf* mb, void* arg);
  static bool OnReceive(struct sa* src, struct mbuf* mb, void* arg);

  struct udp_helper* helper_ = nullptr;
  struct srtp* tx_ = nullptr;
  struct srtp* rx_ = nullptr;
};

}  // namespace wkup::voice::sip
