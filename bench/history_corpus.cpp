// Writes a session-log corpus for the history benchmark (see history_corpus.hpp).
//
//   history_corpus --out DIR [--claude-mib N] [--codex-mib N] [--seed N] [--now-ms MS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "history_corpus.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: history_corpus --out DIR [--claude-mib N] [--codex-mib N] [--seed N] [--now-ms MS]\n"
               "  defaults: 1024 MiB of Claude logs, 512 MiB of Codex logs, now 2026-12-01T12:00:00Z\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyvane::bench::corpus;
  Options options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Each option takes a value, so an argument in last place, --help included, ends in the usage
    // text and exit code 2.
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--out") {
      out = value;
    } else if (arg == "--claude-mib") {
      // Shifting by 20 turns MiB into bytes: 3 becomes 3,145,728. Text that is no number parses as
      // 0, which writes no Claude sessions but still the decoy files.
      options.claude_bytes = std::strtoull(value, nullptr, 10) << 20;
    } else if (arg == "--codex-mib") {
      options.codex_bytes = std::strtoull(value, nullptr, 10) << 20;
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value, nullptr, 10);
    } else if (arg == "--now-ms") {
      options.now_ms = std::strtoll(value, nullptr, 10);
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  std::error_code error;
  // A missing folder passes, since the generator creates it. Files left from an earlier run would
  // be scanned without being in expected.json, so a folder with content is refused before anything
  // is written.
  if (std::filesystem::exists(out, error) && !std::filesystem::is_empty(out, error)) {
    std::fprintf(stderr, "history_corpus: %s is not empty\n", out.c_str());
    return 1;
  }
  try {
    Generator generator(options, out);
    generator.run();
    for (auto [name, corpus] : {std::pair{"claude", &generator.claude()}, std::pair{"codex", &generator.codex()}}) {
      std::uint64_t disk = 0, text = 0;
      // Archived copies count here too, so the text can exceed the size asked for; decoys and
      // links are not in files.
      for (const LogFileInfo& f : corpus->files) {
        disk += f.disk_bytes;
        text += f.text_bytes;
      }
      std::printf("%s: %zu log files, %.1f MiB on disk, %.1f MiB of text, %zu messages or events\n", name,
                  corpus->files.size(), static_cast<double>(disk) / (1 << 20), static_cast<double>(text) / (1 << 20),
                  corpus->units.size());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
