// The credential store with the real Secret Service protection, against a real GNOME Keyring on
// a private session bus (tests/run-on-session-bus.sh). Each step runs in a fresh process, as a
// restarted program would.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "credentials/messages.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace tallyvane::platform {
namespace {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  std::string output;
};

// Runs the probe with `arguments` (none may hold a single quote), after `environment` settings.
Run probe(const std::vector<std::string>& arguments, const std::string& environment = "") {
  std::string command = environment + " '" TALLYVANE_HELPER_DIR "/secret_store_probe'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  Run run;
  if (!pipe) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) run.output += buffer;
  int status = ::pclose(pipe.release());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run;
}

int key_items() {
  auto run = probe({"count-keys"});
  return run.status == 0 ? std::atoi(run.output.c_str()) : -1;
}

const std::string k_protection_failed(credentials::messages::k_protection_failed);

class SecretServiceOnSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TALLYVANE_TEST_KEYRING_PASSWORD") == nullptr) {
      GTEST_SKIP() << "needs the private session bus of tests/run-on-session-bus.sh";
    }
  }

  std::string data() const { return dir.path().string(); }
  fs::path token_file() const { return dir / "app.tallyvane.desktop" / "account-tokens-v1" / "codex.bin"; }

  // A new keyring daemon over the same keyring files, unlocked again with the test password.
  static void restart_keyring_unlocked() {
    ASSERT_EQ(std::system("printf %s \"$TALLYVANE_TEST_KEYRING_PASSWORD\" | "
                          "gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1"),
              0);
    ASSERT_EQ(probe({"wait-unlocked"}).status, 0);
  }

  tallyvane::testing::TempDir dir;
};

TEST_F(SecretServiceOnSessionBus, KeepsOneKeyAcrossRestartsAndNoTokenInTheClear) {
  const std::string token = "first-integration-token-7c41d9";
  const std::string second = "second-integration-token-e20b63";
  ASSERT_EQ(probe({"delete-keys"}).status, 0);
  ASSERT_EQ(key_items(), 0);

  ASSERT_EQ(probe({"save", data(), token, "acct-1"}).output, "");
  EXPECT_EQ(key_items(), 1);
  EXPECT_EQ(probe({"read", data(), token, "acct-1"}).status, 0);
  ASSERT_EQ(probe({"save", data(), second, "acct-2"}).status, 0);
  EXPECT_EQ(probe({"read", data(), second, "acct-2"}).status, 0);
  EXPECT_EQ(key_items(), 1);

  EXPECT_TRUE(util::read_file_capped(token_file(), 65536).value().starts_with("TV-DPAPI"));
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    for (const auto& secret : {token, second, std::string("acct-2")}) {
      EXPECT_EQ(entry.path().string().find(secret), std::string::npos);
      if (entry.is_regular_file()) {
        EXPECT_EQ(util::read_file_capped(entry.path(), 1 << 20).value().find(secret), std::string::npos)
            << secret << " in " << entry.path();
      }
    }
  }
}

TEST_F(SecretServiceOnSessionBus, ALockedKeyringIsReportedAndNeverGivenASecondKey) {
  ASSERT_EQ(probe({"save", data(), "locked-case-token", "acct"}).status, 0);
  const int keys = key_items();
  ASSERT_GE(keys, 1);
  ASSERT_EQ(probe({"lock"}).status, 0);

  EXPECT_EQ(probe({"read", data(), "locked-case-token", "acct"}).output, k_protection_failed);
  EXPECT_EQ(probe({"save", data(), "other-token", "acct"}).output, k_protection_failed);
  EXPECT_EQ(key_items(), keys);

  restart_keyring_unlocked();
  EXPECT_EQ(probe({"read", data(), "locked-case-token", "acct"}).status, 0);
  EXPECT_EQ(key_items(), keys);
}

TEST_F(SecretServiceOnSessionBus, AnEmptyLockedKeyringGetsNoKey) {
  ASSERT_EQ(probe({"delete-keys"}).status, 0);
  ASSERT_EQ(probe({"lock"}).status, 0);
  EXPECT_EQ(probe({"save", data(), "token", "acct"}).output, k_protection_failed);
  EXPECT_EQ(key_items(), 0);
  EXPECT_FALSE(fs::exists(token_file()));

  restart_keyring_unlocked();
  EXPECT_EQ(probe({"save", data(), "token", "acct"}).status, 0);
  EXPECT_EQ(key_items(), 1);
}

TEST_F(SecretServiceOnSessionBus, AnUnreachableServiceCreatesNothing) {
  ASSERT_EQ(probe({"delete-keys"}).status, 0);
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS='unix:path=" + (dir / "no-bus").string() + "'";
  EXPECT_EQ(probe({"save", data(), "token", "acct"}, no_bus).output, k_protection_failed);
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_EQ(key_items(), 0);
}

}  // namespace
}  // namespace tallyvane::platform
