#include <cstdio>

int main() {
    std::printf("Quorvane %s: the window is not built yet; the core library and its tests are.\n", QUORVANE_VERSION);
    return 0;
}
