// File writing for files the user chose in the save dialog.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "internal.hpp"

namespace host::services {
namespace {

// Writes all bytes, going on after short writes and interruptions.
bool write_all(int fd, const unsigned char* data, std::size_t size, int& err) {
    // write may take fewer bytes than asked, so the pointer moves on by n each time. EINTR
    // retries, and any other error stores errno in err and stops.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Files opened by "open" stay in files_ under a numeric resource id until "close". The destructor
// closes any that are still open.
class FsService final : public Service {
public:
    ~FsService() override {
        for (auto& [rid, fd] : files_) ::close(fd);
    }
    std::string name() const override { return "fs"; }

    bool handle(ServiceCall& call) override {
        const Json& args = call_args(call);
        if (call.command == "write_file") write_file(args, call.responder);
        else if (call.command == "open") open(args, call.responder);
        else if (call.command == "write") write(args, call.responder);
        else if (call.command == "close") close(args, call.responder);
        else return false;
        return true;
    }

private:
    // Only a path that is exactly one the save dialog recorded may be written. Anything else is
    // rejected, and the path is named in the message.
    static bool permitted(const std::string& path, Responder& r) {
        if (ChosenPaths::instance().contains(path)) return true;
        r.reject("forbidden path: " + path);
        return false;
    }

    // On failure the responder has already been rejected, so callers just return.
    static std::optional<std::vector<unsigned char>> data_arg(const Json& args, Responder& r) {
        auto text = string_arg(args, "data");
        if (!text) {
            r.reject("invalid args `data` for command: expected base64 text");
            return std::nullopt;
        }
        auto bytes = base64_decode(*text);
        if (!bytes) r.reject("invalid args `data` for command: not base64");
        return bytes;
    }

    void write_file(const Json& args, Responder& r) {
        auto path = string_arg(args, "path");
        if (!path) return r.reject("invalid args `path` for command: expected text");
        auto bytes = data_arg(args, r);
        // The arguments are checked before permission, so a bad `data` is reported rather than a
        // forbidden path. Short-circuiting keeps it to one rejection.
        if (!bytes || !permitted(*path, r)) return;
        // Creates the file or truncates it. The mode 0644 applies only on creation and is reduced
        // by the umask.
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return r.reject(os_error_text(errno));
        int err = 0;
        bool ok = write_all(fd, bytes->data(), bytes->size(), err);
        // A close error is reported only when every write succeeded, so the errno of the first
        // failure is kept.
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) return r.reject(os_error_text(err));
        r.resolve("null");
    }

    void open(const Json& args, Responder& r) {
        auto path = string_arg(args, "path");
        if (!path) return r.reject("invalid args `path` for command: expected text");
        // When options is missing or not an object, every flag reads false and the call is
        // rejected below.
        Json opts = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
        // A flag counts only when it is present, is a boolean and is true. A string such as "true"
        // counts as false.
        auto flag = [&](const char* k) { return opts.contains(k) && opts[k].is_boolean() && opts[k].get<bool>(); };
        bool wr = flag("write"), append = flag("append");
        // Either write or append is enough. Append alone still opens the file write-only, with
        // O_APPEND.
        if (!wr && !append) return r.reject("invalid args `options` for command: only writing is supported");
        if (!permitted(*path, r)) return;
        int flags = O_WRONLY | O_CLOEXEC;
        if (flag("create")) flags |= O_CREAT;
        if (flag("truncate")) flags |= O_TRUNC;
        if (append) flags |= O_APPEND;
        int fd = ::open(path->c_str(), flags, 0644);
        if (fd < 0) return r.reject(os_error_text(errno));
        std::lock_guard lock(m_);
        // Ids start at 1 and only grow, so a closed id is not reused while this service lives.
        std::uint64_t rid = next_rid_++;
        files_[rid] = fd;
        r.resolve(std::to_string(rid));
    }

    // The lock covers only the lookup. The descriptor is returned by value, so write runs without
    // holding m_.
    std::optional<int> fd_of(const Json& args, Responder& r) {
        auto rid = uint_arg(args, "rid");
        if (!rid) {
            r.reject("invalid args `rid` for command: expected a number");
            return std::nullopt;
        }
        std::lock_guard lock(m_);
        auto f = files_.find(*rid);
        if (f == files_.end()) {
            r.reject("unknown resource id");
            return std::nullopt;
        }
        return f->second;
    }

    void write(const Json& args, Responder& r) {
        auto fd = fd_of(args, r);
        if (!fd) return;
        auto bytes = data_arg(args, r);
        if (!bytes) return;
        int err = 0;
        if (!write_all(*fd, bytes->data(), bytes->size(), err)) return r.reject(os_error_text(err));
        // Resolves with the decoded byte count, which write_all has fully written by this point.
        r.resolve(std::to_string(bytes->size()));
    }

    void close(const Json& args, Responder& r) {
        auto fd = fd_of(args, r);
        if (!fd) return;
        {
            std::lock_guard lock(m_);
            // The rid parsed successfully in fd_of, so dereferencing it here is valid.
            files_.erase(*uint_arg(args, "rid"));
        }
        // The entry is erased before close, so the id is gone even when close reports an error.
        if (::close(*fd) != 0) return r.reject(os_error_text(errno));
        r.resolve("null");
    }

    std::mutex m_;
    std::map<std::uint64_t, int> files_;
    std::uint64_t next_rid_ = 1;
};

}  // namespace
}  // namespace host::services

std::unique_ptr<host::Service> host::make_fs() { return std::make_unique<services::FsService>(); }
