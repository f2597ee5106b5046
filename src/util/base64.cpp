/*
 * Converts between bytes and base64 text with libsodium, mapping the chosen alphabet to the
 * library's variant number for both directions.
 */
#include "util/base64.hpp"

#include <sodium.h>

namespace tallyvane::util {
namespace {

int sodium_variant(Base64Alphabet alphabet) {
  switch (alphabet) {
    case Base64Alphabet::standard_padded: return sodium_base64_VARIANT_ORIGINAL;
    case Base64Alphabet::standard_unpadded: return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64Alphabet::url_padded: return sodium_base64_VARIANT_URLSAFE;
    case Base64Alphabet::url_unpadded: return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  // Reached only by a value outside the enum.
  return sodium_base64_VARIANT_ORIGINAL;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const int variant = sodium_variant(alphabet);
  // The library's length counts the closing NUL: 3 bytes need 4 characters and so 5 bytes of room.
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::expected<std::string, std::monostate> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  // Room for a rounded-up result: 7 unpadded characters hold 5 bytes and get 6.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so the end must
  // be compared too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_variant(alphabet)) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::monostate{});
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace tallyvane::util
