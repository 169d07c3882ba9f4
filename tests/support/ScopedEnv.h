// Environment variables set for one test or case and put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class tScopedEnv {
  public:
    void Set(const char* Name, const std::string& Value) {
        const char* old = std::getenv(Name);
        // Keeps the earlier value, or its absence, so the destructor can put it back; Name is
        // stored as a pointer, so it must outlive this object.
        Saved.push_back({Name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(Name, Value.c_str(), 1);
    }
    ~tScopedEnv() {
        // Restores newest first, so a name set twice ends with its value from before the first
        // Set.
        for (auto it = Saved.rbegin(); it != Saved.rend(); ++it) {
            if (it->second)
                setenv(it->first, it->second->c_str(), 1);
            else
                unsetenv(it->first);
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> Saved;
};
