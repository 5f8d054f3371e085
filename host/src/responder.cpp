/*
 * Passes one result to the sink at most once across threads; the sink is moved out under the lock
 * and called after unlocking.
 */
#include "host/app.hpp"

namespace host {

Responder::Responder(Sink sink) : s_(std::make_shared<Shared>()) { s_->sink = std::move(sink); }

void Responder::respond(CommandResult result) {
    if (!s_) return;
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        if (s_->done) return;
        s_->done = true;
        sink = std::move(s_->sink);
    }
    if (sink) sink(std::move(result));
}

bool Responder::answered() const {
    if (!s_) return true;
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->done;
}

}  // namespace host
