// The stored session: one text in the credential store, read ahead at start
// and served to the three session commands. Where the desktop has no
// credential store at all, the text written last is kept in this process's
// memory instead, so that the page (reloaded after a crash or a change of
// language) finds it until the program ends.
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

// A failed session command: its text, and whether the cause is that the
// desktop has no credential store, which the page is told by a kind of its
// own, never by the text.
struct SessionFailure {
    std::string text;
    bool no_store = false;
};

// One read: a text, none (nothing stored), or a failure.
struct SessionReadResult {
    bool ok = true;
    std::optional<platform::SecretText> text;
    SessionFailure error;
};

platform::CredentialEntry session_credential_entry();
// Replaces the store behind every later entry (tests use their own store).
void set_credential_backend(std::shared_ptr<platform::CredentialBackend> backend);

SessionReadResult read_session();
SessionReadResult load_session_blocking();
// Without a credential store the text is kept in memory, and the failure
// (no_store) is still answered: the text will not outlive the program.
std::optional<SessionFailure> store_session_blocking(std::string_view text);
// Forgets the text kept in memory too; no credential store is no failure here.
std::optional<SessionFailure> delete_session_blocking();

// Starts the prefetch thread and keeps its handle (setup step).
void start_session_prefetch();

// The commands: each becomes a task of the asynchronous runtime that answers.
void session_get(host::Invocation invocation);
void session_set(host::Invocation invocation);
void session_clear(host::Invocation invocation);

// The answer of a read, and of a failure: its text as a JSON string, or
// {"kind": "no_store", "message": text} when there is no credential store.
host::CommandResult session_answer(const SessionReadResult& result);
host::CommandResult failure_answer(const SessionFailure& failure);

}  // namespace pelmora
