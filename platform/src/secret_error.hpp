// How the Secret Service backend reads libsecret's failures (kept apart so
// the tests can hold every D-Bus answer against it).
#pragma once

#include <gio/gio.h>

namespace platform {

// The bus answered that no program provides the Secret Service, or that the
// one meant to provide it could not be started: this desktop has none.
bool names_no_secret_service(const GError* error);

// Whether this process can reach a session bus at all.
bool session_bus_reachable();

}  // namespace platform
