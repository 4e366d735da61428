#include <cstdio>

int main() {
  std::printf("Vantry %s\n", VANTRY_VERSION);
  return 0;
}
