#pragma once
// A minisign key pair made for one test, writing public-key and signature files in minisign's
// own text formats (the updater tests sign their manifests and packages with it).
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/base64.hpp"
#include "util/minisign.hpp"

namespace tallyvane::testing {

class MinisignSigner {
 public:
  MinisignSigner() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(m_public.data(), m_secret.data());
    randombytes_buf(m_key_id.data(), m_key_id.size());
  }

  // The public-key file, as "minisign -G" writes it.
  std::string public_key_file() const {
    std::string bytes = "Ed" + as_text(m_key_id) + as_text(m_public);
    return "untrusted comment: minisign public key\n" + util::base64_encode(bytes) + "\n";
  }
  // What the updater's configuration holds: the Base64 of the key file.
  std::string configured_key() const { return util::base64_encode(public_key_file()); }

  // The signature file, as "minisign -S" writes it (prehashed unless `form` says otherwise).
  std::string sign(std::string_view message, util::MinisignForm form = util::MinisignForm::prehashed,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:test") const {
    std::array<unsigned char, 64> signature{};
    if (form == util::MinisignForm::prehashed) {
      std::array<unsigned char, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), bytes_of(message), message.size(), nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), m_secret.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(), m_secret.data());
    }
    std::string global_input = as_text(signature) + std::string(trusted_comment);
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, bytes_of(global_input), global_input.size(), m_secret.data());
    const std::string algorithm = form == util::MinisignForm::prehashed ? "ED" : "Ed";
    return "untrusted comment: signature from minisign secret key\n" +
           util::base64_encode(algorithm + as_text(m_key_id) + as_text(signature)) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + util::base64_encode(as_text(global)) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string as_text(const std::array<unsigned char, N>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), N);
  }
  static const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
  std::array<unsigned char, 8> m_key_id{};
};

}  // namespace tallyvane::testing
