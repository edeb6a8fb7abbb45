#pragma once
// A fresh home folder for one test: HOME points at it (and XDG_CONFIG_HOME
// at its .config) until the object goes, then both are put back.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HomeAt {
  std::filesystem::path root;
  HomeAt() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillory-home-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    keep("HOME", root);
    keep("XDG_CONFIG_HOME", root / ".config");
  }
  ~HomeAt() {
    for (auto& [name, value] : saved) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  HomeAt(const HomeAt&) = delete;
  HomeAt& operator=(const HomeAt&) = delete;

 private:
  void keep(const char* name, const std::filesystem::path& value) {
    const char* old = std::getenv(name);
    saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};
