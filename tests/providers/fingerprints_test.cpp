/*
 * Derives stable digests that tell one sign-in from another. The building blocks are a digest of a
 * label with a value, a digest of a token and the subject read from a JWT's payload. The Codex
 * fingerprint uses them on the auth.json in a given folder, taking the best identity the file
 * offers and hashing the file itself when there is none. Limits on size are tested on both sides
 * of the boundary.
 */
#include "providers/fingerprints.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "providers/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace tallyvane::providers {
namespace {

using testing::TempDir;
using testing::write_file;

std::string hex(const CredentialFingerprint& digest) { return util::to_hex(digest.data(), digest.size()); }

// Joins header, payload and signature with dots, the first two in unpadded URL-safe base64. The
// signature is a placeholder, since jwt_subject only reads the subject and accepts even an empty
// one.
std::string jwt_with_payload(std::string_view payload_json, std::string_view signature = "sig") {
  return fmt::format("{}.{}.{}", util::base64_encode(R"({"alg":"none"})", util::Base64Alphabet::url_unpadded),
                     util::base64_encode(payload_json, util::Base64Alphabet::url_unpadded), signature);
}

// Fixed digests pin the byte layout, which comparing two calls with each other would not. A token
// is preceded by its length in eight bytes, highest byte first. In the last check both pairs would
// join to "codex-accountx" if no zero byte stood between label and value.
TEST(Fingerprints, DigestTheExactBytesOfEachForm) {
  // SHA-256 of "jwt-subject", 0x00, "abc".
  EXPECT_EQ(hex(labelled_fingerprint("jwt-subject", "abc")),
            "1ecf0fd7dce39be0fabb4006ef21c4149663b3bc79c9102d9088283d5fc989ac");
  // SHA-256 of eight zero bytes.
  EXPECT_EQ(hex(token_fingerprint("")), "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
  // SHA-256 of 0,0,0,0,0,0,0,3, "abc".
  EXPECT_EQ(hex(token_fingerprint("abc")), "c3494ca1a2cf8eeb8a11ded316fb55b83c3bbbedb6313cd50415251e5d09e12f");
  // The zero byte keeps label and value apart.
  EXPECT_NE(labelled_fingerprint("codex-account", "x"), labelled_fingerprint("codex-accoun", "tx"));
}

TEST(JwtSubject, ReadsTheSubjectOfAWellFormedToken) {
  struct Case {
    std::string token;
    std::optional<std::string> subject;
  };
  const std::string payload = "eyJzdWIiOiJhIn0";  // {"sub":"a"}
  // A token needs exactly three parts, but the header "h" shows that the first is not parsed.
  // Padding at the end of the payload is dropped, even one "=" too many. The 15 characters of the
  // payload above carry 90 bits for 11 bytes, and the 2 bits left over must be zero. The subject
  // must be text of 1 to 512 bytes. The backslash in "?\?>" keeps the compiler from seeing a
  // trigraph.
  const Case cases[] = {
      {jwt_with_payload(R"({"sub":"user-1","iat":1})"), "user-1"},
      {jwt_with_payload(R"({"sub":"user-1"})", ""), "user-1"},
      {"h." + payload + "==.s", "a"},
      {"h." + payload + ".s.extra", std::nullopt},
      {"h." + payload, std::nullopt},
      {payload, std::nullopt},
      {"h.eyJzdWIiOiJhIn1.s", std::nullopt},  // leftover low bits set
      {"h.eyJzdWIiOiJ-fn4ifQ.s", "~~~"},
      {"h.eyJzdWIiOiJ+fn4ifQ.s", std::nullopt},  // "+" of the standard alphabet
      {"h.eyJzdWIiOiI_Pz4ifQ.s", "?\?>"},
      {"h.eyJzdWIiOiI/Pz4ifQ.s", std::nullopt},  // "/" of the standard alphabet
      {"h.eyJzdW=IiOiJhIn0.s", std::nullopt},    // "=" before the end
      {"h.eyJzdWIiOiJhIn0 .s", std::nullopt},
      {jwt_with_payload("not json"), std::nullopt},
      {jwt_with_payload(R"(["sub"])"), std::nullopt},
      {jwt_with_payload(R"({"sub":""})"), std::nullopt},
      {jwt_with_payload(R"({"sub":12})"), std::nullopt},
      {jwt_with_payload(R"({"iss":"x"})"), std::nullopt},
      {jwt_with_payload(fmt::format(R"({{"sub":"{}"}})", std::string(512, 's'))), std::string(512, 's')},
      {jwt_with_payload(fmt::format(R"({{"sub":"{}"}})", std::string(513, 's'))), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 80));
    EXPECT_EQ(jwt_subject(c.token), c.subject);
  }
}

TEST(JwtSubject, RefusesPayloadsLongerThanSixteenKilobytesBeforeDecoding) {
  // 12,288 bytes of JSON encode to exactly 16,384 characters.
  const std::string head = R"({"sub":"big","pad":")";
  // The 2 stands for the closing quote and brace added after the padding.
  const std::string claims = head + std::string(12'288 - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(claims.size(), 12'288u);
  const std::string payload = util::base64_encode(claims, util::Base64Alphabet::url_unpadded);
  // Both size checks must hold before the calls below, or they would no longer test the exact
  // limit.
  ASSERT_EQ(payload.size(), 16'384u);
  EXPECT_EQ(jwt_subject("h." + payload + ".s"), "big");
  // One trailing "=" would be removed before decoding, but the length is checked first.
  EXPECT_EQ(jwt_subject("h." + payload + "=.s"), std::nullopt);
}

TEST(CodexFingerprint, NamesTheSignInByAccountApiKeyOrFileContents) {
  const std::string id_token = jwt_with_payload(R"({"sub":"codex-user"})");
  struct Case {
    std::string name;
    std::string file;
    std::optional<CredentialFingerprint> expected;
  };
  // The fallback is the plain SHA-256 of the file's bytes, with neither label nor length.
  auto raw = [](std::string_view bytes) { return std::optional(util::sha256(bytes)); };
  const std::string not_json = "{\"tokens\":";
  const std::string empty_key = R"({"tokens":{"account_id":""},"OPENAI_API_KEY":""})";
  const std::string bare = R"({"other":true})";
  // The subject and account are joined by a newline that stays when one side is missing, so
  // "codex-user\n" cannot equal an account of the same name, "\ncodex-user". Empty or non-text
  // members count as absent. An id token that cannot be read does not spoil the account beside it,
  // and an account goes before an API key. An empty file gives no fingerprint, not the digest of
  // nothing.
  const Case cases[] = {
      {"account only", R"({"tokens":{"account_id":"acc-1"}})", labelled_fingerprint("codex-account", "\nacc-1")},
      {"subject only", fmt::format(R"({{"tokens":{{"id_token":"{}"}}}})", id_token),
       labelled_fingerprint("codex-account", "codex-user\n")},
      {"subject and account", fmt::format(R"({{"tokens":{{"id_token":"{}","account_id":"acc-1"}}}})", id_token),
       labelled_fingerprint("codex-account", "codex-user\nacc-1")},
      {"empty account with subject", fmt::format(R"({{"tokens":{{"id_token":"{}","account_id":""}}}})", id_token),
       labelled_fingerprint("codex-account", "codex-user\n")},
      {"account beside a bad id token", R"({"tokens":{"id_token":"x.y","account_id":"acc-1"},"OPENAI_API_KEY":"k"})",
       labelled_fingerprint("codex-account", "\nacc-1")},
      {"api key", R"({"tokens":{"account_id":""},"OPENAI_API_KEY":"sk-key"})",
       labelled_fingerprint("codex-api-key", "sk-key")},
      {"api key beside a numeric account", R"({"tokens":{"account_id":5},"OPENAI_API_KEY":"sk-key"})",
       labelled_fingerprint("codex-api-key", "sk-key")},
      {"empty api key", empty_key, raw(empty_key)},
      {"no identity", bare, raw(bare)},
      {"not json", not_json, raw(not_json)},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "auth.json", c.file);
    EXPECT_EQ(fingerprint_codex_sign_in(dir.path()), c.expected);
  }
}

TEST(CodexFingerprint, GivesNothingForAMissingFolderOrOversizedFile) {
  TempDir dir;
  // The folder exists here but holds no auth.json; next, a folder takes the file's name.
  EXPECT_EQ(fingerprint_codex_sign_in(dir.path()), std::nullopt);
  std::filesystem::create_directory(dir / "auth.json");
  EXPECT_EQ(fingerprint_codex_sign_in(dir.path()), std::nullopt);

  TempDir sized;
  std::string file = R"({"tokens":{"account_id":"acc-1"}})";
  // Trailing blanks keep the JSON valid while filling the file to exactly 65,536 bytes, and they
  // do not alter the result, which rests on the account alone.
  file.append(65'536 - file.size(), ' ');
  write_file(sized / "auth.json", file);
  EXPECT_EQ(fingerprint_codex_sign_in(sized.path()), labelled_fingerprint("codex-account", "\nacc-1"));
  // One byte more and the file is refused altogether, without falling back to a digest of its
  // bytes.
  write_file(sized / "auth.json", file + " ");
  EXPECT_EQ(fingerprint_codex_sign_in(sized.path()), std::nullopt);
}

}  // namespace
}  // namespace tallyvane::providers
