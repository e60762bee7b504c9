#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#ifdef _WIN32
#include <io.h>
#define close _close
#else
#include <unistd.h>
#endif

class st {
public:
    // cppcheck-suppress functionStatic ; greeting is what an st does
    // (it stays a member, called on the object main makes)
    void put() { std::cout << "\n Hi pelun!"; }
};

int main()
{
    st s;
    s.put();

    // Only a successful flush and close prove the greeting left: a full disk
    // or a closed stdout fails the write, and on NFS or with quotas the error
    // may arrive only when the file is closed.
    if (std::cout.flush() && close(1) == 0)
        return 0;
    int const err = errno;
    // One insertion, so the diagnostic leaves in one write.
    std::cerr << std::string("st: write error: ") + std::strerror(err) + '\n';
    return 1;
}
