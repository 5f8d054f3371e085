// The stored session: one text in the credential store, read ahead at start
// and served to the three session commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/app.hpp"
#include "platform/credential_store.hpp"

namespace pelmora {

inline constexpr const char* session_service = "pro.velbrook.pelmora";
inline constexpr const char* session_user = "session";
inline constexpr const char* session_label = "Pelmora session";
inline constexpr std::size_t session_max_bytes = 4096;

// One read: a text, none (nothing stored), or an error text.
struct SessionReadResult {
    bool ok = true;
    std::optional<platform::SecretText> text;
    std::string error;
};

platform::CredentialEntry session_credential_entry();
// Replaces the store behind every later entry (tests use their own store).
void set_credential_backend(std::shared_ptr<platform::CredentialBackend> backend);

SessionReadResult read_session();
SessionReadResult load_session_blocking();
std::optional<std::string> store_session_blocking(std::string_view text);  // error text on failure
std::optional<std::string> delete_session_blocking();

// Starts the prefetch thread and keeps its handle (setup step).
void start_session_prefetch();

// The commands: each becomes a task of the asynchronous runtime that answers.
void session_get(host::Invocation invocation);
void session_set(host::Invocation invocation);
void session_clear(host::Invocation invocation);

// The answer of a read.
host::CommandResult session_answer(const SessionReadResult& result);

}  // namespace pelmora
