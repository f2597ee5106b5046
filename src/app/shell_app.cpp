#include "app/shell_app.hpp"

#include <cstdio>

#include "app/app_icon.hpp"
#include "app/diagnostics.hpp"
#include "app/product_info.hpp"
#include "app/startup_failure.hpp"

namespace tallyvane::app {

void answer_page_call(util::TaskPool& pool, platform::Invocation invocation) {
  if (invocation.command != k_diagnostics_echo) {
    invocation.reply.send(reject("`" + invocation.command + "` is not available in this build."));
    return;
  }
  std::optional<platform::Channel> channel;
  if (auto value = invocation.args.find("channel"); value != invocation.args.end()) {
    if (value->is_string()) channel = invocation.channel(value->get_ref<const std::string&>());
    if (!channel) {
      invocation.reply.send(reject("The channel of `diagnostics_echo` is not a channel id."));
      return;
    }
  }
  // Answered from a pool thread, as task commands are: the reply and the channel messages
  // travel back to the main thread.
  pool.submit([invocation = std::make_shared<platform::Invocation>(std::move(invocation)),
               channel = std::move(channel)]() mutable {
    invocation->reply.send(diagnostics_echo(invocation->args, channel));
  });
}

void report_startup_failure(platform::Shell& shell, std::string_view error) {
  std::string message = startup_failure_message(error);
  std::fprintf(stderr, "%s\n", message.c_str());
  shell.show_message_dialog({std::string(k_startup_failure_title), message, platform::DialogKind::error});
  shell.quit(1);
}

namespace {

platform::WebWindowOptions panel_window() {
  platform::WebWindowOptions options;
  options.label = std::string(k_panel_label);
  options.title = std::string(product::k_name);
  options.width = 360;
  options.height = 660;
  return options;
}

std::expected<void, std::string> set_up(platform::Shell& shell, const ShellAppOptions& options,
                                        const std::shared_ptr<SelfTest>& self_test) {
  std::span<const IconImage> icon = options.with_icon ? embedded_app_icon() : std::span<const IconImage>{};
  if (icon.empty()) return std::unexpected(std::string(k_missing_app_icon));
  std::vector<platform::IconImage> images;
  for (const auto& image : icon) images.push_back({image.size, image.png});
  if (auto set = shell.set_default_icon(images); !set) return std::unexpected(set.error());

  auto panel = shell.create_web_window(panel_window());
  if (!panel) return std::unexpected(panel.error());
  if (self_test) self_test->start();
  return {};
}

}  // namespace

platform::ShellHooks shell_app_hooks(ShellAppOptions options) {
  platform::ShellHooks hooks;
  // The self-test needs the shell, which exists only once the hooks run: create it in setup.
  auto cell = std::make_shared<std::shared_ptr<SelfTest>>();
  hooks.setup = [options, cell](platform::Shell& shell) {
    if (options.self_test) *cell = std::make_shared<SelfTest>(shell, std::string(k_panel_label), *options.self_test);
    return set_up(shell, options, *cell);
  };
  hooks.start_failed = report_startup_failure;
  hooks.second_instance = [cell](platform::Shell& shell) {
    if (*cell) (*cell)->second_instance_arrived();
    if (auto* panel = shell.find_window(k_panel_label)) {
      panel->show();
      panel->focus();
    }
  };
  auto pool = std::make_shared<util::TaskPool>();
  hooks.invoke = [pool](platform::Shell&, platform::Invocation invocation) {
    answer_page_call(*pool, std::move(invocation));
  };
  hooks.window_event = [](platform::Shell&, platform::WebWindow& window, platform::WindowEvent event) {
    if (event == platform::WindowEvent::close_requested) window.hide();
  };
  return hooks;
}

}  // namespace tallyvane::app
