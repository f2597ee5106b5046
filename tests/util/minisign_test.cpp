/*
 * Checks the reading and verifying of minisign keys and signatures, first against the installed
 * tool in both directions and then against files made by a test signer. A signature file has four
 * lines: an untrusted comment, the signature, the trusted comment, and a global signature that
 * covers the signature and the trusted comment. Parsing and verifying are separate steps, so the
 * altered files must still parse and be refused by the verification with a given reason, while
 * malformed files must already fail to parse.
 */
#include "util/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace tallyvane::util {
namespace {

constexpr std::string_view k_message = "{\"version\":\"0.2.0\"}\n";

// Reads in binary so that line ends arrive unchanged. A file that cannot be opened gives an empty
// string, which the parsers refuse.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the tool run next sees the complete
// file.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Both ways with the minisign tool itself: what it signs verifies here, and what the test signer
// writes verifies there, in the prehashed and the legacy form.
TEST(Minisign, AgreesWithTheMinisignTool) {
  const std::filesystem::path tool = "/usr/bin/minisign";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
  testing::TempDir dir;
  // The text goes through the shell, which is why the trusted comment below is in single quotes
  // and the folder's path must hold no spaces. The tool's own output is dropped; the result is 0
  // when it succeeds.
  const auto run = [&](const std::string& arguments) {
    return std::system((tool.string() + " " + arguments + " >/dev/null 2>&1").c_str());
  };
  const std::string folder = dir.path().string();
  // "-W" makes a secret key without a password, so the tool does not stop to ask for one.
  ASSERT_EQ(run("-G -W -f -p " + folder + "/tool.pub -s " + folder + "/tool.key"), 0);
  write_text(dir / "message", k_message);
  auto key = parse_minisign_public_key(read_text(dir / "tool.pub"));
  ASSERT_TRUE(key) << key.error();

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    ASSERT_EQ(run(std::string("-S ") + (legacy ? "-l " : "") + "-s " + folder + "/tool.key -t 'release 0.2.0' -m " +
                  folder + "/message"),
              0);
    // Both rounds write the same message.minisig, so it has to be read before the next round
    // replaces it.
    auto signature = parse_minisign_signature(read_text(dir / "message.minisig"));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->form, legacy ? MinisignForm::legacy : MinisignForm::prehashed);
    EXPECT_EQ(signature->trusted_comment, "release 0.2.0");
    EXPECT_TRUE(verify_minisign(*key, *signature, k_message));
    EXPECT_FALSE(verify_minisign(*key, *signature, "{\"version\":\"0.2.1\"}\n"));
  }

  testing::MinisignSigner ours;
  write_text(dir / "ours.pub", ours.public_key_file());
  for (const MinisignForm form : {MinisignForm::prehashed, MinisignForm::legacy}) {
    write_text(dir / "ours.minisig", ours.sign(k_message, form));
    EXPECT_EQ(run("-V -p " + folder + "/ours.pub -x " + folder + "/ours.minisig -m " + folder + "/message"), 0);
  }
}

// Replaces the Base64 line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::stringstream in(file);
  for (std::string each; std::getline(in, each);) lines.push_back(each);
  // An index past the last line throws instead of adding a line.
  lines.at(index) = line;
  std::string out;
  for (const auto& each : lines) out += each + "\n";
  return out;
}

// Reads index + 1 lines and keeps the last one. The index must lie within the file, as nothing
// here reports one that does not.
std::string line_at(const std::string& file, std::size_t index) {
  std::stringstream in(file);
  std::string each;
  for (std::size_t i = 0; i <= index; ++i) std::getline(in, each);
  return each;
}

// Flips the lowest bit of one decoded byte and encodes again. The line stays valid Base64 of the
// same length, so the file still parses and the verification has to notice the change. The input
// must itself be valid Base64.
std::string flip_byte(const std::string& base64_line, std::size_t at) {
  std::string bytes = *base64_decode(base64_line);
  bytes.at(at) ^= 0x01;
  return base64_encode(bytes);
}

TEST(Minisign, RefusesEveryAlteredPart) {
  testing::MinisignSigner signer;
  testing::MinisignSigner other;
  const auto key = *parse_minisign_public_key(signer.public_key_file());
  const std::string good = signer.sign(k_message);
  const auto line = [&](std::size_t index) { return line_at(good, index); };
  ASSERT_TRUE(verify_minisign(key, *parse_minisign_signature(good), k_message));

  struct Case {
    const char* name;
    std::string signature_file;
    std::string_view message;
    std::string reason;
  };
  // The decoded signature line holds two bytes of algorithm, eight of key id and then the
  // signature. Byte 20 is therefore within the signature and byte 2 is the first of the key id.
  // Changing the trusted comment leaves the message's signature valid, so that case is caught by
  // the global signature alone.
  const Case cases[] = {
      {"another message", good, "{\"version\":\"9.9.9\"}\n", "the signature does not match"},
      {"another key's signature", other.sign(k_message), k_message, "the signature was made with another key"},
      {"a changed signature byte", with_line(good, 1, flip_byte(line(1), 20)), k_message,
       "the signature does not match"},
      {"a changed trusted comment", with_line(good, 2, "trusted comment: timestamp:1\tfile:other"), k_message,
       "the signature's trusted comment does not match"},
      {"a changed global signature", with_line(good, 3, flip_byte(line(3), 0)), k_message,
       "the signature's trusted comment does not match"},
      {"the key id of another key", with_line(good, 1, flip_byte(line(1), 2)), k_message,
       "the signature was made with another key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signature = parse_minisign_signature(c.signature_file);
    ASSERT_TRUE(signature) << signature.error();
    auto verified = verify_minisign(key, *signature, c.message);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), c.reason);
  }
}

TEST(Minisign, ReadsOnlyWellFormedFiles) {
  testing::MinisignSigner signer;
  const std::string key_file = signer.public_key_file();
  const std::string key_line = line_at(key_file, 1);
  EXPECT_TRUE(parse_minisign_public_key(key_file));
  EXPECT_TRUE(parse_minisign_public_key(key_line));  // the key line alone, as "-P" takes it
  std::string crlf = key_file;
  // Adds the carriage return to the comment line only; the key line keeps its plain newline.
  crlf.insert(crlf.find('\n'), "\r");
  EXPECT_TRUE(parse_minisign_public_key(crlf));

  const std::string signature = signer.sign(k_message);
  EXPECT_TRUE(parse_minisign_signature(signature));
  std::string algorithm_line = *base64_decode(line_at(signature, 1));
  // Changes the second of the two algorithm bytes and keeps the length, so the unknown algorithm
  // is the one thing wrong with the line.
  algorithm_line[1] = 'X';

  const std::pair<const char*, std::string> bad_keys[] = {
      {"empty", ""},
      {"not Base64", "untrusted comment: x\nnot*base64\n"},
      {"no comment prefix", "comment: x\n" + key_line + "\n"},
      {"short key", "untrusted comment: x\n" + base64_encode("Ed1234567") + "\n"},
      {"another algorithm", "untrusted comment: x\n" + base64_encode("EX" + base64_decode(key_line)->substr(2)) + "\n"},
  };
  for (const auto& [name, text] : bad_keys) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_minisign_public_key(text));
  }

  // For "three lines", the search starts before the final newline and finds the one that ends the
  // third line. With "a\nb\nc\nd\n" it starts at 6, finds 5 and keeps the first 6 characters,
  // "a\nb\nc\n".
  const std::pair<const char*, std::string> bad_signatures[] = {
      {"empty", ""},
      {"three lines", signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1)},
      {"no trusted comment prefix", with_line(signature, 2, "comment: x")},
      {"an unknown algorithm", with_line(signature, 1, base64_encode(algorithm_line))},
      {"a short global signature", with_line(signature, 3, base64_encode("short"))},
      {"extra lines", signature + "more\n"},
  };
  for (const auto& [name, text] : bad_signatures) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_minisign_signature(text));
  }
}

}  // namespace
}  // namespace tallyvane::util
