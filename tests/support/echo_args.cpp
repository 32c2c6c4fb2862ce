// Test child: prints each argument on a line of its own, then a marker on
// standard error, and exits with the code given by QV_EXIT (0 by default).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    std::fputs("stderr-line\n", stderr);
    const char* code = std::getenv("QV_EXIT");
    return code ? std::atoi(code) : 0;
}
