/*
 * Holds one page request's state between the page's threads and the engine's thread: the answer to
 * fetch_send, the buffered body and the cancellation all change under the transfer's single mutex.
 * SendAnswer pairs the head or failure from the engine with the page's fetch_send, and whichever
 * comes second completes the other. Body bytes enter through deliver and leave through read in
 * base64 chunks built by serve_locked. Once the last answer has gone out, or nothing can be read
 * any more, over_unlocked runs the on_over callback a single time, outside the lock.
 */
#include "http_transfer.hpp"

namespace host::services::http {
namespace {

// Our parse and libcurl's must agree on where a request goes.
bool curl_agrees(const std::string& url, const ParsedUrl& ours) {
    CURLU* h = curl_url();
    if (!h) return false;
    bool ok = false;
    if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* hostname = nullptr;
        char* port = nullptr;
        curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(h, CURLUPART_HOST, &hostname, 0);
        curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (scheme && hostname && port) {
            std::string ch = hostname;
            for (auto& c : ch) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            unsigned our_port = ours.port ? *ours.port : (ours.scheme == "https" ? 443u : 80u);
            ok = ours.scheme == scheme && ours.host == ch && std::to_string(our_port) == port;
        }
        curl_free(scheme);
        curl_free(hostname);
        curl_free(port);
    }
    curl_url_cleanup(h);
    return ok;
}

}  // namespace

std::string scope_refusal(const std::string& url) { return "url not allowed on the configured scope: " + url; }

bool address_allowed(const Request& request, const std::string& url) {
    auto parsed = parse_url(url);
    // Only http and https pass, before the scope is consulted; an address our parser rejects is
    // refused as well.
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
    if (!scope_allows(request.allow, request.deny, url)) return false;
    // The last test makes libcurl, which sends the request, read the same scheme, host and port
    // that the scope judged.
    return curl_agrees(url, *parsed);
}

void SendAnswer::give(CommandResult r) {
    // Only the first head or failure counts; later ones are dropped.
    if (given_) return;
    given_ = true;
    // answered_ is set only when a fetch_send responder really received the result, so failed_out
    // stays false while a failure waits in result_.
    failed_ = !r.ok;
    if (taker_) {
        answered_ = true;
        taker_->respond(std::move(r));
        taker_.reset();
    } else {
        result_ = std::move(r);
    }
}

void SendAnswer::take(Responder r) {
    taken_ = true;
    if (result_) {
        answered_ = true;
        r.respond(std::move(*result_));
        result_.reset();
    } else {
        taker_.emplace(std::move(r));
    }
}

void SendAnswer::cancel() {
    if (!taker_) return;
    answered_ = true;
    taker_->reject(kCancelled);
    taker_.reset();
}

bool Transfer::start() {
    std::lock_guard lock(m_);
    // A cancelled transfer can never start, and a second start returns false.
    if (started_ || cancelled_) return false;
    started_ = true;
    return true;
}

bool Transfer::take_answer(Responder&& r) {
    bool over;
    {
        std::lock_guard lock(m_);
        // A second fetch_send gets false. The cancelled case answers the responder here and counts
        // as handled, though answer_ is not marked taken.
        if (answer_.taken()) return false;
        if (cancelled_) {
            r.reject(kCancelled);
            return true;
        }
        answer_.take(std::move(r));
        // A failure taken: there is no body to read.
        over = over_ = over_ || answer_.failed_out();
    }
    // over_unlocked locks m_ itself, so it runs only after the scope above has released the
    // non-recursive mutex.
    if (over) over_unlocked();
    return true;
}

bool Transfer::readable() const {
    std::lock_guard lock(m_);
    return answer_.taken() && !cancelled_;
}

void Transfer::read(Responder r, bool* resume) {
    bool over;
    {
        std::lock_guard lock(m_);
        if (cancelled_) return r.reject(kCancelled);
        if (over_) return r.reject("invalid body id " + std::to_string(rid));
        if (reader_) return r.reject("a read of this body is already waiting");
        reader_.emplace(std::move(r));
        // *resume becomes true only when the transfer had paused and the unread bytes fell below
        // kBuffered. With 4 MiB buffered, one 256 KiB chunk leaves 3.75 MiB, so it is true. The
        // early rejections leave *resume as the caller set it.
        serve_locked();
        *resume = paused_ && data_.size() - read_pos_ < kBuffered;
        over = over_;
    }
    if (over) over_unlocked();
}

bool Transfer::cancel() {
    {
        std::lock_guard lock(m_);
        if (cancelled_ || over_) return false;
        cancelled_ = true;
        over_ = true;
        answer_.cancel();
        if (reader_) {
            reader_->reject(kCancelled);
            reader_.reset();
        }
        // Swapping with an empty string releases the buffer's capacity, which clear would keep.
        std::string().swap(data_);
        read_pos_ = 0;
    }
    // Cancellation always makes the transfer over, so on_over runs even if no read ever comes.
    over_unlocked();
    return true;
}

bool Transfer::cancelled() const {
    std::lock_guard lock(m_);
    return cancelled_;
}

void Transfer::answer_head(Json head) {
    std::lock_guard lock(m_);
    if (!cancelled_) answer_.give(CommandResult::success(head.dump()));
}

bool Transfer::deliver(const char* data, std::size_t n, bool* cancelled) {
    std::lock_guard lock(m_);
    *cancelled = cancelled_;
    if (cancelled_) return false;
    // The check comes before the append, so unread bytes may exceed kBuffered by up to one piece.
    // When full, nothing is taken, and paused_ lets read report once room is back.
    if (data_.size() - read_pos_ >= kBuffered) {
        paused_ = true;
        return false;
    }
    // The buffer is compacted only once the consumed prefix is at least half of it. With 3 MiB
    // stored and 2 MiB read, 2 MiB are erased and read_pos_ returns to 0, so each erase moves no
    // more bytes than it frees.
    if (read_pos_ > 0 && read_pos_ >= data_.size() / 2) {
        data_.erase(0, read_pos_);
        read_pos_ = 0;
    }
    data_.append(data, n);
    serve_locked();
    return true;
}

void Transfer::finish() {
    bool over;
    {
        std::lock_guard lock(m_);
        finished_ = true;
        serve_locked();
        over = over_;
    }
    if (over) over_unlocked();
}

void Transfer::fail(const std::string& text) {
    bool over;
    {
        std::lock_guard lock(m_);
        if (cancelled_) return;
        // Before any head went out, the failure takes the place of fetch_send's answer.
        if (!answer_.given()) {
            answer_.give(CommandResult::failure_text(text));
            over = over_ = over_ || answer_.failed_out();  // else once fetch_send takes it
        } else {
            // After the head, the failure is kept for the body reader: the first error text wins,
            // and the reader hears it after any bytes still buffered.
            if (!error_) error_ = text;
            finished_ = true;
            serve_locked();
            over = over_;
        }
    }
    if (over) over_unlocked();
}

bool Transfer::paused() const {
    std::lock_guard lock(m_);
    return paused_;
}

bool Transfer::unpause() {
    std::lock_guard lock(m_);
    bool was = paused_;
    paused_ = false;
    return was;
}

std::size_t Transfer::buffered() const {
    std::lock_guard lock(m_);
    return data_.size() - read_pos_;
}

void Transfer::serve_locked() {
    if (!reader_) return;
    std::size_t left = data_.size() - read_pos_;
    // With nothing to say, the reader keeps waiting: no bytes, no error, and the body not yet
    // complete.
    if (left == 0 && !error_ && !finished_) return;
    Responder r = std::move(*reader_);
    reader_.reset();
    if (left > 0) {
        // Chunks are at most kChunk bytes before base64, so a finished 600 KiB body is read as
        // 256, 256 and 88 KiB, and only the third carries done true.
        std::size_t n = std::min(kChunk, left);
        std::string chunk = base64_encode(reinterpret_cast<const unsigned char*>(data_.data() + read_pos_), n);
        read_pos_ += n;
        // An error withholds done, so the read after the last bytes gets the rejection instead.
        bool done = finished_ && !error_ && read_pos_ == data_.size();
        // Once everything is consumed, the buffer restarts empty, which also spares deliver a
        // later compaction.
        if (read_pos_ == data_.size()) {
            data_.clear();
            read_pos_ = 0;
        }
        over_ = over_ || done;
        r.resolve(Json{{"chunk", std::move(chunk)}, {"done", done}}.dump());
    } else if (error_) {
        over_ = true;
        r.reject(*error_);
    } else {
        over_ = true;
        r.resolve(R"({"chunk":"","done":true})");
    }
}

// over_told_ makes on_over run at most once, however many paths report the end, and moving the
// callback out lets it run without m_ held.
void Transfer::over_unlocked() {
    std::function<void()> f;
    {
        std::lock_guard lock(m_);
        if (over_told_) return;
        over_told_ = true;
        f = std::move(on_over_);
    }
    if (f) f();
}

}  // namespace host::services::http
