// The credential store with the real Secret Service protection, against a real GNOME Keyring on
// a private session bus (tests/run-on-session-bus.sh). Each step runs in a fresh process, as a
// restarted program would.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "credentials/messages.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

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
const std::string k_no_keyring_for_tokens(credentials::messages::k_no_keyring_for_tokens);
const std::string k_no_keyring_for_keys(credentials::messages::k_no_keyring_for_keys);

// A session bus of its own with nobody on it: no keyring runs, and none can be started (the tests'
// bus knows no services to activate). Stopped with the object.
class BusWithoutKeyring {
 public:
  BusWithoutKeyring() {
    util::ChildCommand command;
    command.program = "/usr/bin/dbus-daemon";
    command.arguments = {"--nofork", "--print-address=1",
                         "--config-file=" TALLYVANE_SOURCE_DIR "/tests/bus/session.conf"};
    auto child = util::start_child_process(command);
    if (!child) return;
    m_daemon.emplace(std::move(*child));
    util::UniqueFd output = m_daemon->take_output();
    pollfd ready{output.get(), POLLIN, 0};
    char buffer[512];
    while (m_address.find('\n') == std::string::npos && ::poll(&ready, 1, 10'000) > 0) {
      const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      m_address.append(buffer, static_cast<std::size_t>(got));
    }
    if (auto end = m_address.find('\n'); end != std::string::npos) m_address.resize(end);
  }
  ~BusWithoutKeyring() {
    if (m_daemon) util::stop_child_process(std::move(*m_daemon));
  }
  // The environment setting that puts a probe on this bus; empty when the bus did not start.
  std::string environment() const {
    return m_address.empty() ? "" : "DBUS_SESSION_BUS_ADDRESS='" + m_address + "'";
  }

 private:
  std::optional<util::ChildProcess> m_daemon;
  std::string m_address;
};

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
  EXPECT_EQ(probe({"can-save", "token"}).output, k_no_keyring_for_tokens);
  EXPECT_EQ(probe({"save", data(), "other-token", "acct"}).output, k_no_keyring_for_tokens);
  EXPECT_EQ(key_items(), keys);

  restart_keyring_unlocked();
  EXPECT_EQ(probe({"read", data(), "locked-case-token", "acct"}).status, 0);
  EXPECT_EQ(key_items(), keys);
}

TEST_F(SecretServiceOnSessionBus, AnEmptyLockedKeyringGetsNoKey) {
  ASSERT_EQ(probe({"delete-keys"}).status, 0);
  ASSERT_EQ(probe({"lock"}).status, 0);
  EXPECT_EQ(probe({"can-save", "key"}).output, k_no_keyring_for_keys);
  EXPECT_EQ(probe({"save", data(), "token", "acct"}).output, k_no_keyring_for_tokens);
  EXPECT_EQ(key_items(), 0);
  EXPECT_FALSE(fs::exists(token_file()));

  restart_keyring_unlocked();
  // An open keyring without a key yet can take one: the check says so and makes none itself.
  EXPECT_EQ(probe({"can-save", "key"}).status, 0);
  EXPECT_EQ(key_items(), 0);
  EXPECT_EQ(probe({"save", data(), "token", "acct"}).status, 0);
  EXPECT_EQ(key_items(), 1);
  EXPECT_EQ(probe({"can-save", "token"}).status, 0);
}

TEST_F(SecretServiceOnSessionBus, AnUnreachableServiceCreatesNothing) {
  ASSERT_EQ(probe({"delete-keys"}).status, 0);
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS='unix:path=" + (dir / "no-bus").string() + "'";
  EXPECT_EQ(probe({"save", data(), "token", "acct"}, no_bus).output, k_no_keyring_for_tokens);
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_EQ(key_items(), 0);
}

// A desktop whose session bus has no Secret Service at all.
TEST_F(SecretServiceOnSessionBus, ABusWithoutAKeyringSaysWhatIsMissingForEachKindOfCredential) {
  BusWithoutKeyring bus;
  const std::string elsewhere = bus.environment();
  ASSERT_FALSE(elsewhere.empty()) << "the bus without a keyring did not start";
  EXPECT_EQ(probe({"can-save", "key"}, elsewhere).output, k_no_keyring_for_keys);
  EXPECT_EQ(probe({"can-save", "token"}, elsewhere).output, k_no_keyring_for_tokens);
  EXPECT_EQ(probe({"save", data(), "token", "acct"}, elsewhere).output, k_no_keyring_for_tokens);
  EXPECT_FALSE(fs::exists(token_file()));
}

}  // namespace
}  // namespace tallyvane::platform
