// Served by the updater tests as the new program: once started in place of
// the old one, it notes which file it runs from and leaves. Small, so that a
// loaded machine downloads and checks it as quickly as any other package.
#include <linux/limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main() {
    const char* out = std::getenv("UPDATER_RESTART_PROBE");
    if (!out) return 2;
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0) return 3;
    std::ofstream(out) << "running " << std::string(path, static_cast<std::size_t>(n));
    return 0;
}
