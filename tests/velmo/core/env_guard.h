// Sets environment variables for one scope and puts the old values back.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo::testing {

class Env {
 public:
  // A value; nullopt or a null pointer unsets the variable.
  struct Value {
    std::optional<std::string> text;
    Value(const char* v) : text(v ? std::optional<std::string>(v) : std::nullopt) {}
    Value(std::string v) : text(std::move(v)) {}
    Value(std::optional<std::string> v) : text(std::move(v)) {}
    Value(std::nullopt_t) {}
  };

  Env(std::initializer_list<std::pair<const char*, Value>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value.text);
    }
  }
  ~Env() {
    for (auto& [name, value] : saved_) set(name, value);
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace velmo::testing
