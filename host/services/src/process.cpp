// Process control: restart in place; "exit" exists for completeness.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "internal.hpp"

namespace host::services {
namespace {

// The running program's own arguments, as the kernel keeps them.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

class ProcessService final : public Service {
public:
    std::string name() const override { return "process"; }

    bool handle(ServiceCall& call) override {
        if (call.command == "restart") {
            restart(call);
            return true;
        }
        if (call.command == "exit") {
            const Json& args = call_args(call);
            int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
            call.responder.resolve("null");
            call.app.exit(code);
            return true;
        }
        return false;
    }

private:
    static void restart(ServiceCall& call) {
        // After an update the new file is started; its old image is only
        // what /proc/self/exe still points at.
        const std::string exe = restart_executable().value_or("/proc/self/exe");
        auto args = own_arguments();
        if (args.empty()) args.push_back(exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        ::execv(exe.c_str(), argv.data());
        // Only reached when the exec failed; the program goes on.
        call.responder.reject(os_error_text(errno));
    }
};

}  // namespace
}  // namespace host::services

std::unique_ptr<host::Service> host::make_process() { return std::make_unique<services::ProcessService>(); }
