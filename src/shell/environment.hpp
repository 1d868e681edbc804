// The process environment as start-up sees it: variables read as raw bytes and set while the
// process still has one thread. Start-up code takes an Environment so that tests can run each
// workaround against a table of their own instead of the real environment.
// ProcessEnvironment: main thread only, before any second thread exists.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexil::shell {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value (any bytes, the empty value included), or none when it is unset.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    virtual void set(std::string_view name, std::string_view value) = 0;

    // The value when it is set and not empty.
    std::optional<std::string> non_empty(std::string_view name) const;
    // The value when it is set, valid UTF-8 and not empty.
    std::optional<std::string> non_empty_utf8(std::string_view name) const;
};

// The real environment of the process (getenv / setenv).
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
    void set(std::string_view name, std::string_view value) override;
};

using EnvVars = std::map<std::string, std::string, std::less<>>;

// An environment held in a table; nothing reaches the process.
class MapEnvironment final : public Environment {
public:
    MapEnvironment() = default;
    explicit MapEnvironment(EnvVars vars) : vars_(std::move(vars)) {}
    std::optional<std::string> get(std::string_view name) const override;
    void set(std::string_view name, std::string_view value) override;
    const EnvVars& vars() const { return vars_; }

private:
    EnvVars vars_;
};

} // namespace vexil::shell
