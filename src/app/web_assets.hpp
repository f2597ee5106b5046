#pragma once
// The built page, embedded at build time (tools/embed_assets), and the pure function that answers
// a request for one of its paths. Assets stay compressed until they are asked for.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/asset_response.hpp"

namespace tallyvane::app {

struct EmbeddedAsset {
  std::string_view path;                   // absolute within the page's origin, e.g. "/index.html"
  std::span<const unsigned char> zstd;     // one complete zstd frame of the file
  std::size_t size;                        // the file's size before compression
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;   // sorted by path, no duplicates
  std::string_view content_security_policy; // with the script hashes already in script-src
};

// The page this build carries (generated source).
const AssetTable& embedded_page();

// The entry for an exact path, or nullptr.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// The content type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// 200 with the decompressed bytes (HTML also with the content security policy header), 404 for a
// path not in the table, 500 for an entry whose bytes do not decode (a build defect).
platform::AssetResponse serve_asset(const AssetTable& table, std::string_view path);

}  // namespace tallyvane::app
