// Shared pieces of the service modules; not part of the public header.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "host/services.hpp"

namespace host::services {

// Paths the user picked in a save dialog: the file service writes only these.
class ChosenPaths {
public:
    static ChosenPaths& instance();
    void add(const std::string& path);
    bool contains(const std::string& path) const;
private:
    mutable std::mutex m_;
    std::set<std::string> paths_;
};

// The executable a restart starts: the one an installed update put in
// place, or none for the running program's own image.
void set_restart_executable(std::string path);
std::optional<std::string> restart_executable();

// Arguments of a call as a JSON object (a binary body or a non-object
// counts as no arguments).
const Json& call_args(const ServiceCall& call);

// The named argument as a non-negative whole number, or none.
std::optional<std::uint64_t> uint_arg(const Json& args, const char* key);

// The named argument as text, or none.
std::optional<std::string> string_arg(const Json& args, const char* key);

// A curl handle that checks the peer's certificate and name against the
// system's authorities and `ca_file` on top of them (when it can be read).
void trust_peers(void* curl, const std::string& ca_file);

}  // namespace host::services
