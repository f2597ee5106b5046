/*
 * Answers page requests from a table of compressed files: find_asset() looks up the path,
 * serve_asset() decompresses the entry into a fresh response and content_type_for() labels it.
 * Nothing is cached, so each request decompresses again.
 */
#include "app/web_assets.hpp"

#include <zstd.h>

#include <algorithm>

namespace tallyvane::app {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  // The binary search needs the table in ascending byte order; in an unsorted one, existing paths
  // could be missed. It stops at the first path not below the key, so looking for "/b" among "/a"
  // and "/c" lands on "/c", and the equality test below is needed.
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                             [](const EmbeddedAsset& entry, std::string_view key) { return entry.path < key; });
  if (it == table.assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind k_kinds[] = {
      {".html", "text/html"},     {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},  {".png", "image/png"},      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain"},
  };
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Case counts: "/a.html" is text/html, but "/a.HTML" falls through to the default.
  for (const auto& kind : k_kinds) {
    if (name.ends_with(kind.extension)) return kind.type;
  }
  return "application/octet-stream";
}

namespace {

platform::AssetResponse failure(int status) {
  platform::AssetResponse response;
  response.status = status;
  response.content_type = "text/plain";
  return response;
}

}  // namespace

platform::AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
  const EmbeddedAsset* entry = find_asset(table, path);
  if (entry == nullptr) return failure(404);

  platform::AssetResponse response;
  // The buffer takes its size from the table, not from the frame, which bounds what decompression
  // can write.
  response.body.resize(entry->size);
  // The frame must hold exactly the recorded size: a shorter, longer or damaged frame is refused.
  unsigned long long declared = ZSTD_getFrameContentSize(entry->zstd.data(), entry->zstd.size());
  std::size_t produced = ZSTD_decompress(response.body.data(), response.body.size(), entry->zstd.data(),
                                         entry->zstd.size());
  // zstd's values for an unknown size and for an error are close to the 64-bit maximum, so they
  // fail the first comparison as well.
  if (declared != entry->size || ZSTD_isError(produced) || produced != entry->size) {
    return failure(500);
  }
  response.status = 200;
  response.content_type = content_type_for(path);
  if (response.content_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy", std::string(table.content_security_policy));
  }
  return response;
}

}  // namespace tallyvane::app
