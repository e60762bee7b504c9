/* The floor for st's start-up: a static C program that makes one write(2)
   of the same bytes and exits. */
#include <unistd.h>

int main(void)
{
    static char const greeting[] = "\n Hi pelun!";
    return write(1, greeting, sizeof greeting - 1) == sizeof greeting - 1 ? 0 : 1;
}
