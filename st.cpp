#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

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

    // Only a successful flush proves the greeting left: a full disk or a
    // closed stdout must not end in status 0.
    if (std::cout.flush())
        return 0;
    int const err = errno;
    // One insertion, so the diagnostic leaves in one write.
    std::cerr << std::string("st: write error: ") + std::strerror(err) + '\n';
    return 1;
}
