// The "updater" service: "check", "download", "install" and
// "download_and_install". Network and file work runs on a thread per call;
// the page gets its answer and its progress events from there.
#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <new>
#include <thread>

#include "host/updater.hpp"
#include "internal.hpp"

namespace host::services {
namespace {

using updater::PlatformInfo;
using updater::UpdateDescription;

// The final status code and, when keep_body is set, every body byte received.
struct Fetched {
    long status = 0;
    std::string body;
};

// One GET. `on_start` runs once before the first body byte of a 2xx answer
// with the announced length (-1: none); `on_chunk` for every received piece.
// Either may end the transfer by answering an error text.
struct GetRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    std::string ca_file;
    // These schemes apply to the first address only; redirects are limited to https separately.
    const char* protocols = "http,https";
    // False when on_chunk stores the bytes itself, so they are not held twice.
    bool keep_body = true;
    std::function<std::optional<std::string>(curl_off_t)> on_start;
    std::function<std::optional<std::string>(const char*, std::size_t)> on_chunk;
};

// Per-call state that the write callback reaches through CURLOPT_WRITEDATA.
struct Transfer {
    GetRequest* req;
    CURL* h;
    Fetched out;
    bool started = false;
    bool refused = false;  // a non-2xx answer: its body is not wanted
    std::optional<std::string> stopped;  // ended by a callback, with its text
};

std::size_t on_write_piece(Transfer* t, char* data, std::size_t len) {
    // The first piece decides. A status outside 200–299 aborts with a write error, and refused
    // tells http_get that this failure is a status for the caller to judge, not a network fault.
    if (!t->started) {
        curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &t->out.status);
        if (t->out.status < 200 || t->out.status > 299) {
            t->refused = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A text from on_start is kept in stopped and aborts the transfer before any byte is
        // stored.
        if (t->req->on_start && (t->stopped = t->req->on_start(length))) return CURL_WRITEFUNC_ERROR;
    }
    if (t->req->keep_body) t->out.body.append(data, len);
    if (t->req->on_chunk && (t->stopped = t->req->on_chunk(data, len))) return CURL_WRITEFUNC_ERROR;
    return len;
}

// Called from curl's C frames: nothing may be thrown through them.
std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        // libcurl passes a size and a count; their product is the byte count.
        return on_write_piece(t, data, size * n);
    } catch (...) {
        t->stopped = "out of memory";  // short enough to need no allocation
        return CURL_WRITEFUNC_ERROR;
    }
}

// The scheme is compared as a scheme: "HTTPS://" is as secure as "https://".
bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

Result<Fetched> http_get(GetRequest& req) {
    using R = Result<Fetched>;
    CURL* h = curl_easy_init();
    if (!h) return R::error("cannot start the request");
    Transfer t{&req, h, {}, false, false, std::nullopt};
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + req.accept).c_str());
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req.protocols);
    // Redirects may lead to https only, whatever the first address allowed, and at most ten are
    // followed.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    trust_peers(h, req.ca_file);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, since each request runs on a
    // thread of its own.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A line that goes silent ends the check or the download; a slow one does not.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A transfer that stays below 1 byte per second for 30 seconds is aborted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(h);
    // Without a body piece the callback never read the status, as with a 204, so it is read here.
    if (!t.started) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.out.status);
    curl_easy_cleanup(h);
    // The header list is freed only after the handle that points at it is gone.
    curl_slist_free_all(headers);
    // A callback's text wins over libcurl's code, which would only say that the write failed.
    if (t.stopped) return R::error(*t.stopped);
    // A refused status is returned as a value so the caller can report it or skip it; errbuf holds
    // libcurl's detailed text when it wrote one.
    if (rc != CURLE_OK && !t.refused) return R::error(errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
    // A 2xx answer without a body still starts (and ends) the transfer.
    if (!t.started && t.out.status >= 200 && t.out.status <= 299 && req.on_start)
        if (auto stop = req.on_start(-1)) return R::error(*stop);
    return std::move(t.out);
}

struct Pending {
    UpdateDescription description;
    std::optional<std::vector<unsigned char>> verified;  // the package, once its signature held
    // Guarded by Core::m; set while a download or install runs on this entry.
    bool busy = false;
};

std::string too_large_text(std::uint64_t limit) {
    return "the update package is larger than the limit of " + std::to_string(limit) + " bytes";
}

// State shared by the service and its detached call threads. pending and next_rid are guarded by
// m, and the rest is filled in by initialize.
struct Core {
    std::mutex m;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
    std::uint64_t next_rid = 1;

    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;
    std::string user_agent;
    PlatformInfo platform;
    std::string ca_file;
    std::string install_path;
    updater::ReplaceRules replace_rules;
    std::uint64_t package_limit = updater::package_max_bytes;

    // Returns the shared entry, so a thread keeps its Pending alive even after a newer check
    // clears the map.
    std::shared_ptr<Pending> find(std::uint64_t rid) {
        std::lock_guard lock(m);
        auto it = pending.find(rid);
        return it == pending.end() ? nullptr : it->second;
    }
};

// Sends one progress event to the page's channel; a page that has gone away
// does not stop the download.
void send_event(const ServiceCall& call, std::optional<std::uint64_t> channel, const Json& payload) {
    // Without an onEvent channel nothing is sent, and the result of the page callback is
    // discarded.
    if (!channel) return;
    (void)call.app.runtime()->call_page_callback(call.webview.label(), *channel, payload);
}

std::string install_target(const Core& core) {
    // An empty install_path means the running executable is the one replaced.
    return core.install_path.empty() ? updater::running_executable() : core.install_path;
}

Result<Unit> check(Core& core, Json& answer) {
    // Every endpoint must be https before any of them is asked.
    for (const auto& e : core.endpoints) {
        if (!is_https(e))
            return Result<Unit>::error("The configured updater endpoint must use a secure protocol like `https`.");
    }
    // The banner must not offer what its button will refuse.
    if (auto replaceable = updater::check_replaceable(install_target(core), core.replace_rules); !replaceable) {
        // A program that cannot be replaced answers null, as if there were no update, and the
        // reason goes to stderr only.
        std::fprintf(stderr, "[updater] no update is offered: %s\n", replaceable.error().c_str());
        answer = nullptr;
        return Unit{};
    }
    std::optional<Json> body;
    bool no_update = false;
    // Endpoints are tried in order. A failed request, a non-2xx status or a body that is not JSON
    // moves on to the next one; a 204 ends the search with no update.
    for (const auto& e : core.endpoints) {
        GetRequest req;
        req.url = updater::endpoint_address(e, core.current_version, core.platform);
        req.accept = "application/json";
        req.user_agent = core.user_agent;
        req.ca_file = core.ca_file;
        req.keep_body = true;
        auto got = http_get(req);
        if (!got || got.value().status < 200 || got.value().status > 299) continue;
        if (got.value().status == 204) {
            no_update = true;
            break;
        }
        // With exceptions off, a body that is not JSON yields a discarded value instead of a
        // throw.
        Json parsed = Json::parse(got.value().body, nullptr, false);
        if (parsed.is_discarded()) continue;
        body = std::move(parsed);
        break;
    }
    // No newer version: what earlier checks offered stays offered (the
    // banner keeps showing it), until a newer offer replaces it.
    if (no_update) {
        answer = nullptr;
        return Unit{};
    }
    // Reached only when every endpoint failed to give a usable answer.
    if (!body) return Result<Unit>::error("Could not fetch a valid release JSON from the remote");
    auto d = updater::read_description(*body, core.platform);
    if (!d) return Result<Unit>::error(d.error());
    auto offered = updater::parse_version(d.value().version);
    auto current = updater::parse_version(core.current_version);
    // An offer that compare_versions does not rank above the current version, or a version either
    // side cannot parse, also answers null.
    if (!offered || !current || updater::compare_versions(*offered, *current) <= 0) {
        answer = nullptr;
        return Unit{};
    }
    auto p = std::make_shared<Pending>();
    p->description = std::move(d.value());
    std::uint64_t rid;
    {
        // The newest answer replaces what earlier checks offered (a download
        // under way keeps its own entry until it ends).
        std::lock_guard lock(core.m);
        // Each offer gets a fresh rid, so a rid from an older check finds no entry once this one
        // is stored.
        rid = core.next_rid++;
        core.pending.clear();
        core.pending[rid] = p;
    }
    const auto& desc = p->description;
    // rid is what the page passes back to download or install this offer.
    answer = Json{{"rid", rid},
                  {"currentVersion", core.current_version},
                  {"version", desc.version},
                  {"date", desc.pub_date ? Json(*desc.pub_date) : Json(nullptr)},
                  {"body", desc.notes ? Json(*desc.notes) : Json(nullptr)},
                  {"rawJson", desc.raw}};
    return Unit{};
}

Result<Unit> download(Core& core, Pending& p, const ServiceCall& call, std::optional<std::uint64_t> channel) {
    // The public key is read before any bytes are fetched, so a bad key costs no download.
    auto key = updater::read_public_key(core.pubkey);
    if (!key) return Result<Unit>::error(key.error());
    // The package is what gets run: like the endpoint, over https only, and
    // redirects stay there too.
    if (!is_https(p.description.url))
        return Result<Unit>::error("The update package address must use a secure protocol like `https`.");
    // The package is held once, in memory, and never beyond the limit.
    std::vector<unsigned char> bytes;
    GetRequest req;
    req.url = p.description.url;
    req.accept = "application/octet-stream";
    req.user_agent = core.user_agent;
    req.ca_file = core.ca_file;
    req.protocols = "https";
    // bytes collects the body, so http_get keeps no copy of its own.
    req.keep_body = false;
    req.on_start = [&](curl_off_t length) -> std::optional<std::string> {
        // An announced length over the limit ends the download before any body byte arrives; an
        // unknown length (-1) leaves the check to on_chunk.
        if (length >= 0 && static_cast<std::uint64_t>(length) > core.package_limit) return too_large_text(core.package_limit);
        // Memory that runs out below the limit is the same failure.
        try {
            // Reserving the announced length spares regrowth; a failed reservation is reported as
            // the limit error.
            if (length > 0) bytes.reserve(static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
            return too_large_text(core.package_limit);
        }
        send_event(call, channel,
                   Json{{"event", "Started"}, {"data", {{"contentLength", length >= 0 ? Json(length) : Json(nullptr)}}}});
        return std::nullopt;
    };
    req.on_chunk = [&](const char* data, std::size_t n) -> std::optional<std::string> {
        // bytes.size() never exceeds the limit, so the subtraction cannot wrap. With a limit of
        // 100, 90 bytes held and a 20-byte piece, 20 > 10 refuses it.
        if (n > core.package_limit - bytes.size()) return too_large_text(core.package_limit);
        try {
            bytes.insert(bytes.end(), data, data + n);
        } catch (const std::bad_alloc&) {
            return too_large_text(core.package_limit);
        }
        send_event(call, channel, Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
        return std::nullopt;
    };
    auto got = http_get(req);
    if (!got) return Result<Unit>::error(got.error());
    if (got.value().status < 200 || got.value().status > 299)
        return Result<Unit>::error("Download request failed with status: " + std::to_string(got.value().status));
    // Finished is sent before verification, so it marks only the end of the transfer.
    send_event(call, channel, Json{{"event", "Finished"}});
    auto verified = updater::verify_package(bytes, p.description.signature, key.value(), p.description.version);
    if (!verified) return verified;
    // Only bytes whose signature held are kept for install.
    p.verified = std::move(bytes);
    return Unit{};
}

Result<Unit> install(Core& core, std::uint64_t rid, Pending& p) {
    // Install needs a package verified by an earlier download on the same entry.
    if (!p.verified) return Result<Unit>::error("the update has not been downloaded");
    const std::string target = install_target(core);
    auto done = updater::install_package(*p.verified, target);
    if (!done) return done;
    // A later restart starts the installed file.
    set_restart_executable(target);
    std::lock_guard lock(core.m);
    // The entry is removed only after success; a failed install keeps it for another try.
    core.pending.erase(rid);
    return Unit{};
}

class UpdaterService final : public Service {
public:
    explicit UpdaterService(UpdaterOptions o) : core_(std::make_shared<Core>()), opts_(std::move(o)) {}

    std::string name() const override { return "updater"; }

    Result<Unit> initialize(const ServiceInit& init) override {
        auto& c = *core_;
        c.current_version = init.context.config.version;
        std::string product = init.context.config.product_name.empty() ? "host" : init.context.config.product_name;
        // Product "App" at version "1.0.0" gives "App-updater/1.0.0"; an empty product name gives
        // "host-updater/1.0.0".
        c.user_agent = product + "-updater/" + c.current_version;
        if (init.config && init.config->is_object()) {
            // Endpoints that are not strings are skipped.
            if (auto e = init.config->find("endpoints"); e != init.config->end() && e->is_array())
                for (const auto& v : *e)
                    if (v.is_string()) c.endpoints.push_back(v.get<std::string>());
            if (auto k = init.config->find("pubkey"); k != init.config->end() && k->is_string()) c.pubkey = k->get<std::string>();
        }
        c.platform = updater::this_platform();
        if (!opts_.target.empty()) c.platform.target = opts_.target;
        if (!opts_.arch.empty()) c.platform.arch = opts_.arch;
        if (!opts_.bundle_type.empty()) c.platform.bundle_type = opts_.bundle_type;
        c.ca_file = opts_.ca_file;
#if PELMORA_TEST_BUILD
        if (c.ca_file.empty()) c.ca_file = PELMORA_STANDIN_CA;
#endif
        c.install_path = opts_.install_path;
        c.replace_rules = opts_.replace_rules ? *opts_.replace_rules : updater::this_process_rules();
        // A zero limit keeps updater::package_max_bytes.
        if (opts_.package_limit) c.package_limit = opts_.package_limit;
        return Unit{};
    }

    bool handle(ServiceCall& call) override {
        const auto& cmd = call.command;
        if (cmd != "check" && cmd != "download" && cmd != "install" && cmd != "download_and_install") return false;
        const Json& args = call_args(call);
        std::shared_ptr<Pending> p;
        std::uint64_t rid = 0;
        // Every command except check names the rid of a pending entry.
        if (cmd != "check") {
            auto r = uint_arg(args, "rid");
            if (!r) {
                call.responder.reject("invalid args `rid` for command `" + cmd + "`: expected a number");
                return true;
            }
            rid = *r;
            p = core_->find(rid);
            if (!p) {
                call.responder.reject("no pending update with id " + std::to_string(rid));
                return true;
            }
            // busy is checked and set under m, so a second download or install of the same entry
            // is refused while the first one runs.
            std::lock_guard lock(core_->m);
            if (p->busy) {
                call.responder.reject("the update is already being downloaded or installed");
                return true;
            }
            p->busy = true;
        }
        auto channel = uint_arg(args, "onEvent");
        auto core = core_;
        try {
            // The thread holds a copy of core_ and the moved call, so both outlive handle's
            // return; the answer comes from the thread.
            std::thread([core, p, rid, channel, c = std::move(call)]() mutable {
                run(*core, p, rid, channel, c);
            }).detach();
        } catch (const std::system_error&) {
            HOST_FATAL("unable to create the updater thread");
        }
        return true;
    }

private:
    static void run(Core& core, const std::shared_ptr<Pending>& p, std::uint64_t rid,
                    std::optional<std::uint64_t> channel, ServiceCall& call) {
        Result<Unit> r = Unit{};
        Json answer = nullptr;
        if (call.command == "check") {
            r = check(core, answer);
        } else {
            // A program the user cannot replace is refused before any download.
            r = updater::check_replaceable(install_target(core), core.replace_rules);
            // "download" skips installing, "install" skips downloading, and "download_and_install"
            // does both; each step runs only if the one before it succeeded.
            if (r && call.command != "install") r = download(core, *p, call, channel);
            if (r && call.command != "download") r = install(core, rid, *p);
            std::lock_guard lock(core.m);
            // busy is cleared whatever the outcome, so the entry can be tried again.
            p->busy = false;
        }
        // Commands other than check resolve with null; check resolves with its offer or null.
        if (r) call.responder.resolve(answer.dump());
        else call.responder.reject(r.error());
    }

    std::shared_ptr<Core> core_;
    UpdaterOptions opts_;
};

}  // namespace
}  // namespace host::services

// Without options, the platform, limit and replace rules come from updater's own defaults in
// initialize.
std::unique_ptr<host::Service> host::make_updater() { return make_updater(UpdaterOptions{}); }
std::unique_ptr<host::Service> host::make_updater(UpdaterOptions options) {
    return std::make_unique<services::UpdaterService>(std::move(options));
}
