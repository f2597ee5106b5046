/*
 * Compares the web page files embedded in the program with the build output on disk, then drives
 * the serving code with a small hand-made table. The embedded table is read through serve_asset,
 * so decoding, status, content type and policy header are tested together. The hand-made table
 * adds entries that cannot be decoded properly, which a correct build does not contain. The last
 * test reads the embedded icon images and compares the size in each PNG header with the size
 * recorded beside it. The first test needs the build folder to be present when it runs.
 */
#include "app/web_assets.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/app_icon.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/sha256.hpp"

namespace tallyvane::app {
namespace {

namespace fs = std::filesystem;

const fs::path k_built_page = fs::path(TALLYVANE_BINARY_DIR) / "web-dist";

// Names are compared exactly, including case. An absent header gives an empty string, so a caller
// cannot tell it from a header with an empty value.
std::string header(const platform::AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

// Gives a script source in the form a content security policy expects: base64 over the raw digest
// bytes, not over their hex text, inside single quotes.
std::string script_hash(const std::string& bytes) {
  auto digest = util::sha256(bytes);
  return "'sha256-" + util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
         "'";
}

TEST(EmbeddedPage, ServesEveryBuiltFileByteIdenticalWithItsTypeAndPolicyOnlyOnHtml) {
  const AssetTable& page = embedded_page();
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(k_built_page)) {
    if (!entry.is_regular_file()) continue;
    // Table paths start with a slash and use forward slashes on every platform, so
    // web-dist/assets/a.js is looked up as /assets/a.js.
    std::string path = fmt::format("/{}", fs::relative(entry.path(), k_built_page).generic_string());
    SCOPED_TRACE(path);
    built.insert(path);
    auto bytes = util::read_file_capped(entry.path(), 64 << 20);
    ASSERT_TRUE(bytes.has_value());

    platform::AssetResponse response = serve_asset(page, path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, *bytes);
    EXPECT_EQ(response.content_type, content_type_for(path));
    // One comparison covers both directions: an HTML file must carry the policy, and any other
    // file must not.
    EXPECT_EQ(header(response, "Content-Security-Policy").empty(), !path.ends_with(".html"));
  }
  EXPECT_TRUE(built.contains("/index.html"));
  // Each built path was already served with 200, so equal counts mean that the table has no entry
  // without a built file.
  EXPECT_EQ(built.size(), page.assets.size()) << "the table holds exactly the built files";
  // Strictly ascending order also rules out two entries with the same path.
  for (std::size_t i = 1; i < page.assets.size(); ++i) EXPECT_LT(page.assets[i - 1].path, page.assets[i].path);
}

TEST(EmbeddedPage, PolicyListsTheHashOfEveryScriptAfterSelfAndKeepsTheOtherDirectives) {
  const AssetTable& page = embedded_page();
  std::string expected_sources = "script-src 'self'";
  std::set<std::string> hashes;
  for (const auto& asset : page.assets) {
    if (!asset.path.ends_with(".js")) continue;
    // The hash covers the served body, the bytes a browser would hash, rather than the compressed
    // ones. The set merges scripts with equal content.
    hashes.insert(script_hash(serve_asset(page, asset.path).body));
  }
  ASSERT_GE(hashes.size(), 2u) << "the page has its main script and a dynamically imported chunk";
  for (const auto& hash : hashes) expected_sources += " " + hash;  // a set iterates sorted

  std::string policy = header(serve_asset(page, "/index.html"), "Content-Security-Policy");
  EXPECT_EQ(policy,
            "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; "
            "font-src 'self'; " +
                expected_sources + "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
}

TEST(EmbeddedPage, AnswersPathsOutsideTheTableWith404) {
  const AssetTable& page = embedded_page();
  // Lookup is an exact match: no index page for a bare slash, no case folding, no dropping of a
  // query, no resolving of dots and no merging of slashes.
  for (std::string_view path : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.html?x=1",
                                "/assets/../index.html", "/missing.js", "//index.html"}) {
    SCOPED_TRACE(path);
    platform::AssetResponse response = serve_asset(page, path);
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
  }
}

TEST(AssetServing, ChoosesTheContentTypeByExtension) {
  struct Case {
    std::string_view path, type;
  };
  // Only the last extension counts, so /a.js.map is not a script, and /html has no extension at
  // all. Both fall back to the binary type.
  for (auto [path, type] : {Case{"/index.html", "text/html"}, Case{"/assets/a-1.js", "text/javascript"},
                            Case{"/assets/a.css", "text/css"}, Case{"/mark.svg", "image/svg+xml"},
                            Case{"/logo.png", "image/png"}, Case{"/logo.ico", "image/vnd.microsoft.icon"},
                            Case{"/notices.txt", "text/plain"}, Case{"/data.bin", "application/octet-stream"},
                            Case{"/html", "application/octet-stream"}, Case{"/a.js.map", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(path), type) << path;
  }
}

TEST(AssetServing, RefusesAnEntryWhoseBytesDoNotDecodeToItsRecordedSize) {
  std::string text = "<p>hello</p>";
  // The bound is the largest size a one-pass compression can need, so the frame fits. The resize
  // then cuts the buffer to the bytes really written.
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 3));
  // The span only borrows the string, so frame and truncated must stay alive and unchanged while
  // the table is in use.
  auto bytes = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  std::string truncated = frame.substr(0, frame.size() - 3);
  // The frame decodes to 12 bytes. The first entry records 13, the second the true 12, and the
  // third has lost the end of its frame. Paths are in ascending order, as in the embedded table.
  const EmbeddedAsset assets[] = {
      {"/bad-size.html", bytes(frame), text.size() + 1},
      {"/good.html", bytes(frame), text.size()},
      {"/truncated.html", bytes(truncated), text.size()},
  };
  AssetTable table{assets, "default-src 'self'"};

  platform::AssetResponse good = serve_asset(table, "/good.html");
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, text);
  EXPECT_EQ(header(good, "Content-Security-Policy"), "default-src 'self'");
  for (std::string_view path : {"/bad-size.html", "/truncated.html"}) {
    platform::AssetResponse bad = serve_asset(table, path);
    // The path is found, so the answer is 500 and not 404, and no partly decoded text is sent.
    EXPECT_EQ(bad.status, 500) << path;
    EXPECT_TRUE(bad.body.empty());
  }
}

TEST(AppIcon, EmbedsOurPngSetSmallestFirst) {
  auto icons = embedded_app_icon();
  ASSERT_FALSE(icons.empty());
  EXPECT_EQ(icons.front().size, 32);
  for (std::size_t i = 0; i < icons.size(); ++i) {
    SCOPED_TRACE(icons[i].size);
    if (i > 0) {
      EXPECT_LT(icons[i - 1].size, icons[i].size);
    }
    // Signature (8), chunk length (4), chunk type (4), width (4) and height (4) make 24 bytes.
    // Stopping here keeps the reads below inside the image.
    ASSERT_GT(icons[i].png.size(), 24u);
    std::string_view png(reinterpret_cast<const char*>(icons[i].png.data()), icons[i].png.size());
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
    // IHDR width and height, big-endian, right after the signature and the chunk header.
    auto be32 = [&](std::size_t at) {
      // The cast to unsigned comes before the shift, since a byte of 0x80 or more shifted by 24
      // does not fit a signed int. Bytes 0, 0, 0, 32 give 32.
      return (unsigned(icons[i].png[at]) << 24) | (unsigned(icons[i].png[at + 1]) << 16) |
             (unsigned(icons[i].png[at + 2]) << 8) | unsigned(icons[i].png[at + 3]);
    };
    EXPECT_EQ(be32(16), unsigned(icons[i].size));
    EXPECT_EQ(be32(20), unsigned(icons[i].size));
  }
}

}  // namespace
}  // namespace tallyvane::app
