// A stand-in for the slskd executable in process-control tests: started
// without arguments, it writes its process id to "slskd.pid" in its working
// folder and waits for SIGTERM. With a file "ignoruj_term" there, it ignores
// SIGTERM (a daemon slow to end) and only SIGKILL ends it.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

int main() {
    if (std::filesystem::exists("ignoruj_term")) ::signal(SIGTERM, SIG_IGN);
    {
        std::ofstream("slskd.pid.tmp") << ::getpid() << "\n";
    }
    std::filesystem::rename("slskd.pid.tmp", "slskd.pid");
    while (true) ::pause();
}
