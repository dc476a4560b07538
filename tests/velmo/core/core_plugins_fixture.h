// An application on the in-memory backend with the windows "main" and
// "splash", and a way to hand a core module one page command and read its one
// answer.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/backend/testing/testing_backend.h"
#include "velmo/core/app.h"
#include "velmo/core/app_inner.h"
#include "velmo/core/core_plugins.h"

namespace velmo::core_plugins_test {

struct Answer {
  CommandAnswer::Kind kind = CommandAnswer::Kind::Error;
  nlohmann::json value;  // the JSON value, or the error text
  std::string bytes;

  bool ok() const { return kind != CommandAnswer::Kind::Error; }
  std::string error() const {
    return kind == CommandAnswer::Kind::Error && value.is_string() ? value.get<std::string>() : "";
  }
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  switch (a.kind) {
    case CommandAnswer::Kind::Json:
      return os << "value " << a.value.dump();
    case CommandAnswer::Kind::Bytes:
      return os << a.bytes.size() << " bytes";
    case CommandAnswer::Kind::Error:
      return os << "error " << a.value.dump();
  }
  return os;
}

class CorePluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = testing::TestingWorld::create();
    Builder builder(world_->make_backend(), world_->services());
    ShellContext context;
    context.config.identifier = "io.example.kalvoren";
    context.config.product_name = "Kalvoren Test";
    context.config.version = "1.2.3";
    context.package.name = "Kalvoren Test";
    context.package.version = *support::Version::parse("1.2.3-rc.1");
    context.config.build.frontend_location = web::Url::parse("https://app.example/");
    context.assets = std::make_unique<AssetStore>();
    auto built = std::move(builder).build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error().message;
    app_.emplace(std::move(built.value()));
    world_->become_loop_thread();
    for (const char* label : {"main", "splash"}) {
      WindowSpec spec;
      spec.label = label;
      spec.url = WindowUrl::app_path("start");
      ASSERT_TRUE(app_->build_window(std::move(spec)).ok());
    }
    world_->clear_log();
  }

  // Hands the command to the module's plugin as the bridge would, from a page
  // of `window`, and returns its answer, which must come at once and once.
  Answer call(const std::string& module, const std::string& command, nlohmann::json args = nlohmann::json::object(),
              const std::string& window = "main") {
    std::vector<CommandAnswer> answers;
    CommandCall c;
    c.command = "plugin:" + module + "|" + command;
    c.name = command;
    c.args = std::move(args);
    c.window_label = window;
    c.webview_label = window;
    // From the document the window shows now, as a page's call arrives.
    if (auto w = app_->get_window(window)) c.document = {w->inner()->document.load(), document_id_};
    c.app = *app_;
    c.reply = Responder([&answers](CommandAnswer a) { answers.push_back(std::move(a)); }, c.command);
    Plugin* plugin = app_->plugin<Plugin>(module);
    EXPECT_NE(plugin, nullptr) << module;
    if (plugin == nullptr) return {};
    EXPECT_EQ(plugin->handle_command(c), CommandOutcome::Handled) << c.command;
    EXPECT_TRUE(c.reply.answered()) << c.command << " was not answered at once";
    c.reply = Responder();
    EXPECT_EQ(answers.size(), 1u) << c.command;
    if (answers.empty()) return {};
    Answer a;
    a.kind = answers[0].kind;
    if (a.kind == CommandAnswer::Kind::Bytes) {
      a.bytes = answers[0].body;
    } else {
      a.value = nlohmann::json::parse(answers[0].body);
    }
    return a;
  }

  // The value of a command that must succeed.
  nlohmann::json value(const std::string& module, const std::string& command,
                       nlohmann::json args = nlohmann::json::object(), const std::string& window = "main") {
    Answer a = call(module, command, std::move(args), window);
    EXPECT_TRUE(a.ok()) << "plugin:" << module << "|" << command << ": " << a;
    return a.value;
  }

  testing::TestWindow& window(const std::string& label) { return *world_->window(label); }

  // The id the calling page gives itself.
  std::string document_id_ = "00aa";

  std::shared_ptr<testing::TestingWorld> world_;
  std::optional<ShellApp> app_;
};

}  // namespace velmo::core_plugins_test
